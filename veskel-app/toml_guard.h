#pragma once
// Every TOML text the program reads goes through here before toml++ sees it.
//
// Debian 12's toml++ 3.3.0 has a fault in its generated Unicode tables: asked whether a character from
// U+00A1 to U+0499 (and a few ranges higher up) is whitespace, it reaches __builtin_unreachable. It asks
// that of any character it meets outside a string or comment ("volume = 1\u0260", a letter typed after a
// number), and of the first character after a line-ending backslash in a multi-line string. TOML allows
// characters above U+007F only inside strings (which quoted keys are) and comments, so a text that has
// one anywhere else is refused here, before toml++ reads it, as the syntax error it is.

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace tovrane::toml_guard {

/// A character toml++ must not be shown: where it is, counted as toml++ counts (lines and columns from 1,
/// columns in characters; a byte-order mark at the start is skipped), and what is wrong with it.
struct Stray {
  size_t offset = 0;  ///< of its first byte in the text
  u32 line = 0;
  u32 column = 0;
  /// "a character above U+007F outside a string or comment (U+0260)", or the same after a backslash.
  std::string description;
  /// The text already broke TOML's grammar before it, so the scan no longer knew strings from the rest.
  bool after_syntax_error = false;
};

/// The first byte above 0x7F that lies outside every string and comment, or after a backslash in a
/// multi-line basic string where toml++ tests it for whitespace (an invalid escape, or the first
/// character after the line break a line-ending backslash trims; that one is valid TOML, and is refused
/// all the same). The scan knows the four string forms, comments, keys, arrays and inline tables; once the
/// text breaks TOML's grammar it refuses every later byte above 0x7F. Nothing when the text may be
/// handed to toml++. Linear in the text's length; any bytes, valid UTF-8 or not.
std::optional<Stray> find_stray(std::string_view text);

/// toml::parse(text, source_path) behind find_stray: a stray character throws toml::parse_error with the
/// stray's description and position, so that callers treat it as any other syntax error. When the text
/// broke TOML's grammar before the stray character, toml++ reads the text up to that character and the
/// error it throws for the earlier fault is thrown instead.
toml::table parse(std::string_view text, std::string_view source_path = {});

}  // namespace tovrane::toml_guard
