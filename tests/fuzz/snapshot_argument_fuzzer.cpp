// Feeds arbitrary text to the snapshot's argument reader (strict base64, then JSON), as the crash
// guard receives it on its command line. Beyond "never crash", the base64 layer must be strict:
// any text it accepts is the one canonical encoding of the bytes it gives, and any bytes encode
// to text that decodes back to them.
#include "fuzz_require.hpp"

#include "base64.hpp"

#include <tovrel/display_layout_snapshot.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto encoded = Base64::encode(text);
    const auto decodedBack = Base64::decodeStrict(encoded);
    Fuzz::require(decodedBack.has_value() && *decodedBack == text, "encoded bytes decode back");

    const auto bytes = Base64::decodeStrict(text);
    if (bytes) {
        Fuzz::require(Base64::encode(*bytes) == text, "accepted base64 is canonical");
    }

    const auto record = DisplayLayoutSnapshot::fromArgument(text);
    Fuzz::require(record.has_value() == (bytes && DisplayLayoutSnapshot::fromJson(*bytes)),
                  "the argument reader is base64 then JSON");
    if (!record) {
        return 0;
    }
    const std::string argument = record->toArgument();
    const auto again = DisplayLayoutSnapshot::fromArgument(argument);
    Fuzz::require(again.has_value() && *again == *record, "a written argument reads back equal");
    Fuzz::require(argument.find_first_of("\r\n -_") == std::string::npos,
                  "the written argument is one line of standard base64");
    return 0;
}
