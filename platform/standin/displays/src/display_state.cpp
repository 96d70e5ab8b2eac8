#include "display_state.hpp"

#include <limits>

namespace StandinDisplays {
namespace {

using Error = std::unexpected<std::string>;

std::string where(std::string_view context, std::string_view key) {
    return context.empty() ? std::string(key) : std::string(context) + "." + std::string(key);
}

// Reads an integer of type T; only integer tokens count.
template <typename T>
std::expected<T, std::string> readInteger(const Json& value, const std::string& name) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    } else {
        return Error(name + " must be an integer");
    }
    return Error(name + " is out of range");
}

// A key that may be missing or null, read with `read` when present.
template <typename T, typename Read>
std::expected<std::optional<T>, std::string> optionalKey(const Json& object, const char* key,
                                                         const std::string& name, Read read) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<T>{};
    }
    auto value = read(*it, name);
    if (!value) {
        return Error(value.error());
    }
    return std::optional<T>(*value);
}

std::expected<bool, std::string> readBool(const Json& value, const std::string& name) {
    if (!value.is_boolean()) {
        return Error(name + " must be true or false");
    }
    return value.get<bool>();
}

std::expected<double, std::string> readNumber(const Json& value, const std::string& name) {
    if (!value.is_number()) {
        return Error(name + " must be a number");
    }
    return value.get<double>();
}

std::expected<std::string, std::string> readText(const Json& value, const std::string& name) {
    if (!value.is_string()) {
        return Error(name + " must be a string");
    }
    return value.get<std::string>();
}

template <typename T, typename Read>
std::expected<T, std::string> requiredKey(const Json& object, const char* key,
                                          const std::string& context, Read read) {
    const std::string name = where(context, key);
    auto value = optionalKey<T>(object, key, name, read);
    if (!value) {
        return Error(value.error());
    }
    if (!*value) {
        return Error(name + " is missing");
    }
    return **value;
}

template <typename T, typename Read>
std::expected<T, std::string> keyOr(const Json& object, const char* key, const std::string& context,
                                    T fallback, Read read) {
    auto value = optionalKey<T>(object, key, where(context, key), read);
    if (!value) {
        return Error(value.error());
    }
    return value->value_or(fallback);
}

const auto readUInt32 = [](const Json& v, const std::string& n) {
    return readInteger<std::uint32_t>(v, n);
};
const auto readInt32 = [](const Json& v, const std::string& n) {
    return readInteger<std::int32_t>(v, n);
};
const auto readCount = [](const Json& v,
                          const std::string& n) -> std::expected<std::int64_t, std::string> {
    auto count = readInteger<std::int64_t>(v, n);
    if (count && *count < 0) {
        return Error(n + " must not be negative");
    }
    return count;
};

std::expected<Display, std::string> readDisplay(const Json& object, const std::string& context) {
    if (!object.is_object()) {
        return Error(context + " must be an object");
    }
    Display display;
    // Each step reads one key; the first fault ends the read.
    auto id = requiredKey<std::uint32_t>(object, "id", context, readUInt32);
    if (!id) {
        return Error(id.error());
    }
    display.id = *id;
    for (auto [key, field] :
         {std::pair{"x", &display.x}, std::pair{"y", &display.y},
          std::pair{"width", &display.width}, std::pair{"height", &display.height}}) {
        auto number = requiredKey<double>(object, key, context, readNumber);
        if (!number) {
            return Error(number.error());
        }
        *field = *number;
    }
    for (auto [key, field] :
         {std::pair{"online", &display.online}, std::pair{"attached", &display.attached}}) {
        auto flag = keyOr<bool>(object, key, context, true, readBool);
        if (!flag) {
            return Error(flag.error());
        }
        *field = *flag;
    }
    auto mirrorOf = keyOr<std::uint32_t>(object, "mirrorOf", context, 0, readUInt32);
    if (!mirrorOf) {
        return Error(mirrorOf.error());
    }
    display.mirrorOf = *mirrorOf;
    auto name = keyOr<std::string>(object, "name", context, "Display " + std::to_string(display.id),
                                   readText);
    if (!name) {
        return Error(name.error());
    }
    display.name = *name;
    auto lost = keyOr<std::string>(object, "settingsLost", context, "", readText);
    if (!lost) {
        return Error(lost.error());
    }
    display.settingsLost = *lost;
    return display;
}

std::expected<Fault, std::string> readFault(const Json& object, const std::string& context) {
    if (!object.is_object()) {
        return Error(context + " must be an object");
    }
    Fault fault;
    auto call = requiredKey<std::string>(object, "call", context, readText);
    if (!call) {
        return Error(call.error());
    }
    fault.call = *call;
    auto display =
        optionalKey<std::uint32_t>(object, "display", where(context, "display"), readUInt32);
    if (!display) {
        return Error(display.error());
    }
    fault.display = *display;
    auto code = requiredKey<std::int32_t>(object, "code", context, readInt32);
    if (!code) {
        return Error(code.error());
    }
    fault.code = *code;
    auto count = optionalKey<std::int64_t>(object, "count", where(context, "count"), readCount);
    if (!count) {
        return Error(count.error());
    }
    fault.count = *count;
    return fault;
}

// An array under `key`; missing or null reads as empty unless required.
std::expected<const Json*, std::string> arrayKey(const Json& object, const char* key,
                                                 bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) {
            return Error(std::string(key) + " is missing");
        }
        return nullptr;
    }
    if (!it->is_array()) {
        return Error(std::string(key) + " must be an array");
    }
    return &*it;
}

} // namespace

Json defaultDocument() {
    return Json{
        {"main", 1},
        {"skyLight", true},
        {"displays",
         Json::array({
             Json{
                 {"id", 1}, {"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}, {"online", true}},
             Json{{"id", 5},
                  {"x", 1512},
                  {"y", 0},
                  {"width", 1366},
                  {"height", 1024},
                  {"online", true},
                  {"mirrorOf", 0},
                  {"attached", true}},
         })},
        {"beginWithoutHandle", false},
        {"faults", Json::array()},
        {"journal", Json::array()},
    };
}

std::expected<State, std::string> readState(const Json& document) {
    if (!document.is_object()) {
        return Error("the top level must be a JSON object");
    }
    State state;
    auto main = requiredKey<std::uint32_t>(document, "main", "", readUInt32);
    if (!main) {
        return Error(main.error());
    }
    state.main = *main;
    auto skyLight = keyOr<bool>(document, "skyLight", "", true, readBool);
    if (!skyLight) {
        return Error(skyLight.error());
    }
    state.skyLight = *skyLight;
    auto withoutHandle = keyOr<bool>(document, "beginWithoutHandle", "", false, readBool);
    if (!withoutHandle) {
        return Error(withoutHandle.error());
    }
    state.beginWithoutHandle = *withoutHandle;

    auto displays = arrayKey(document, "displays", true);
    if (!displays) {
        return Error(displays.error());
    }
    for (std::size_t i = 0; i < (*displays)->size(); ++i) {
        auto display = readDisplay((**displays)[i], "displays[" + std::to_string(i) + "]");
        if (!display) {
            return Error(display.error());
        }
        state.displays.push_back(*display);
    }

    auto faults = arrayKey(document, "faults", false);
    if (!faults) {
        return Error(faults.error());
    }
    if (*faults != nullptr) {
        for (std::size_t i = 0; i < (*faults)->size(); ++i) {
            auto fault = readFault((**faults)[i], "faults[" + std::to_string(i) + "]");
            if (!fault) {
                return Error(fault.error());
            }
            state.faults.push_back(*fault);
        }
    }
    // The journal is only appended to, so it just has to be an array when present.
    if (auto journal = arrayKey(document, "journal", false); !journal) {
        return Error(journal.error());
    }
    return state;
}

const Display* findDisplay(const State& state, std::uint32_t id) {
    for (const Display& display : state.displays) {
        if (display.id == id) {
            return &display;
        }
    }
    return nullptr;
}

} // namespace StandinDisplays
