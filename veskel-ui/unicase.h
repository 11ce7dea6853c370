#pragma once
// Full Unicode case mapping and the White_Space set, from tables of our own (veskel-ui/tools/gen_unicase.py),
// and the UTF-8 decoding the text code works in.

#include <string>
#include <string_view>

namespace tovrane::unicase {

/// The Unicode scalar values of a UTF-8 text; each maximal ill-formed byte sequence becomes one U+FFFD.
std::u32string decode(std::string_view text);
/// Appends the UTF-8 form of one scalar value.
void append(std::string& out, char32_t c);
/// The UTF-8 form of scalar values.
std::string encode(std::u32string_view chars);

/// Full upper-case mapping (ß becomes SS, ŉ becomes ʼN); the text may grow.
std::u32string to_upper(std::u32string_view chars);
std::string to_upper(std::string_view text);
/// Full lower-case mapping, with a capital sigma at the end of a word becoming ς.
std::u32string to_lower(std::u32string_view chars);
std::string to_lower(std::string_view text);

/// Whether c has the White_Space property.
bool is_white_space(char32_t c);
/// The text without White_Space characters at either end.
std::string_view trim(std::string_view text);

}  // namespace tovrane::unicase
