#pragma once
// Fitting text into boxes (wrapping, ellipsis, size choice) and the value labels of the screens.
// Widths come from `Fonts::measure`; a text fits a width when it measures no more than it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "veskel-ui/fonts.h"

namespace tovrane::text {

/// The ellipsis that ends a shortened text.
inline constexpr std::string_view kEllipsis = "\u2026";

/// Greedy word wrap: words are runs of non-white-space, joined by single spaces; a word wider than the
/// line is cut into pieces of at least one character. With max_lines > 0 the last allowed line takes the
/// rest, ellipsised. Never empty: a text without words gives one empty line.
std::vector<std::string> wrap(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width,
                              size_t max_lines);
/// The text when it fits, else its longest prefix that fits with "…" after it (white space before the
/// "…" dropped); "…" alone when nothing else fits.
std::string ellipsize_end(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width);
/// The text when it fits, else head + "…" + tail, the head one character longer on an odd count.
std::string ellipsize_middle(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width);

struct Fitted {
  float size;
  std::vector<std::string> lines;
};
/// The first size (listed largest first) at which the text wraps without an ellipsis, else the last one
/// (the style's own size for an empty list).
Fitted fit_wrapped(Fonts& fonts, const TextStyle& style, std::string_view text, float max_width,
                   size_t max_lines, std::span<const float> sizes);

/// At least six digits, grouped by threes from the right with spaces: "001 234".
std::string group_thousands(u64 n);
/// "h:mm", seconds dropped.
std::string format_hours_minutes(u64 seconds);
/// "h:mm:ss" from one hour up, else "m:ss".
std::string format_duration(u64 seconds);
/// "n KB" below 1 MB (rounded up, at least 1), else "n MB" or "n.n MB".
std::string format_size(u64 bytes);
/// A local time relative to now: "today 09:05", "yesterday 23:59", "Mar 5 14:07" within this year,
/// "Mar 5 2023 14:07" otherwise; "unknown" for a time local time cannot hold. Times are seconds since
/// 1970-01-01 UTC; month names are English whatever the locale.
std::string format_when(i64 time);
std::string format_when(i64 time, i64 now);

}  // namespace tovrane::text
