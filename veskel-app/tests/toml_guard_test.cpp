#include "veskel-app/toml_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::toml_guard {
namespace {

constexpr const char* kOutside = "a character above U+007F outside a string or comment";

TEST(TomlGuard, RefusesCharactersAboveAsciiOutsideStringsAndComments) {
  struct Case {
    const char* text;
    u32 line, column;
    std::string description;
    bool after_syntax_error = false;
  };
  const std::string outside = kOutside;
  const Case cases[] = {
      {"volume = 1\u0260", 1, 11, outside + " (U+0260)"},  // a letter typed after a number
      {"volume = 1\u0260\n", 1, 11, outside + " (U+0260)"},
      {"\xEF\xBB\xBFvolume = 1\u0260", 1, 11, outside + " (U+0260)"},  // after a byte-order mark
      {"a = 1\nb = 2\u00a0# no-break space\n", 2, 6, outside + " (U+00A0)"},
      {"a = 1\nb = true\u0499", 2, 9, outside + " (U+0499)"},
      {"k\u00e9 = 1", 1, 2, outside + " (U+00E9)"},
      {"\u00e9 = 1", 1, 1, outside + " (U+00E9)"},
      {"  \u00e9", 1, 3, outside + " (U+00E9)"},
      {"a = \u00e9", 1, 5, outside + " (U+00E9)"},
      {"a = Caf\u00e9", 1, 8, outside + " (U+00E9)"},
      {"a = 1 \u00e9", 1, 7, outside + " (U+00E9)"},
      {"a = \"x\" \u00e9", 1, 9, outside + " (U+00E9)"},
      {"a = \"x\"\u00e9", 1, 8, outside + " (U+00E9)"},
      {"a = 1 # \u00e9\nb = 2 \u0260", 2, 7, outside + " (U+0260)"},
      {"a = 1\r\nb = 2 \u0260", 2, 7, outside + " (U+0260)"},
      // toml++ reads a number or date on to the next space, comma, bracket or '#', quotes and all: a quote
      // there opens no string.
      {"a = 1\"\u0260\"", 1, 7, outside + " (U+0260)"},
      {"a = 1'\u0260'", 1, 7, outside + " (U+0260)"},
      {"a = b=\"\u0260\"", 1, 8, outside + " (U+0260)"},
      {"a = 1.\"\u0260\"", 1, 8, outside + " (U+0260)"},
      {"a = 1979-05-27 07:32:0\u0260", 1, 23, outside + " (U+0260)"},  // read past one space
      {"a = 1979-05-27 \"\u0260\"", 1, 17, outside + " (U+0260)", true},
      // Escapes in basic strings; a backslash in a literal string is only a backslash.
      {"a = \"x\\\"\u00e9\" \u00e9", 1, 12, outside + " (U+00E9)"},
      {"a = \"x\\\\\" \u00e9", 1, 11, outside + " (U+00E9)"},
      {"a = 'x\\' \u00e9", 1, 10, outside + " (U+00E9)"},
      // One or two quotes are text in a multi-line string; three to five close it.
      {"a = \"\"\"x\"\"y\"\"\"\"\"\u00e9", 1, 17, outside + " (U+00E9)"},
      {"a = '''x''y'''''\u00e9", 1, 17, outside + " (U+00E9)"},
      {"a = \"\"\"\n\u00e9\n\"\"\" \u00e9", 3, 5, outside + " (U+00E9)"},
      {"a = \"\"\"x\"\"\"\"\"\"\u00e9", 1, 15, outside + " (U+00E9)", true},  // a sixth quote
      // Tables, keys, arrays and inline tables.
      {"[tabl\u00e9]", 1, 6, outside + " (U+00E9)"},
      {"[a] \u00e9", 1, 5, outside + " (U+00E9)"},
      {"[[a]]\u00e9", 1, 6, outside + " (U+00E9)"},
      {"[\"\u00e9\".b\u00e9]", 1, 7, outside + " (U+00E9)"},
      {"a.\u00e9 = 1", 1, 3, outside + " (U+00E9)"},
      {"a = [1, \u00e9]", 1, 9, outside + " (U+00E9)"},
      {"a = [1, # \u00e9\n  2 \u00e9]", 2, 5, outside + " (U+00E9)"},
      {"a = { b = \"\u00e9\", \u00e9 = 2 }", 1, 16, outside + " (U+00E9)"},
      {"a = [{ b = [\"\u00e9\"] }, \u00e9]", 1, 21, outside + " (U+00E9)"},
      // After the text broke TOML's grammar every later character above U+007F is refused.
      {"a = [1, 2\nb = \"\u00e9\"", 2, 6, outside + " (U+00E9)", true},
      {"a = \"x\nb = \"\u00e9\"", 2, 6, outside + " (U+00E9)", true},
      {"a = { b = 1,\n c = \"\u00e9\" }", 2, 7, outside + " (U+00E9)", true},
      {"a = 1 2 # \u00e9", 1, 11, outside + " (U+00E9)", true},
      {"# x\r\u00e9", 1, 5, outside + " (U+00E9)", true},
      {"[a]]\n\"\u00e9\" = 1", 2, 2, outside + " (U+00E9)", true},
      // Bytes that are no UTF-8, and characters beyond the Basic Multilingual Plane.
      {"a = 1\xff", 1, 6, outside},
      {"a = 1\xc3", 1, 6, outside},
      {"a = 1\xed\xa0\x80", 1, 6, outside},  // a surrogate
      {"a = 1\U0001F600", 1, 6, outside + " (U+1F600)"},
      // toml++ tests the character after a backslash in a multi-line basic string for whitespace, and the
      // first one after the line break and blanks that a line-ending backslash trims.
      {"a = \"\"\"x\\\u00e9\"\"\"", 1, 10, "a character above U+007F after a backslash (U+00E9)"},
      {"a = \"\"\"x\\  \u00e9\"\"\"", 1, 12, "a character above U+007F after a backslash (U+00E9)"},
      {"a = \"\"\"x\\\n  \u00e9\"\"\"", 2, 3,
       "a character above U+007F right after a line-ending backslash (write it as \\u00E9)"},
      {"a = \"\"\"x\\ \t\r\n\n \t\r\n \U0001F600\"\"\"", 4, 2,
       "a character above U+007F right after a line-ending backslash (write it as \\U0001F600)"},
      {"a = \"\"\"x\\\n\xff\"\"\"", 2, 1,
       "a character above U+007F right after a line-ending backslash (write it as a \\u escape)"},
  };
  for (const Case& c : cases) {
    const std::optional<Stray> s = find_stray(c.text);
    ASSERT_TRUE(s.has_value()) << c.text;
    EXPECT_EQ(s->line, c.line) << c.text;
    EXPECT_EQ(s->column, c.column) << c.text;
    EXPECT_EQ(s->description, c.description) << c.text;
    EXPECT_EQ(s->after_syntax_error, c.after_syntax_error) << c.text;
  }
}

TEST(TomlGuard, LeavesStringsCommentsAndQuotedKeysAlone) {
  const char* const texts[] = {
      "", "\xEF\xBB\xBF", "# caf\u00e9 \u0260\n", "a = \"caf\u00e9\"", "a = 'caf\u00e9'", "\"cl\u00e9\" = 1",
      "'cl\u00e9' = 1", "a.\"cl\u00e9\" . 'b\u00e9' = 1", "[\"t\u00e9\" . x]\n[[ '\u00e9' ]]",
      "a = \"x\\\"\u00e9\\\\\"", "a = \"\"\"\u00e9\"\"\u00e9\"\u00e9\"\"\"\"\"",
      "a = '''\u00e9''\u00e9'\u00e9'''''",
      "a = \"\"\"x\\\n \\u00e9 \u00e9\"\"\"",  // the first character after the trimmed break is ASCII
      "a = \"\"\"x\\\n \"\u00e9\"\"\"", "a = \"\"\"x\\\n \\\\\u00e9\"\"\"", "a = \"\"\"x\\t\u00e9\"\"\"",
      "a = [ \"\u00e9\", # \u00e9\n  '\u00e9', ] # \u00e9",
      "a = { \"\u00e9\" = \"\u00e9\", b = [ '\u00e9' ] }", "a = 1979-05-27 07:32:00Z # \u00e9",
      "a = 1#\u00e9",
      // Texts toml++ refuses on its own, before it could read the character.
      "a = \"\u00e9",            // not closed
      "a = \"\"\"\u00e9",        // not closed
      "a = '''\u00e9\\",         // not closed
      "a = \"\u00e9\\",          // not closed after a backslash
      "a = \"x\\\u00e9\"",       // an unknown escape in a one-line string
      "\"\"\"\u00e9\"\"\" = 1",  // a multi-line key
      "a = \"\"\"x\\",           // ends after the backslash
  };
  for (const char* text : texts) {
    const std::optional<Stray> s = find_stray(text);
    EXPECT_FALSE(s.has_value()) << text << "\n" << (s ? s->description : "");
  }
}

TEST(TomlGuard, NeverReadsPastTheEnd) {
  // Every prefix of texts with every string form, in a buffer of exactly its length.
  const std::string texts[] = {
      "a = \"\"\"x\\ \t\r\n \"\"y\\\"\u00e9\"\"\"\"\" # c\u00e9\r\n"
      "b = '''z''\u00e9''''' \n[[t.\"k\u00e9\"]]\nc = [1979-05-27 07:32:00, { d = 'x\\' }, \"e\\\\\"]\n",
      "\xEF\xBB\xBF\"\xC3\" = \"\xff\\\xe0\" \xf0\x9f",
  };
  for (const std::string& text : texts) {
    for (size_t len = 0; len <= text.size(); ++len) {
      const std::unique_ptr<char[]> bytes(new char[len == 0 ? 1 : len]);
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len), bytes.get());
      const std::optional<Stray> s = find_stray(std::string_view(bytes.get(), len));
      if (s) {
        EXPECT_LT(s->offset, len);
      }
    }
  }
}

TEST(TomlGuard, AccentedTextInStringsKeysAndCommentsIsRead) {
  const std::string text =
      "# R\u00e9glages \u0260\n"
      "\"cl\u00e9\" = \"valeur \u00e9\" # apr\u00e8s\n"
      "'cl\u00e9 litt\u00e9rale' = 'C:\\dossier\\\u00e9'\n"
      "multi = \"\"\"\n"
      "un \u00e9 \"\"deux\"\" \"\u00e9\"\n"
      "trois \\\n"
      "    \\u00e9 fin\"\"\"\n"
      "lit = '''\n"
      "\u00e9 ''x'' '''\n"
      "when = 1979-05-27 07:32:00Z  # \u00e9\n"
      "list = [ \"\u00e9\", # \u00fc\n"
      "  '\u00fc', ]\n"
      "inline = { \"\u043a\u043b\u044e\u0447\" = \"\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435\", n = 1 "
      "}\n"
      "[section.\"sub \u00e9\"]\n"
      "x = \"\u00f1\"\n"
      "[[\"\u0430\u0440\"]]\n"
      "y = '\u00df'\n";
  for (const std::string& t : {text, [&] {
                                 std::string crlf;
                                 for (const char c : text)
                                   crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                                 return crlf;
                               }()}) {
    ASSERT_FALSE(find_stray(t).has_value());
    const toml::table doc = parse(t, "test.toml");
    EXPECT_EQ(doc["cl\u00e9"].value<std::string>(), "valeur \u00e9");
    EXPECT_EQ(doc["cl\u00e9 litt\u00e9rale"].value<std::string>(), "C:\\dossier\\\u00e9");
    EXPECT_EQ(doc["multi"].value<std::string>(), "un \u00e9 \"\"deux\"\" \"\u00e9\"\ntrois \u00e9 fin");
    EXPECT_EQ(doc["lit"].value<std::string>(), "\u00e9 ''x'' ");
    EXPECT_TRUE(doc["when"].is_date_time());
    EXPECT_EQ(doc["list"][0].value<std::string>(), "\u00e9");
    EXPECT_EQ(doc["list"][1].value<std::string>(), "\u00fc");
    EXPECT_EQ(doc["inline"]["\u043a\u043b\u044e\u0447"].value<std::string>(),
              "\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435");
    EXPECT_EQ(doc["section"]["sub \u00e9"]["x"].value<std::string>(), "\u00f1");
    EXPECT_EQ(doc["\u0430\u0440"][0]["y"].value<std::string>(), "\u00df");
  }
}

// Throws what parse threw, or fails.
toml::parse_error parse_failure(std::string_view text) {
  try {
    parse(text, "file.toml");
  } catch (const toml::parse_error& e) {
    return e;
  }
  ADD_FAILURE() << "parsed: " << text;
  return toml::parse_error("", toml::source_position{});
}

TEST(TomlGuard, ParseThrowsTheStrayAsASyntaxError) {
  const toml::parse_error e = parse_failure("volume = 1\u0260\n");
  EXPECT_EQ(e.description(), std::string(kOutside) + " (U+0260)");
  EXPECT_EQ(e.source().begin.line, 1u);
  EXPECT_EQ(e.source().begin.column, 11u);
  ASSERT_NE(e.source().path, nullptr);
  EXPECT_EQ(*e.source().path, "file.toml");

  // A fault of the grammar before the stray character is toml++'s to name.
  const std::pair<const char*, u32> earlier_faults[] = {
      {"a = [1, 2\nb = \"\u00e9\"\n", 2},  // the 'b' where a comma or ']' belongs
      {"[a]]\n\"\u00e9\" = 1\n", 1},
      {"a = 1979-05-27 \"\u0260\"", 1},
  };
  for (const auto& [text, line] : earlier_faults) {
    const std::optional<Stray> s = find_stray(text);
    ASSERT_TRUE(s.has_value() && s->after_syntax_error) << text;
    const toml::parse_error earlier = parse_failure(text);
    EXPECT_EQ(earlier.source().begin.line, line) << text;
    EXPECT_EQ(earlier.description().find("U+007F"), std::string_view::npos) << earlier.description();
  }

  // Syntax errors without a stray character are toml++'s as before.
  const toml::parse_error plain = parse_failure("a = \"caf\u00e9\n");
  EXPECT_EQ(plain.source().begin.line, 1u);
  EXPECT_EQ(plain.description().find("U+007F"), std::string_view::npos);
}

}  // namespace
}  // namespace tovrane::toml_guard
