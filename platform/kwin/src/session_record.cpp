#include "session_record.hpp"
#include "session_record_place.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace KWinDisplays {
namespace {

using Json = nlohmann::json;

// No output has more pixels a side or more outputs than this; anything beyond is damage.
constexpr std::int64_t largestSide = 1 << 16;
constexpr std::int64_t largestRefresh = 10'000'000; // millihertz
constexpr double largestScale = 16;
constexpr std::size_t mostOutputs = 256;

std::optional<std::int64_t> integer(const Json& value, std::int64_t low, std::int64_t high) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(high)) {
            return std::nullopt;
        }
        number = static_cast<std::int64_t>(raw);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

std::optional<CGDirectDisplayID> displayId(const Json& value) {
    const auto id = integer(value, 1, std::numeric_limits<CGDirectDisplayID>::max());
    return id ? std::optional<CGDirectDisplayID>(static_cast<CGDirectDisplayID>(*id))
              : std::nullopt;
}

// The ids of a list, each once, in order; what is not an id is dropped.
std::vector<CGDirectDisplayID> idList(const Json& object, const char* key) {
    std::vector<CGDirectDisplayID> ids;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return ids;
    }
    for (const Json& entry : *found) {
        const auto id = displayId(entry);
        if (id && std::ranges::find(ids, *id) == ids.end() && ids.size() < mostOutputs) {
            ids.push_back(*id);
        }
    }
    return ids;
}

std::optional<KeptSettings> keptSettings(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto field = [&](const char* key) -> const Json* {
        const auto found = entry.find(key);
        return found == entry.end() ? nullptr : &*found;
    };
    const Json* id = field("id");
    const Json* width = field("width");
    const Json* height = field("height");
    const Json* refresh = field("refresh");
    const Json* scale = field("scale");
    const Json* transform = field("transform");
    if (id == nullptr || width == nullptr || height == nullptr || refresh == nullptr ||
        scale == nullptr || transform == nullptr || !scale->is_number()) {
        return std::nullopt;
    }
    KeptSettings kept;
    const auto keptId = displayId(*id);
    const auto w = integer(*width, 1, largestSide);
    const auto h = integer(*height, 1, largestSide);
    const auto r = integer(*refresh, 0, largestRefresh);
    const auto t = integer(*transform, 0, 7);
    const double s = scale->get<double>();
    if (!keptId || !w || !h || !r || !t || !std::isfinite(s) || s <= 0 || s > largestScale) {
        return std::nullopt;
    }
    kept.id = *keptId;
    kept.width = static_cast<std::int32_t>(*w);
    kept.height = static_cast<std::int32_t>(*h);
    kept.refresh = static_cast<std::int32_t>(*r);
    kept.scale = s;
    kept.transform = static_cast<std::int32_t>(*t);
    return kept;
}

} // namespace

const KeptSettings* SessionRecord::kept(CGDirectDisplayID id) const {
    const auto found = std::ranges::find(switchedOff, id, &KeptSettings::id);
    return found == switchedOff.end() ? nullptr : &*found;
}

std::filesystem::path sessionRecordPath() {
    static TovrelWayland::SessionRecordPlace place{
        "tovrel-kwin-session.json", "the KWin session record",
        "the output order and the settings of switched-off outputs are lost"};
    return place.path();
}

bool parseSessionRecord(std::string_view text, SessionRecord& record) {
    record = {};
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) {
        return false;
    }
    record.order = idList(parsed, "order");
    record.applied = idList(parsed, "applied");
    if (const auto found = parsed.find("switchedOff"); found != parsed.end() && found->is_array()) {
        for (const Json& entry : *found) {
            const auto kept = keptSettings(entry);
            if (kept && record.kept(kept->id) == nullptr &&
                record.switchedOff.size() < mostOutputs) {
                record.switchedOff.push_back(*kept);
            }
        }
    }
    return true;
}

std::string sessionRecordText(const SessionRecord& record) {
    Json text = Json::object();
    if (!record.order.empty()) {
        text["order"] = record.order;
    }
    if (!record.applied.empty()) {
        text["applied"] = record.applied;
    }
    if (!record.switchedOff.empty()) {
        Json entries = Json::array();
        for (const KeptSettings& kept : record.switchedOff) {
            entries.push_back({{"id", kept.id},
                               {"width", kept.width},
                               {"height", kept.height},
                               {"refresh", kept.refresh},
                               {"scale", kept.scale},
                               {"transform", kept.transform}});
        }
        text["switchedOff"] = std::move(entries);
    }
    return text.dump();
}

} // namespace KWinDisplays
