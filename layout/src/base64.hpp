#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 of RFC 4648 section 4: standard alphabet, '=' padding, no line breaks.
namespace Base64 {

std::string encode(std::string_view bytes);

// Strict: the length is a multiple of four, every character is in the alphabet, padding only
// at the end, and the bits that padding leaves over are zero. Anything else gives nothing.
std::optional<std::string> decodeStrict(std::string_view text);

} // namespace Base64
