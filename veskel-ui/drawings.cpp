/*
 * Reads a small subset of SVG text into shapes whose paint is inherited through nested groups,
 * turns path data into absolute commands, builds rasteriser paths from them, reduces the built-in
 * logo to a 16 x 16 grid of palette slots, and draws shapes on a canvas. parse scans each "<...>"
 * element, names it with element_name and reads its attributes through attr and parse_paint
 * against a stack of inherited paints. A path's "d" text goes through parse_path_data, which hands
 * each command's pending numbers to emit_path when the next letter arrives. Canvas::draw_shapes
 * and make_logo both consume the parsed shapes, and logo() caches the grid after its first call.
 */
#include "veskel-ui/drawings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "veskel-ui/unicase.h"

namespace tovrane::assets {
extern const unsigned char logo_svg[];
extern const unsigned long logo_svg_size;
}  // namespace tovrane::assets

namespace tovrane::drawings {
namespace {

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the UTF-8 sequence that starts at i; an ill-formed byte counts as one character.
size_t char_length(std::string_view s, size_t i) {
  const u8 b = static_cast<u8>(s[i]);
  // Classifies the lead byte by its high bits: 0xC3 has (b >> 5) == 0x6, so it gives 2. A
  // continuation byte or a byte from 0xF8 up falls through to 1.
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text, or one with a byte that is not 10xxxxxx, counts
  // as a single character.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<u8>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Only `a` is lowered, so `word` must already be lower case: "INF" matches "inf", but "inf" never
// matches "INF".
bool equal_ignoring_case(std::string_view a, std::string_view word) {
  if (a.size() != word.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != word[i]) return false;
  }
  return true;
}

// A decimal f32 in the plain form: optional sign, digits with an optional point (at least one digit),
// optional exponent; or inf, infinity, nan in any case. Out-of-range values go to infinity or zero.
std::optional<float> read_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (equal_ignoring_case(s, "inf") || equal_ignoring_case(s, "infinity")) return negative ? -kInf : kInf;
  if (equal_ignoring_case(s, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // Scans the mantissa, recording the index of the first non-zero digit and of the first point. A
  // second point stops the scan and is then rejected below because it is not an exponent.
  size_t i = 0, digits = 0, first_nonzero = std::string_view::npos, point = std::string_view::npos;
  for (; i < s.size(); ++i) {
    if (ascii_digit(s[i])) {
      if (s[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = i;
      ++digits;
    } else if (s[i] == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      break;
    }
  }
  // Rejects an empty mantissa and a lone ".".
  if (digits == 0) return std::nullopt;
  i64 exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
    // "1e" and "1e-" are rejected.
    if (j == s.size()) return std::nullopt;
    for (; j < s.size(); ++j) {
      if (!ascii_digit(s[j])) return std::nullopt;
      // The cap keeps the i64 from overflowing on a very long exponent. It is only used to tell
      // infinity from zero.
      exponent = std::min<i64>(exponent * 10 + (s[j] - '0'), 1'000'000);
    }
    if (exp_negative) exponent = -exponent;
  }
  float value = 0;
  // from_chars does the real conversion on the unsigned text; it would not take a leading "+",
  // which is why the sign was stripped above.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small: the decimal exponent of the leading digit tells which.
    const size_t int_end = point == std::string_view::npos ? i : point;
    // The power of ten of the leading non-zero digit. For "123e40" the integer part ends at 3, so
    // lead is 3 - 0 - 1 = 2, and 2 + 40 >= 0 gives infinity. For "0.001e-50" the point is at 1 and
    // the digit at 4, so lead is 1 - 4 = -3, and -53 gives 0.
    const i64 lead =
        static_cast<i64>(int_end) - static_cast<i64>(first_nonzero) - (first_nonzero > int_end ? 0 : 1);
    value = first_nonzero == std::string_view::npos || lead + exponent < 0 ? 0.0f : kInf;
  } else if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" gives negative zero, and "-nan" has already returned an
  // unsigned NaN.
  return negative ? -value : value;
}

// The number of an attribute: 0 when absent or unreadable.
float number(std::string_view element, std::string_view name) {
  const auto value = attr(element, name);
  if (!value) return 0;
  return read_f32(unicase::trim(*value)).value_or(0.0f);
}

// An element's name: after any leading "/", up to white space, "/" or the end.
std::string_view element_name(std::string_view element) {
  // Any run of leading slashes is skipped, so "/g" gives "g" and "//" gives an empty name.
  size_t i = element.find_first_not_of('/');
  if (i == std::string_view::npos) return {};
  const size_t start = i;
  while (i < element.size() && element[i] != '/') {
    const size_t n = char_length(element, i);
    // Each character is decoded so that a non-ASCII white space also ends the name. "rect/" stops
    // at the slash and gives "rect".
    const std::u32string c = unicase::decode(element.substr(i, n));
    if (unicase::is_white_space(c[0])) break;
    i += n;
  }
  return element.substr(start, i - start);
}

}  // namespace

Drawing parse(std::string_view text) {
  Drawing drawing;
  // The bottom entry is the root paint; a closing "g" never pops it, so back() is always valid.
  std::vector<ShapePaint> stack{ShapePaint{}};
  size_t pos = 0;
  while (true) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    const size_t start = lt + 1;
    if (text.substr(start).starts_with("!--")) {
      // The search starts at "!--" itself, so "<!-->" is a whole comment.
      const size_t end = text.find("-->", start);
      // An unclosed comment ends parsing, and everything after it is dropped.
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const size_t gt = text.find('>', start);
    // A "<" with no ">" takes the rest of the text as one element; the next search then starts at
    // the end and stops the loop.
    const size_t stop = gt == std::string_view::npos ? text.size() : gt;
    const std::string_view element = text.substr(start, stop - start);
    pos = gt == std::string_view::npos ? text.size() : gt + 1;

    const bool closing = element.starts_with('/');
    // "<g/>" reads as self-closing, so it pushes no paint that a later "</g>" would pop.
    const bool self_closing = element.ends_with('/');
    const std::string_view name = element_name(element);
    if (closing) {
      // Closing tags other than "g" are ignored, as is an unmatched "</g>" at the root.
      if (name == "g" && stack.size() > 1) stack.pop_back();
      continue;
    }
    const ShapePaint& top = stack.back();
    // Width and height are overwritten by each svg element. Its paint replaces the current top
    // instead of being pushed, so it applies to everything that follows at that depth.
    if (name == "svg") {
      drawing.width = number(element, "width");
      drawing.height = number(element, "height");
      stack.back() = parse_paint(element, top);
    } else if (name == "rect") {
      Shape::Rect r{number(element, "x"), number(element, "y"), number(element, "width"),
                    number(element, "height"), number(element, "rx")};
      drawing.shapes.push_back({r, parse_paint(element, top)});
    } else if (name == "circle") {
      Shape::Circle c{number(element, "cx"), number(element, "cy"), number(element, "r")};
      drawing.shapes.push_back({c, parse_paint(element, top)});
    } else if (name == "path") {
      const auto d = attr(element, "d");
      // A path with no "d" still becomes a shape, with no commands.
      Shape::Path p{d ? parse_path_data(*d) : std::vector<PathCmd>{}};
      drawing.shapes.push_back({std::move(p), parse_paint(element, top)});
    } else if (name == "g") {
      ShapePaint paint = parse_paint(element, top);
      // parse_paint has already read `top` before push_back, which may move the stack's storage.
      if (!self_closing) stack.push_back(paint);
    }
  }
  return drawing;
}

std::optional<std::string_view> attr(std::string_view element, std::string_view name) {
  for (size_t from = 0;;) {
    const size_t i = element.find(name, from);
    if (i == std::string_view::npos) return std::nullopt;
    // Moving one past the match lets a rejected occurrence be followed by a later one.
    from = i + 1;
    if (i > 0) {
      const char before = element[i - 1];
      // The name must start an attribute: looking for "width" skips "stroke-width", and looking
      // for "x" skips "rx".
      if (ascii_letter(before) || ascii_digit(before) || before == '-') continue;
    }
    const size_t eq = i + name.size();
    // The "=" must follow at once, so `x = "1"` with spaces is not read.
    if (eq >= element.size() || element[eq] != '=') continue;
    const size_t q = eq + 1;
    if (q >= element.size()) return std::nullopt;
    // Whatever single character follows "=" serves as the quote, and the value runs up to that
    // character's next occurrence: x='5' gives "5".
    const std::string_view quote = element.substr(q, char_length(element, q));
    const size_t value_start = q + quote.size();
    const size_t end = element.find(quote, value_start);
    // An unclosed quote ends the search at once; later occurrences of the name are not tried.
    if (end == std::string_view::npos) return std::nullopt;
    return element.substr(value_start, end - value_start);
  }
}

ShapePaint parse_paint(std::string_view element, const ShapePaint& inherited) {
  ShapePaint paint = inherited;
  // A present but unreadable colour, such as "none", clears the inherited fill; an absent
  // attribute keeps it.
  if (const auto v = attr(element, "fill")) paint.fill = parse_color(*v);
  if (const auto v = attr(element, "stroke")) paint.stroke = parse_color(*v);
  if (const auto v = attr(element, "stroke-width")) {
    // An unreadable width keeps the inherited one instead of becoming 0.
    if (const auto w = read_f32(unicase::trim(*v))) paint.stroke_width = *w;
  }
  // Only the exact value "round" sets the cap; any other value leaves an inherited round cap in
  // place.
  if (const auto v = attr(element, "stroke-linecap"); v && *v == "round") paint.round_cap = true;
  return paint;
}

std::optional<Rgb> parse_color(std::string_view value) {
  value = unicase::trim(value);
  // "none" is compared before the "#" is stripped, and only in lower case.
  if (value == "none") return std::nullopt;
  value.remove_prefix(std::min(value.find_first_not_of('#'), value.size()));
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  u32 v = 0;
  // More than eight hex digits overflow the u32, so from_chars fails and no colour results.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v, 16);
  // from_chars would take a "-" of its own; a sign here is always unreadable.
  if (ec != std::errc{} || end != value.data() + value.size() || value[0] == '-') return std::nullopt;
  // "#1a2b3c" gives (0x1A, 0x2B, 0x3C). "#abc" is 0x000ABC, which gives (0x00, 0x0A, 0xBC).
  // "#12345678" loses its top byte and gives (0x34, 0x56, 0x78).
  return Rgb{static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
}

std::vector<PathCmd> parse_path_data(std::string_view d) {
  std::vector<PathCmd> out;
  std::vector<float> numbers;
  std::string buffer;
  char command = 0;
  canvas::Point current{0, 0};
  const auto finish_number = [&] {
    if (buffer.empty()) return;
    if (const auto v = read_f32(buffer)) numbers.push_back(*v);
    buffer.clear();
  };
  for (const char c : d) {
    // Only a lower-case "e" marks an exponent; every other letter is a command.
    if (c == '.' || ascii_digit(c) || c == 'e') {
      buffer.push_back(c);
    } else if (ascii_letter(c)) {
      finish_number();
      // A new letter completes the previous command with the numbers gathered since. Numbers
      // before the first letter meet command 0 and are dropped.
      emit_path(command, numbers, current, out);
      command = c;
      if (c == 'Z' || c == 'z') {
        // Z and z are emitted at once. Numbers after them, up to the next letter, meet command 0
        // and are dropped.
        emit_path(c, numbers, current, out);
        command = 0;
      }
    } else if (c == '-') {
      // A minus starts a new number unless it signs an exponent: "10-3" is two numbers.
      if (!buffer.empty() && buffer.back() != 'e') finish_number();
      buffer.push_back('-');
    } else {
      // Commas, spaces and any other character end the current number.
      finish_number();
    }
  }
  // The last number and command are completed at the end of the text.
  finish_number();
  emit_path(command, numbers, current, out);
  return out;
}

void emit_path(char letter, std::vector<float>& numbers, canvas::Point& current, std::vector<PathCmd>& out) {
  const size_t n = numbers.size();
  switch (letter) {
    case 'M':
    case 'L':
      // Pairs are read in turn, and every pair after M is another move, so "M 1 2 3 4" gives two
      // moves. An odd last number is dropped.
      for (size_t i = 0; i + 2 <= n; i += 2) {
        current = {numbers[i], numbers[i + 1]};
        out.push_back(letter == 'M' ? PathCmd::move_to(current.x, current.y)
                                    : PathCmd::line_to(current.x, current.y));
      }
      break;
    case 'C':
      // Groups of six are read, and the end point becomes the current point. A short last group is
      // dropped.
      for (size_t i = 0; i + 6 <= n; i += 6) {
        const float* v = &numbers[i];
        out.push_back(PathCmd::cubic_to(v[0], v[1], v[2], v[3], v[4], v[5]));
        current = {v[4], v[5]};
      }
      break;
    case 'h':
    case 'v':
      // Each number is relative to the current point: from (2, 3), "h 4 1" draws lines to (6, 3)
      // and (7, 3).
      for (float step : numbers) {
        (letter == 'h' ? current.x : current.y) += step;
        out.push_back(PathCmd::line_to(current.x, current.y));
      }
      break;
    case 'Z':
    case 'z':
      // Closing leaves the current point at the last drawn point, so a later h or v starts from
      // there.
      out.push_back(PathCmd::close());
      break;
    default:
      break;
  }
  // Clearing the numbers here lets every caller pass the same vector for the next command.
  numbers.clear();
}

std::optional<canvas::Path> build_path(std::span<const PathCmd> cmds) {
  canvas::PathBuilder b;
  // Commands map one to one onto the builder, and finish decides whether a path results.
  for (const PathCmd& c : cmds) {
    switch (c.kind) {
      case PathCmd::Kind::MoveTo:
        b.move_to(c.x, c.y);
        break;
      case PathCmd::Kind::LineTo:
        b.line_to(c.x, c.y);
        break;
      case PathCmd::Kind::CubicTo:
        b.cubic_to(c.x1, c.y1, c.x2, c.y2, c.x, c.y);
        break;
      case PathCmd::Kind::Close:
        b.close();
        break;
    }
  }
  return b.finish();
}

std::string_view logo_svg() {
  // The size comes from its own symbol, so the asset needs no terminator.
  return {reinterpret_cast<const char*>(assets::logo_svg), assets::logo_svg_size};
}

namespace {

u8 logo_slot(Rgb fill) {
  struct Entry {
    Rgb colour;
    u8 slot;
  };
  // Colours are matched exactly, and several colours can share a slot. A fill that is not listed
  // gives 0, which make_logo skips.
  static constexpr Entry kSlots[] = {
      {{0x18, 0x18, 0x18}, 1}, {{0xED, 0xE6, 0xD6}, 1}, {{0xF0, 0xE8, 0xD8}, 2},
      {{0xD0, 0x38, 0x28}, 3}, {{0xE5, 0x48, 0x3C}, 3}, {{0xB8, 0xB0, 0xA0}, 4},
  };
  for (const Entry& e : kSlots) {
    if (e.colour == fill) return e.slot;
  }
  return 0;
}

// Sets the cells covered by a subpath's box; a coordinate that is not a number leaves the box out.
void mark_box(std::array<u8, 256>& grid, float x0, float y0, float x1, float y1, u8 slot) {
  // A NaN coordinate would survive clamp and break the int conversion, so such boxes are skipped.
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
  // Rounding and then clamping to [-1, 17] keeps the cast in range, even for infinities.
  const auto cell = [](float v) { return static_cast<int>(std::clamp(std::round(v), -1.0f, 17.0f)); };
  // Cells run from the rounded start up to, but not including, the rounded end: x from 2.4 to 5.6
  // becomes columns 2 to 5. A box that rounds to zero width marks nothing.
  const int r0 = std::max(cell(y0), 0), r1 = std::min(cell(y1), 16);
  const int c0 = std::max(cell(x0), 0), c1 = std::min(cell(x1), 16);
  for (int r = r0; r < r1; ++r) {
    // Cells are stored row by row, top left first. Later shapes overwrite cells set by earlier
    // ones.
    for (int c = c0; c < c1; ++c) grid[static_cast<size_t>(r * 16 + c)] = slot;
  }
}

std::array<u8, 256> make_logo() {
  std::array<u8, 256> grid{};
  for (const Shape& shape : parse(logo_svg()).shapes) {
    const auto* path = std::get_if<Shape::Path>(&shape.geometry);
    if (path == nullptr || !shape.paint.fill) continue;
    const u8 slot = logo_slot(*shape.paint.fill);
    if (slot == 0) continue;
    // Each subpath's box of move and line points (cubic points are not looked at).
    bool open = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const auto flush = [&] {
      if (open) mark_box(grid, x0, y0, x1, y1, slot);
      open = false;
    };
    for (const PathCmd& c : path->cmds) {
      // A move ends the current box and then starts a new one at its own point.
      if (c.kind == PathCmd::Kind::MoveTo) flush();
      // After a close, a line with no move starts a fresh box at that line's point.
      if (c.kind == PathCmd::Kind::Close) flush();
      if (c.kind != PathCmd::Kind::MoveTo && c.kind != PathCmd::Kind::LineTo) continue;
      if (!open) {
        x0 = x1 = c.x;
        y0 = y1 = c.y;
        open = true;
      }
      x0 = std::min(x0, c.x);
      x1 = std::max(x1, c.x);
      y0 = std::min(y0, c.y);
      y1 = std::max(y1, c.y);
    }
    // Marks the box of the last subpath when the path does not end with a close.
    flush();
  }
  return grid;
}

}  // namespace

const std::array<u8, 256>& logo() {
  // A function-local static is initialised once, even with concurrent callers, so the logo is
  // parsed only on the first call.
  static const std::array<u8, 256> grid = make_logo();
  return grid;
}

}  // namespace tovrane::drawings

namespace tovrane::canvas {

void Canvas::draw_shapes(std::span<const drawings::Shape> shapes, float tx, float ty) {
  // One translation moves every shape.
  const Transform t = Transform::translate(tx, ty);
  for (const drawings::Shape& shape : shapes) {
    std::optional<Path> path;
    if (const auto* r = std::get_if<drawings::Shape::Rect>(&shape.geometry)) {
      // A rectangle's single rx is used for all four corners.
      path = round_rect_path(r->x, r->y, r->w, r->h, {r->rx, r->rx, r->rx, r->rx});
    } else if (const auto* c = std::get_if<drawings::Shape::Circle>(&shape.geometry)) {
      path = PathBuilder::from_circle(c->cx, c->cy, c->r);
    } else {
      path = drawings::build_path(std::get<drawings::Shape::Path>(shape.geometry).cmds);
    }
    // A shape whose geometry gives no path draws nothing.
    if (!path) continue;
    // Fill is drawn before stroke, so the stroke lies on top.
    if (shape.paint.fill) fill_path(*path, shape.paint.fill->value(), t);
    if (shape.paint.stroke) {
      stroke_path(*path, shape.paint.stroke_width, shape.paint.stroke->value(), shape.paint.round_cap, {}, t);
    }
  }
}

}  // namespace tovrane::canvas
