#pragma once
// The program's small drawings: a reader for the handful of SVG features our own drawing files use, the
// path commands it produces, and the logo reduced to a 16 x 16 grid for pixel-art drawing.
//
// The reader is deliberately not a general SVG renderer: unknown elements and attributes are ignored, an
// unreadable number is 0, an unreadable colour is no paint, and nothing ever fails.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/types.h"
#include "veskel-ui/canvas.h"

namespace tovrane::drawings {

using canvas::Rgb;

/// How a shape is painted. The root paint, before any attribute, has neither fill nor stroke.
struct ShapePaint {
  std::optional<Rgb> fill;
  std::optional<Rgb> stroke;
  float stroke_width = 1;
  bool round_cap = false;

  bool operator==(const ShapePaint&) const = default;
};

/// One path command; all coordinates absolute. MoveTo and LineTo use (x, y) only.
struct PathCmd {
  enum class Kind : u8 { MoveTo, LineTo, CubicTo, Close };
  Kind kind = Kind::Close;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;

  static PathCmd move_to(float x, float y) { return {Kind::MoveTo, 0, 0, 0, 0, x, y}; }
  static PathCmd line_to(float x, float y) { return {Kind::LineTo, 0, 0, 0, 0, x, y}; }
  static PathCmd cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    return {Kind::CubicTo, x1, y1, x2, y2, x, y};
  }
  static PathCmd close() { return {}; }
  bool operator==(const PathCmd&) const = default;
};

struct Shape {
  /// rx is the one corner radius of all four corners.
  struct Rect {
    float x = 0, y = 0, w = 0, h = 0, rx = 0;
    bool operator==(const Rect&) const = default;
  };
  struct Circle {
    float cx = 0, cy = 0, r = 0;
    bool operator==(const Circle&) const = default;
  };
  struct Path {
    std::vector<PathCmd> cmds;
    bool operator==(const Path&) const = default;
  };

  std::variant<Rect, Circle, Path> geometry;
  ShapePaint paint;

  bool operator==(const Shape&) const = default;
};

/// A parsed drawing. The view box is not read: coordinates are pixels as they stand. Width and height
/// come from the last `svg` element and are 0 when absent or unreadable.
struct Drawing {
  std::vector<Shape> shapes;
  float width = 0;
  float height = 0;
};

/// Parses SVG text; never fails.
Drawing parse(std::string_view svg);

/// The value of attribute `name` in an element's text (between "<" and ">"), quotes removed, entities
/// left as they are. The name must stand alone (not preceded by a letter, digit or "-") and be followed
/// directly by "=".
std::optional<std::string_view> attr(std::string_view element, std::string_view name);

/// The element's paint over the inherited one: fill, stroke, stroke-width and stroke-linecap.
ShapePaint parse_paint(std::string_view element, const ShapePaint& inherited);

/// "#RRGGBB" (or any count of leading "#" before up to eight hex digits, taken as 0xRRGGBB with higher
/// bits dropped; short forms are not expanded). "none" and anything unreadable give no colour.
std::optional<Rgb> parse_color(std::string_view value);

/// The commands of a path's `d` data: M, L, C, h, v, Z and z; other commands draw nothing.
std::vector<PathCmd> parse_path_data(std::string_view d);

/// Appends the commands that `letter` (0 for no command) makes of the pending numbers, moving the current
/// point; the numbers are consumed. Numbers that do not complete a group are dropped.
void emit_path(char letter, std::vector<float>& numbers, canvas::Point& current, std::vector<PathCmd>& out);

/// The rasteriser path of the commands; none when it has fewer than two points or is not finite.
std::optional<canvas::Path> build_path(std::span<const PathCmd> cmds);

/// The built-in logo's SVG text.
std::string_view logo_svg();

/// The logo as 16 rows of 16 palette slots from the top left: 0 empty, 1 ink, 2 cream, 3 red, 4 grey.
/// Computed once.
const std::array<u8, 256>& logo();

}  // namespace tovrane::drawings
