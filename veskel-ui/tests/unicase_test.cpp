/*
 * Checks the case mapping, white-space and UTF-8 decoding of unicase against fixed strings: full
 * upper-casing, where one character may become several; lower-casing with the final-sigma rule;
 * the white-space set and trim; and the replacement of ill-formed UTF-8 input.
 */
#include "veskel-ui/unicase.h"

#include <gtest/gtest.h>

#include "base/types.h"

namespace tovrane::unicase {
namespace {

// Full mappings change length, so the output can be longer than the input: "ß" gives two letters
// and one Greek character gives three.
TEST(Unicase, FullUpperCase) {
  EXPECT_EQ(to_upper("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(to_upper("\u0149"), "\u02bcN");
  EXPECT_EQ(to_upper("\ufb03x"), "FFIX");
  EXPECT_EQ(to_upper("\u01c5"), "\u01c4");              // title case to upper
  EXPECT_EQ(to_upper("\u0390"), "\u0399\u0308\u0301");  // one character becomes three
  EXPECT_EQ(to_upper("m\u00fcde Gr\u00fc\u00dfe 42"), "M\u00dcDE GR\u00dcSSE 42");
  EXPECT_EQ(to_upper("\U00010428"), "\U00010400");  // beyond the BMP
}

TEST(Unicase, FullLowerCaseWithFinalSigma) {
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower("\u01c4 Tovrane"), "\u01c6 tovrane");
  EXPECT_EQ(to_lower("\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3."),
            "\u03bf\u03b4\u03bf\u03c2 \u03bf\u03b4\u03bf\u03c2.");
  EXPECT_EQ(to_lower("\u03a3\u0391"), "\u03c3\u03b1");  // starts a word
  EXPECT_EQ(to_lower("\u03a3"), "\u03c3");              // stands alone
  // Case-ignorable characters are looked through on both sides.
  EXPECT_EQ(to_lower("A\u03a3'"), "a\u03c2'");
  EXPECT_EQ(to_lower("A\u03a3'B"), "a\u03c3'b");
  EXPECT_EQ(to_lower("A\u03a3\u0301"), "a\u03c2\u0301");
}

// The set holds no-break, ideographic and line/paragraph separators. It leaves out zero-width
// space, U+180E and the byte order mark. trim strips only the ends, so an inner no-break space
// stays.
TEST(Unicase, WhiteSpaceSetAndTrim) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<u32>(c);
  }
  for (char32_t c : {0x08, 0x1C, 0x1F, 0x21, 0x200B, 0x180E, 0xFEFF, 0x10FFFF}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<u32>(c);
  }
  EXPECT_EQ(trim("\u3000 a\u00a0b\t\n"), "a\u00a0b");
  EXPECT_EQ(trim(" \u2028 "), "");
  EXPECT_EQ(trim("x"), "x");
}

// A truncated but valid lead gives a single U+FFFD. Where the first or second byte already rules
// the sequence out (overlong, surrogate, above U+10FFFF), each byte is replaced on its own. The
// last check round-trips one- to four-byte characters through encode.
TEST(Unicase, DecodeReplacesEachMaximalIllFormedSequence) {
  EXPECT_EQ(decode("a\xff"
                   "b"),
            U"a\ufffdb");
  EXPECT_EQ(decode("\xe2\x82"), U"\ufffd");  // truncated: one replacement
  EXPECT_EQ(decode("\xe2\x82x"), U"\ufffdx");
  EXPECT_EQ(decode("\xc0\xaf"), U"\ufffd\ufffd");                      // overlong
  EXPECT_EQ(decode("\xed\xa0\x80"), U"\ufffd\ufffd\ufffd");            // surrogate
  EXPECT_EQ(decode("\xf4\x90\x80\x80"), U"\ufffd\ufffd\ufffd\ufffd");  // beyond U+10FFFF
  const std::u32string all = U"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(decode(encode(all)), all);
}

}  // namespace
}  // namespace tovrane::unicase
