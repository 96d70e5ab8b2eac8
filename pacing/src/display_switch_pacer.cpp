#include <tovrel/display_switch_pacer.hpp>

#include <nlohmann/json.hpp>

namespace {

// What is left of `minimum` seconds since `since`; a time in the future cancels the wait.
double remaining(const std::optional<double>& since, double minimum, double now) {
    if (!since) {
        return 0.0;
    }
    const double elapsed = now - *since;
    if (elapsed < 0.0) {
        return 0.0;
    }
    const double wait = minimum - elapsed;
    return wait > 0.0 ? wait : 0.0;
}

// Missing or null is absent; a number is a time; anything else fails the read.
bool readTime(const nlohmann::json& object, const char* key, std::optional<double>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_number()) {
        return false;
    }
    out = it->get<double>();
    return true;
}

} // namespace

double DisplaySwitchPacer::waitBeforeOn(double now) const {
    return remaining(lastOff, minimumOffSeconds, now);
}

double DisplaySwitchPacer::waitBeforeOff(double now) const {
    return remaining(lastOn, minimumOnSeconds, now);
}

std::string DisplaySwitchPacer::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (lastOff) {
        object["lastOff"] = *lastOff;
    }
    if (lastOn) {
        object["lastOn"] = *lastOn;
    }
    // Doubles are written in the shortest form that reads back as the same value.
    return object.dump();
}

std::optional<DisplaySwitchPacer> DisplaySwitchPacer::fromJson(std::string_view text) {
    // The JSON reader takes a NUL byte for the end of its input and would accept whatever came
    // before one; no JSON text holds a NUL.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    DisplaySwitchPacer record;
    if (!readTime(root, "lastOff", record.lastOff) || !readTime(root, "lastOn", record.lastOn)) {
        return std::nullopt;
    }
    return record;
}
