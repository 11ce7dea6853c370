#pragma once
// What the library screen's drawing stages share: colours written 0xRRGGBB, text styles, and the grid and
// detail stages themselves.

#include <optional>
#include <string_view>

#include "frontend/screens/library.h"
#include "veskel-ui/fonts.h"

namespace tovrane::screens::library {

/// A colour written 0xRRGGBB in the form the canvas takes.
constexpr u32 rgb(u32 rrggbb) {
  return (rrggbb >> 16 & 0xFF) | (rrggbb & 0xFF00) | (rrggbb & 0xFF) << 16;
}

inline text::TextStyle style(float size, float spacing, u32 rrggbb, u8 font, bool upper) {
  return {size, spacing, rgb(rrggbb), font, upper};
}

/// The product name shown where the library has nothing else to show.
inline constexpr std::string_view kProduct = "TOVRANE";

/// The SVG text of the handheld drawn in the detail column.
std::string_view handheld_svg();

/// The list panel with its cards, covers, hits and scroll bar.
void draw_grid(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library,
               const VisibleEntries& visible, const Layout& layout, std::optional<size_t> selected);
/// The handheld with the selected game, its facts and buttons.
void draw_detail(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library, const Layout& layout);

}  // namespace tovrane::screens::library
