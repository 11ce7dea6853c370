/*
 * Checks the reader for a small SVG subset and the drawing path behind it. parse turns markup into
 * a Drawing whose shapes each carry geometry and a paint inherited from the root svg and any
 * enclosing g elements. attr and parse_color read attribute text, parse_path_data turns path data
 * into PathCmd values, build_path makes a rasteriser path from them, and Canvas::draw_shapes
 * paints the result. Tests climb from text through geometry to pixels, mostly as case tables. A
 * seeded mutation loop then pushes damaged text through every entry point.
 */
#include "veskel-ui/drawings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tovrane::drawings {
namespace {

// These byte values match the hex colours written into the SVG strings below, so parsed paints
// compare by value.
constexpr Rgb kInk{0x1A, 0x1A, 0x1A};
constexpr Rgb kRed{0xC8, 0x32, 0x2A};

using Cmds = std::vector<PathCmd>;

// One-letter builders keep the expected command lists short: move_to, line_to and close.
PathCmd M(float x, float y) {
  return PathCmd::move_to(x, y);
}
PathCmd L(float x, float y) {
  return PathCmd::line_to(x, y);
}
PathCmd Z() {
  return PathCmd::close();
}

// Assumes a row-major RGBA pixmap of four bytes per pixel, alpha last: pixel (12, 5) on a 24-wide
// canvas is byte (5*24+12)*4+3 = 531.
u8 alpha(const canvas::Canvas& c, u32 x, u32 y) {
  return c.pixmap()[(static_cast<size_t>(y) * c.width() + x) * 4 + 3];
}

TEST(Drawings, PaintsFollowTheRootAndTheGroups) {
  struct Case {
    const char* what;
    const char* svg;
    std::vector<ShapePaint> paints;  // one per shape, in document order
  };
  // As these cases build it, a ShapePaint lists fill, stroke, stroke width, then a flag that the
  // round-linecap case expects true. A default-built one is what a shape gets when nothing sets
  // fill or stroke.
  const ShapePaint none{};
  const ShapePaint outlined{std::nullopt, kInk, 1.5f, false};
  // Expectations: a closing group pops only what it opened, so surplus </g> tags never drop the
  // root paint. An unreadable width or a butt cap leaves the inherited value, while padded values
  // such as " 3 " still read. fill="none" and an empty stroke clear inherited paint. Comments are
  // skipped up to their --> even across a '>'. Attribute names match only whole. Elements outside
  // the known shapes, including a capitalised Rect, add no shape.
  const Case cases[] = {
      {"the root paint has neither fill nor stroke", "<svg><rect width='10' height='10'/></svg>", {none}},
      {"an svg root's stroke reaches its shapes",
       "<svg stroke=\"#1A1A1A\" stroke-width=\"1.5\"><rect width=\"10\" height=\"10\"/></svg>",
       {outlined}},
      {"a fill inside a group, not after it",
       "<g fill=\"#C8322A\"><circle r=\"4\"/></g><circle r=\"4\"/>",
       {{kRed, std::nullopt, 1, false}, none}},
      {"a self-closing group changes nothing", "<g fill=\"#C8322A\"/><rect/>", {none}},
      {"surplus closing groups keep the root paint",
       "<svg stroke=\"#1A1A1A\" stroke-width=\"1.5\"></g></g><g fill=\"#C8322A\"></g></g><rect/></svg>",
       {outlined}},
      {"an unreadable stroke width and another cap keep the inherited ones",
       "<g stroke-width=\"2\" stroke-linecap=\"round\"><path stroke-width=\"thick\" stroke-linecap=\"butt\"/>"
       "<path stroke-width=\" 3 \" stroke-linecap=\" round\"/></g>",
       {{std::nullopt, std::nullopt, 2, true}, {std::nullopt, std::nullopt, 3, true}}},
      {"none and an empty value are no paint",
       "<g fill=\"#C8322A\" stroke=\"#C8322A\"><rect fill=\"none\" stroke=\"\"/></g>",
       {none}},
      {"comments hide elements, even across a '>'",
       "<!-- <rect/> > <circle/> --><rect fill=\"#1A1A1A\"/><!-->",
       {{kInk, std::nullopt, 1, false}}},
      {"attribute names stand alone: no fill inside data-fill, no d inside id",
       "<path data-fill=\"#1A1A1A\" id=\"x\"/><rect fill = \"#1A1A1A\"/>",
       {none, none}},
      {"unknown elements and closing tags of shapes are ignored",
       "<?xml version=\"1.0\"?><title>x</title><defs fill=\"#1A1A1A\"/><Rect/></rect><rect/>",
       {none}},
  };
  // ASSERT stops on a count mismatch, so the inner loop never indexes past k.paints.
  for (const Case& k : cases) {
    const Drawing d = parse(k.svg);
    ASSERT_EQ(d.shapes.size(), k.paints.size()) << k.what;
    for (size_t i = 0; i < d.shapes.size(); ++i)
      EXPECT_EQ(d.shapes[i].paint, k.paints[i]) << k.what << " #" << i;
  }
}

TEST(Drawings, ShapesAndSizesReadTheirNumbers) {
  // The second svg element's height replaces the first's, as the width does. A path with no d
  // still yields a shape, with no commands.
  const Drawing d = parse(
      "<svg width=\"16px\" height=\" 264 \"><rect x=\"1.\" y=\"2.5\" width=\"3e1\" height=\"-4\" rx=\"big\"/>"
      "<circle cx=\"+5\" cy=\".5\" r=\"INF\"/><path d=\"M1 2L3 4\"/><path/></svg><svg height=\"9\">");
  EXPECT_EQ(d.width, 0);  // a unit makes the number unreadable; the later svg element wins
  EXPECT_EQ(d.height, 9);
  ASSERT_EQ(d.shapes.size(), 4u);
  // Rect compares as x, y, width, height, rx: "1." reads as 1, 3e1 as 30, a negative height is
  // kept, and the unreadable rx falls back to 0.
  EXPECT_EQ(std::get<Shape::Rect>(d.shapes[0].geometry), (Shape::Rect{1, 2.5f, 30, -4, 0}));
  const auto& c = std::get<Shape::Circle>(d.shapes[1].geometry);
  EXPECT_EQ(c.cx, 5);
  EXPECT_EQ(c.cy, 0.5f);
  // "INF" is read as infinity rather than rejected.
  EXPECT_TRUE(std::isinf(c.r));
  EXPECT_EQ(std::get<Shape::Path>(d.shapes[2].geometry).cmds, (Cmds{M(1, 2), L(3, 4)}));
  EXPECT_TRUE(std::get<Shape::Path>(d.shapes[3].geometry).cmds.empty());
}

TEST(Drawings, AttributesAndColours) {
  // width inside stroke-width must not match, so the later whole-name width wins.
  EXPECT_EQ(attr("rect stroke-width=\"2\" width=\"5\"", "width"), "5");
  EXPECT_EQ(attr("rect width='5'", "width"), "5");
  EXPECT_EQ(attr("rect width=|5|", "width"), "5");  // any character quotes
  // An unclosed quote or a missing value gives nullopt rather than the rest of the text.
  EXPECT_EQ(attr("rect width=\"5", "width"), std::nullopt);
  EXPECT_EQ(attr("rect width=", "width"), std::nullopt);
  // A space between the name and = means no match. The parse case with fill = likewise leaves its
  // rect unpainted.
  EXPECT_EQ(attr("rect width =\"5\"", "width"), std::nullopt);
  // The id value "d" is not taken for the d attribute.
  EXPECT_EQ(attr("path id=\"d\" d=\"M0 0\"", "d"), "M0 0");
  // Entities come back as written, not decoded.
  EXPECT_EQ(attr("rect fill=\"&amp;\"", "fill"), "&amp;");

  struct Case {
    const char* text;
    std::optional<Rgb> colour;
  };
  // parse_color trims spaces, allows a doubled # or a + prefix and reads hex in either case. A
  // value of up to 32 bits keeps its low 24, while a larger one, a minus, a colour name or an
  // inner space gives nullopt.
  const Case cases[] = {
      {"#C8322A", kRed},
      {" #c8322a ", kRed},
      {"#FFF", Rgb{0x00, 0x0F, 0xFF}},  // no short form: 0x000FFF
      {"##1A1A1A", kInk},
      {"+1A1A1A", kInk},
      {"#FF1A1A1A", kInk},  // bits above 0xFFFFFF dropped
      {"#100000000", std::nullopt},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#-1", std::nullopt},
      {"red", std::nullopt},
      {"#12 34", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(parse_color(k.text), k.colour) << "'" << k.text << "'";
}

TEST(Drawings, PathDataTokens) {
  struct Case {
    const char* d;
    Cmds cmds;
  };
  // h and v are relative and become absolute lines: from (5, 5), h10 reaches 15 and -3 brings it
  // to 12. Numbers before any command or left over after a full set are dropped. Commands this
  // reader lacks (l, H, V, Q) are skipped with their numbers and leave the current point at the
  // origin, so the final h1 yields L(1, 0).
  const Case cases[] = {
      {"M1 1 2 2 3 3", {M(1, 1), M(2, 2), M(3, 3)}},  // later pairs stay moves
      {"M 0,0 L 10,0 L 5,8 Z", {M(0, 0), L(10, 0), L(5, 8), Z()}},
      {"M 5 5 h10-3", {M(5, 5), L(15, 5), L(12, 5)}},  // the minus ends 10 and starts -3
      {"M5 5v-2h1e1", {M(5, 5), L(5, 3), L(15, 3)}},
      {"M1 1 L 7", {M(1, 1)}},  // the lone number is dropped
      {"M0 0C1,2 3,4 5,6 7", {M(0, 0), PathCmd::cubic_to(1, 2, 3, 4, 5, 6)}},
      {"M1e-1 0", {M(0.1f, 0)}},  // a minus after e signs the exponent
      {"M1 1E2 3", {M(1, 1)}},    // an upper-case E is a command (unsupported)
      {"M0.5.5 2 3", {M(2, 3)}},  // two points make one unreadable token
      {"M+1+2", {M(1, 2)}},       // a plus only separates
      {"M0 0l5 5H3V3Q1 1 2 2 h1", {M(0, 0), L(1, 0)}},
      {"10 10 Z z h2", {Z(), Z(), L(2, 0)}},
      {"M1 1zzh1", {M(1, 1), Z(), Z(), L(2, 1)}},  // a close keeps the current point
  };
  for (const Case& k : cases) EXPECT_EQ(parse_path_data(k.d), k.cmds) << k.d;
}

TEST(Drawings, PathsForTheRasteriser) {
  EXPECT_FALSE(build_path(parse_path_data("M1 1 2 2 3 3")));  // three moves collapse into one point
  const auto triangle = build_path(parse_path_data("M 0,0 L 10,0 L 5,8 Z"));
  ASSERT_TRUE(triangle);
  using canvas::Verb;
  EXPECT_EQ(std::vector<Verb>(triangle->verbs().begin(), triangle->verbs().end()),
            (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Line, Verb::Close}));
  // A line after a close reopens at the subpath's start.
  const auto reopened = build_path(Cmds{M(2, 3), L(4, 3), Z(), L(2, 9)});
  ASSERT_TRUE(reopened);
  // The points are (2,3), (4,3), the reopening move back at (2,3), then (2,9).
  EXPECT_EQ(reopened->points().size(), 4u);
  EXPECT_EQ(reopened->points()[2].x, 2);
  EXPECT_EQ(reopened->points()[2].y, 3);
  // A non-finite coordinate makes build_path return an empty result.
  EXPECT_FALSE(build_path(Cmds{M(0, 0), L(NAN, 1)}));
}

TEST(Drawings, ShapesDrawFillThenStrokeAtTheirOffset) {
  {
    canvas::Canvas c(24, 24);
    c.draw_shapes(parse("<svg><rect x='5' y='5' width='10' height='10'/></svg>").shapes, 0, 0);
    for (u8 b : c.pixmap()) ASSERT_EQ(b, 0) << "the root paint draws nothing";
  }
  {
    canvas::Canvas c(24, 24);
    const Drawing d = parse(
        "<svg stroke=\"#1A1A1A\" stroke-width=\"1.5\"><rect x=\"5\" y=\"5\" width=\"10\" "
        "height=\"10\"/></svg>");
    // The offset moves the rect's corner from (5, 5) to (7, 6), so the top stroke centres on row
    // boundary 6.
    c.draw_shapes(d.shapes, 2, 1);
    // The top edge, 1.5 px wide and centred on y 6: three quarters of rows 5 and 6.
    EXPECT_NEAR(alpha(c, 12, 5), 191, 8);
    EXPECT_NEAR(alpha(c, 12, 6), 191, 8);
    // The 1.5 px band covers 5.25 to 6.75, so rows 4 and 7 get no coverage.
    EXPECT_EQ(alpha(c, 12, 4), 0);
    EXPECT_EQ(alpha(c, 12, 7), 0);
    EXPECT_EQ(alpha(c, 12, 11), 0);  // not filled
  }
  {
    canvas::Canvas c(24, 24);
    const Drawing d = parse(
        "<g fill=\"#C8322A\" stroke=\"#1A1A1A\" stroke-width=\"4\"><circle cx=\"8\" cy=\"8\" r=\"6\"/></g>");
    // Offset (3, 3) puts the centre at pixel (11, 11). Pixel (17, 11) lies 6 px out, inside the 4
    // px stroke band from radius 4 to 8, so ink replaces the red fill there.
    c.draw_shapes(d.shapes, 3, 3);
    const u8* centre = &c.pixmap()[(11 * 24 + 11) * 4];
    EXPECT_EQ(centre[0], 0xC8);
    EXPECT_EQ(centre[1], 0x32);
    EXPECT_EQ(centre[2], 0x2A);
    const u8* rim = &c.pixmap()[(11 * 24 + 17) * 4];  // stroke drawn over the fill
    EXPECT_EQ(rim[0], 0x1A);
  }
}

TEST(Drawings, LogoGrid) {
  const char* rows[16] = {
      "0000000001100000", "0000000001110000", "0000000001111111", "0000000000111110",
      "0000011111111000", "0001122221121100", "0012222211222100", "0122222122222100",
      "0122322122221100", "0122322212221000", "0122222212211000", "0112223212110000",
      "0012223221100000", "0011222211000000", "0000111100000000", "0000000000000000",
  };
  const std::array<u8, 256>& grid = logo();
  for (int r = 0; r < 16; ++r) {
    std::string row;
    // Adding '0' turns each cell into one digit, which holds while every cell is below 10.
    for (int c = 0; c < 16; ++c) row += static_cast<char>('0' + grid[r * 16 + c]);
    EXPECT_EQ(row, rows[r]) << "row " << r;
  }
  // Later calls return the same table, not a copy.
  EXPECT_EQ(&logo(), &grid);

  const Drawing d = parse(logo_svg());
  EXPECT_EQ(d.width, 0);
  ASSERT_EQ(d.shapes.size(), 3u);
  EXPECT_EQ(d.shapes[0].paint.fill, (Rgb{0x18, 0x18, 0x18}));
  EXPECT_EQ(d.shapes[1].paint.fill, (Rgb{0xF0, 0xE8, 0xD8}));
  EXPECT_EQ(d.shapes[2].paint.fill, (Rgb{0xD0, 0x38, 0x28}));
}

// Damaged drawings must parse and draw without faults; run under the sanitizers this is the memory check.
TEST(Drawings, MutatedTextsNeverFault) {
  // The second seed touches comments, nested groups, every shape kind and path data with
  // exponents, relative lines, a close and a trailing move.
  const std::string seeds[] = {
      std::string(logo_svg()),
      "<svg width=\"40\" height=\"30\" fill=\"none\" stroke=\"#1A1A1A\" stroke-width=\"1.5\"><!-- a -->"
      "<g stroke-width='3' fill=\"#C8322A\"><rect x=\"2\" y=\"2\" width=\"20\" height=\"10\" rx=\"3\"/>"
      "<circle cx=\"30\" cy=\"20\" r=\"6\"/></g><path stroke-linecap=\"round\" d=\"M1,1 L5 5 C6 7 8 9 10 "
      "11 h2v-3.5e1z M3 3\"/></svg>",
  };
  // Mostly characters the parser reacts to, plus three non-ASCII bytes, so insertions tend to form
  // tags, quotes, numbers and commands.
  const std::string alphabet = "<>/=\"'#-.eEMLCZhvz0123456789 ,!g\xE2\x80\xA6";
  // A fixed seed replays the same 3000 mutations on every run, so a failure reproduces.
  std::mt19937 rng(55);
  canvas::Canvas c(48, 48);
  size_t shapes = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Stops once deletions empty the string, since rng() % s.size() would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          // erase clamps the count at the string's end.
          s.erase(at, 1 + rng() % 12);
          break;
        case 1:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          // Duplicates up to 23 characters from elsewhere in the text; substr clamps at the end.
          s.insert(at, s.substr(rng() % s.size(), rng() % 24));
          break;
        default:
          // Any byte value may land here, including zero and bytes above 127.
          s[at] = static_cast<char>(rng());
          break;
      }
    }
    const Drawing d = parse(s);
    shapes += d.shapes.size();
    // A horizontal offset from -4 to 4 pushes shapes across the left edge of the canvas.
    c.draw_shapes(d.shapes, static_cast<float>(rng() % 9) - 4, 0);
    parse_path_data(s);
  }
  // At least one round must still yield shapes, so the loop is not merely feeding text that parses
  // to nothing.
  EXPECT_GT(shapes, 0u);
}

}  // namespace
}  // namespace tovrane::drawings
