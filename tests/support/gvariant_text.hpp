#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// What `gdbus call` prints, the GLib variant text form ("(uint32 2, [('Meta-0', ...)], {...})"),
// read into JSON: tuples and arrays become arrays, dictionaries objects (keys as text), variants
// their value, numbers integers or floats as written. Nothing when the text is not of that form.
// The tests read Mutter's answers through it, so that they compare with what gdbus says rather
// than with the back end's own reading.
std::optional<nlohmann::json> parseGVariantText(std::string_view text);
