#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veskel-ui/canvas.h"
#include "veskel-ui/text.h"

namespace tovrane::text {
namespace {

using Lines = std::vector<std::string>;

// IBM Plex Mono at size 10: every character, the ellipsis included, advances exactly 6 px, so widths are
// character counts × 6.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fonts.measure(mono, "abc"), 18.0f);
    ASSERT_EQ(fonts.measure(mono, "\u2026"), 6.0f);
  }
  static float chars(int n) { return 6.0f * static_cast<float>(n); }

  Fonts fonts;
  TextStyle mono{10, 0, 0x1A1A1A, 4, false};
};

TEST_F(Layout, WrapTable) {
  struct Case {
    const char* text;
    int width;  // in characters
    size_t max_lines;
    Lines want;
  };
  const Case cases[] = {
      {"", 10, 0, {""}},
      {"   ", 10, 0, {""}},
      {"a  b", 10, 0, {"a b"}},
      {" lead\ttab\u3000ideo\u00a0nbsp ", 40, 0, {"lead tab ideo nbsp"}},
      {"aaaa bbbb cccc dddd", 9, 0, {"aaaa bbbb", "cccc dddd"}},
      {"aaaa bbbb cccc dddd", 4, 0, {"aaaa", "bbbb", "cccc", "dddd"}},
      // Four lines' worth into two: the second holds as much of the rest as fits, then "…".
      {"aaaa bbbb cccc dddd", 4, 2, {"aaaa", "bbb\u2026"}},
      {"aa bb cc dd ee", 8, 2, {"aa bb cc", "dd ee"}},
      {"aa bb cc dd ee ff gg", 8, 2, {"aa bb cc", "dd ee f\u2026"}},
      {"aa bb cc dd ee ff", 8, 1, {"aa bb c\u2026"}},
      // A word wider than the line is cut into pieces that fit.
      {"abcdefghij", 3, 0, {"abc", "def", "ghi", "j"}},
      {"xy abcdefgh", 3, 0, {"xy", "abc", "def", "gh"}},
      // Narrower than one character: still one character a line.
      {"ab", 0, 0, {"a", "b"}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(wrap(fonts, mono, k.text, chars(k.width), k.max_lines), k.want)
        << "\"" << k.text << "\" in " << k.width << " max " << k.max_lines;
  }
}

TEST_F(Layout, WrapMeasuresTheUpperCaseForm) {
  // "ß" is one character of the text but two when measured upper-case.
  const TextStyle upper{10, 0, 0x1A1A1A, 4, true};
  EXPECT_EQ(wrap(fonts, upper, "\u00df\u00df \u00df", chars(4), 0), (Lines{"\u00df\u00df", "\u00df"}));
  EXPECT_EQ(wrap(fonts, mono, "\u00df\u00df \u00df", chars(4), 0), (Lines{"\u00df\u00df \u00df"}));
}

TEST_F(Layout, EllipsizeEndTable) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"fits", 4, "fits"},
      {"ab cd", 3, "ab\u2026"},  // no white space before the ellipsis
      {"ab   cd", 4, "ab\u2026"},
      {"abcdef", 5, "abcd\u2026"},
      {"abcdef", 1, "\u2026"},
      {"abcdef", 0, "\u2026"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ellipsize_end(fonts, mono, k.text, chars(k.width)), k.want) << k.text << " in " << k.width;
  }
}

TEST_F(Layout, EllipsizeMiddleTable) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  };
  const Case cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcde\u2026hijk"},  // first candidate: 5 head, 4 tail
      {"abcdefghij", 9, "abcd\u2026ghij"},
      {"abcdefghij", 8, "abcd\u2026hij"},  // the head takes the odd character
      {"ab cd ef", 6, "ab \u2026ef"},      // nothing trimmed
      {"abcdefghij", 2, "a\u2026"},
      {"abcdefghij", 1, "\u2026"},
      {"x", 0, "\u2026"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ellipsize_middle(fonts, mono, k.text, chars(k.width)), k.want) << k.text << " in " << k.width;
  }
}

TEST_F(Layout, FitWrappedTakesTheLargestCleanSize) {
  // At size s a character is 0.6 s wide: 14.4 px at 24, 12 at 20, 9.6 at 16.
  const float sizes[] = {24, 20, 16};
  Fitted f = fit_wrapped(fonts, mono, "abcdefghij", 120, 1, sizes);
  EXPECT_EQ(f.size, 20);
  EXPECT_EQ(f.lines, (Lines{"abcdefghij"}));

  f = fit_wrapped(fonts, mono, "abcdefghijklmnopqrst", 120, 1, sizes);
  EXPECT_EQ(f.size, 16);
  EXPECT_EQ(f.lines, (Lines{"abcdefghijk\u2026"}));

  // A text that itself ends in "…" never counts as clean.
  f = fit_wrapped(fonts, mono, "wait\u2026", 500, 1, sizes);
  EXPECT_EQ(f.size, 16);

  f = fit_wrapped(fonts, mono, "abc", 500, 1, {});
  EXPECT_EQ(f.size, 10);
  EXPECT_EQ(f.lines, (Lines{"abc"}));
}

TEST_F(Layout, ParagraphLinesSitFactorTimesSizeApart) {
  canvas::Canvas a(120, 80), b(120, 80);
  const TextStyle style{10, 0, 0x1A1A1A, 4, false};
  const float height = a.draw_paragraph(4, 6, chars(9), "aaaa bbbb cccc dddd eeee", style, 1.3f, 0);
  EXPECT_FLOAT_EQ(height, 13 * 3);
  const float ascent = b.fonts().ascent(4, 10);
  b.draw_text(4, 6 + ascent, "aaaa bbbb", style);
  b.draw_text(4, 6 + 13 + ascent, "cccc dddd", style);
  b.draw_text(4, 6 + 26 + ascent, "eeee", style);
  EXPECT_TRUE(std::equal(a.pixmap().begin(), a.pixmap().end(), b.pixmap().begin()));

  EXPECT_FLOAT_EQ(a.draw_paragraph(4, 6, chars(9), "aaaa bbbb cccc dddd eeee", style, 1.3f, 2), 26);
}

}  // namespace
}  // namespace tovrane::text
