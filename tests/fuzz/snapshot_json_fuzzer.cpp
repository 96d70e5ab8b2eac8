// Feeds arbitrary bytes to the snapshot's JSON reader. Whatever the bytes, the reader must return
// (no crash, no exception, no undefined behaviour), and a record it accepts must survive being
// written and read again unchanged, in both the JSON and the argument form.
#include "fuzz_require.hpp"

#include <tovrel/display_layout_snapshot.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = DisplayLayoutSnapshot::fromJson(text);
    if (!record) {
        return 0;
    }
    const std::string json = record->toJson();
    const auto again = DisplayLayoutSnapshot::fromJson(json);
    Fuzz::require(again.has_value(), "a written record reads back");
    Fuzz::require(*again == *record, "a written record reads back equal");
    Fuzz::require(again->toJson() == json, "writing is stable");

    const auto argument = DisplayLayoutSnapshot::fromArgument(record->toArgument());
    Fuzz::require(argument.has_value() && *argument == *record,
                  "the argument form reads back equal");
    return 0;
}
