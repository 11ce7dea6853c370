/*
 * Tests InputScript, which reads a TOML list of steps that each hold buttons from frame at for
 * frames frames, optionally repeating every frames until a limit, and whose buttons_at(frame) ORs
 * the bits of every step active on that frame. parse reports the first fault with line and column,
 * load adds the path in front, and button names are resolved only when their step becomes active.
 */
#include "frontend/input_script.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

// Returns the error text of a failed parse, or "(parsed)" so a case that wrongly succeeds still
// shows in the comparison.
std::string parse_error(std::string_view text) {
  try {
    InputScript::parse(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "(parsed)";
}

TEST(InputScript, LoadErrorsNameTheFaultAndItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[[step]]\nbuttons = [\"CROSS\"]\n", "line 1, column 1: missing field `at`"},
      {"step = [{ buttons = [] }]", "line 1, column 9: missing field `at`"},
      {"step = [{ at = -1 }]", "line 1, column 16: invalid value: integer `-1`, expected u32"},
      {"[[step]]\nat = 4294967296\n", "line 2, column 6: invalid value: integer `4294967296`, expected u32"},
      {"[[step]]\nat = 0\nframes = -5\n", "line 3, column 10: invalid value: integer `-5`, expected u32"},
      {"[[step]]\nat = 1.5\n", "line 2, column 6: invalid type: floating point `1.5`, expected u32"},
      {"[[step]]\nat = 2.0\n", "line 2, column 6: invalid type: floating point `2.0`, expected u32"},
      {"[[step]]\nat = 0\nevery = true\n", "line 3, column 9: invalid type: boolean `true`, expected u32"},
      {"[[step]]\nat = 0\nuntil = \"9\"\n", "line 3, column 9: invalid type: string \"9\", expected u32"},
      {"[[step]]\nat = 0\nbuttons = \"CROSS\"\n",
       "line 3, column 11: invalid type: string \"CROSS\", expected a sequence"},
      {"[[step]]\nat = 0\nbuttons = [\"UP\", 1]\n",
       "line 3, column 18: invalid type: integer `1`, expected a string"},
      {"step = 5\n", "line 1, column 8: invalid type: integer `5`, expected a sequence"},
      {"[step]\nat = 1\n", "line 1, column 1: invalid type: map, expected a sequence"},
      {"step = [1]\n", "line 1, column 9: invalid type: integer `1`, expected struct Step"},
      {"step = [[]]\n", "line 1, column 9: invalid type: sequence, expected struct Step"},
      // The first fault in the file is the one reported, whatever order the keys sort in.
      {"[[step]]\nframes = -1\nat = -2\n", "line 2, column 10: invalid value: integer `-1`, expected u32"},
      {"[[step]]\nat = 0\n[[step]]\nat = 1\nbuttons = [true]\n",
       "line 5, column 12: invalid type: boolean `true`, expected a string"},
      // A letter typed after a number never reaches toml++, which stumbles on it.
      {"[[step]]\nat = 1\u0260\n",
       "line 2, column 7: a character above U+007F outside a string or comment (U+0260)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(InputScript, SyntaxErrorsNameLineAndColumn) {
  // A key given twice, or step given both inline and as a table array, is a syntax error; only the
  // line is pinned, the column coming from the TOML parser.
  const char* const cases[][2] = {
      {"[[step]]\nat = \n", "line 2, column "},
      {"[[step]]\nat = 1\nat = 2\n", "line 3, column "},     // a key given twice
      {"step = []\n[[step]]\nat = 1\n", "line 2, column "},  // "step" given twice
  };
  for (const auto& c : cases) {
    const std::string e = parse_error(c[0]);
    EXPECT_TRUE(e.starts_with(c[1])) << c[0] << " gave " << e;
  }
}

// Inline tables and [[step]] tables give the same steps in file order, not sorted by at; unknown
// keys such as title and note are ignored, and an absent frames becomes 1 with every and until
// unset.
TEST(InputScript, BothArraySyntaxesInFileOrderWithDefaults) {
  const InputScript a = InputScript::parse(
      "title = \"ignored\"\n"
      "[[step]]\nat = 7\nbuttons = [\"UP\", \"cross\"]\nframes = 3\nevery = 10\nuntil = 50\nnote = 1\n"
      "[[step]]\nat = 2\n");
  const InputScript b = InputScript::parse(
      "step = [{ at = 7, buttons = [\"UP\", \"cross\"], frames = 3, every = 10, until = 50, note = 1 }, { at "
      "= 2 }]");
  for (const InputScript* s : {&a, &b}) {
    ASSERT_EQ(s->step.size(), 2u);
    EXPECT_EQ(s->step[0].at, 7u);
    EXPECT_EQ(s->step[0].buttons, (std::vector<std::string>{"UP", "cross"}));
    EXPECT_EQ(s->step[0].frames, 3u);
    EXPECT_EQ(s->step[0].every, 10u);
    EXPECT_EQ(s->step[0].until, 50u);
    EXPECT_EQ(s->step[1].at, 2u);
    EXPECT_TRUE(s->step[1].buttons.empty());
    EXPECT_EQ(s->step[1].frames, 1u);
    EXPECT_FALSE(s->step[1].every);
    EXPECT_FALSE(s->step[1].until);
  }
  // The u32 maximum itself is accepted.
  EXPECT_EQ(InputScript::parse("[[step]]\nat = 4294967295\n").step[0].at, 4294967295u);
  // No step key, or an empty one, gives no steps, and at inside another table is not read as a
  // step.
  for (const char* empty : {"", "# nothing\n", "speed = 2\n[other]\nat = 1\n", "step = []\n"}) {
    EXPECT_TRUE(InputScript::parse(empty).step.empty()) << empty;
  }
}

// Frame indexes from `lo` to `hi` (inclusive) on which the step is active.
std::vector<u32> active_indexes(const Step& s, u32 lo, u32 hi) {
  std::vector<u32> v;
  // The counter is u64, so a range ending at 4294967295 stops instead of wrapping to 0.
  for (u64 i = lo; i <= hi; ++i) {
    if (s.active(static_cast<u32>(i))) v.push_back(static_cast<u32>(i));
  }
  return v;
}

// Expands inclusive ranges into a flat list of indexes for the expected results.
std::vector<u32> runs(std::initializer_list<std::pair<u32, u32>> ranges) {
  std::vector<u32> v;
  for (auto [a, b] : ranges) {
    for (u32 i = a; i <= b; ++i) v.push_back(i);
  }
  return v;
}

TEST(Step, ActiveFrames) {
  struct Case {
    const char* what;
    Step step;
    std::vector<u32> held;  // over indexes 0..1000
  };
  // A step holds frames frames from at and, only when every is non-zero and until is set, starts
  // again every every frames while below until, which is exclusive: at 100, frames 5, every 60
  // gives 100–104 up to 340–344, and until 342 cuts the last run to 340–341. Runs longer than the
  // period merge, frames 0 holds nothing, and until before at cancels the step.
  const Case cases[] = {
      {"at only", Step{0, {}, 1, {}, {}}, {0}},
      {"repeating", Step{100, {}, 5, 60, 400},
       runs({{100, 104}, {160, 164}, {220, 224}, {280, 284}, {340, 344}})},
      {"until cuts a period", Step{100, {}, 5, 60, 342},
       runs({{100, 104}, {160, 164}, {220, 224}, {280, 284}, {340, 341}})},
      {"every without until", Step{100, {}, 5, 60, {}}, runs({{100, 104}})},
      {"until without every", Step{100, {}, 5, {}, 400}, runs({{100, 104}})},
      {"every 0", Step{100, {}, 5, 0, 400}, runs({{100, 104}})},
      {"frames over the period", Step{10, {}, 9, 3, 16}, runs({{10, 15}})},
      {"frames 0", Step{10, {}, 0, {}, {}}, {}},
      {"until before at", Step{100, {}, 5, 60, 50}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(active_indexes(c.step, 0, 1000), c.held) << c.what;

  // A two-frame step at the last u32 frame covers only that frame and does not wrap to frames 0
  // and 1.
  const Step top{4294967295u, {}, 2, {}, {}};
  EXPECT_EQ(active_indexes(top, 4294967290u, 4294967295u), (std::vector<u32>{4294967295u}));
  EXPECT_FALSE(top.active(0));
  EXPECT_FALSE(top.active(1));
}

TEST(InputScript, ButtonBits) {
  const std::pair<const char*, u32> names[] = {
      {"SELECT", 0x1},    {"START", 0x8},     {"UP", 0x10},      {"RIGHT", 0x20},      {"DOWN", 0x40},
      {"LEFT", 0x80},     {"L", 0x100},       {"R", 0x200},      {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000},
      {"CROSS", 0x4000},  {"SQUARE", 0x8000}, {"HOME", 0x10000}, {"cross", 0x4000},    {"Cross", 0x4000},
      {"sQuArE", 0x8000}, {"l", 0x100},
  };
  // Each name gives its bit regardless of letter case; a one-frame step at 0 gives the bit at 0
  // and nothing at 1.
  for (const auto& [name, bit] : names) {
    const InputScript s{{Step{0, {name}, 1, {}, {}}}};
    EXPECT_EQ(s.buttons_at(0), bit) << name;
    EXPECT_EQ(s.buttons_at(1), 0u) << name;
  }
}

TEST(InputScript, UnknownNamesFailOnlyWhenTheirStepIsActive) {
  // A bad name is ignored while its step is inactive and throws once buttons_at reaches a frame
  // where it is active; padding, commas, an empty name, a near miss and a name with non-ASCII
  // bytes are all rejected.
  for (const char* bad : {"X", "CROSS ", " CROSS", "CROSS,UP", "",
                          "\xC5\xBF"
                          "elect",
                          "crosss"}) {
    const InputScript s{{Step{3, {"UP", bad}, 1, {}, {}}}};
    EXPECT_EQ(s.buttons_at(2), 0u);
    try {
      s.buttons_at(3);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), std::string("unknown button ") + bad);
    }
  }
}

TEST(InputScript, ActiveStepsAddUp) {
  const InputScript s = InputScript::parse(
      "[[step]]\nat = 0\nframes = 10\nbuttons = [\"UP\"]\n"
      "[[step]]\nat = 5\nbuttons = [\"CROSS\", \"cross\"]\n"
      "[[step]]\nat = 6\nbuttons = []\n");
  // Active steps OR together: at frame 5, UP 0x10 and CROSS 0x4000 give 0x4010, CROSS named twice
  // counts once, an empty step adds nothing, and the ten-frame UP step ends before frame 10.
  EXPECT_EQ(s.buttons_at(4), 0x10u);
  EXPECT_EQ(s.buttons_at(5), 0x4010u);
  EXPECT_EQ(s.buttons_at(6), 0x10u);
  EXPECT_EQ(s.buttons_at(10), 0u);
  EXPECT_EQ(InputScript{}.buttons_at(0), 0u);
}

TEST(InputScript, LoadNamesThePath) {
  const test::ScratchDir dir;
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return dir.path() / name;
  };
  const auto good = write("good.toml", "[[step]]\nat = 1\nbuttons = [\"START\"]\n");
  EXPECT_EQ(InputScript::load(good).buttons_at(1), 0x8u);

  // load prefixes every error with the path, including file-system errors and invalid UTF-8 in a
  // comment.
  const auto bad_utf8 = write("latin1.toml", "# caf\xE9\n");
  const auto bad_value = write("bad.toml", "[[step]]\nat = -1\n");
  const auto missing = dir.path() / "missing.toml";
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, missing.native() + ": No such file or directory"},
      {dir.path(), dir.path().native() + ": Is a directory"},
      {bad_utf8, bad_utf8.native() + ": stream did not contain valid UTF-8"},
      {bad_value, bad_value.native() + ": line 2, column 6: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [path, text] : cases) {
    try {
      InputScript::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
}

}  // namespace
}  // namespace tovrane

namespace tovrane {
namespace {

TEST(InputScript, BundledSampleScriptLoads) {
  // 0x8 is START, held only at frame 0, and 0x4020 is CROSS with RIGHT, present at 129 and 420 but
  // absent at 130 and 480.
  const InputScript s = InputScript::load(TOVRANE_SOURCE_DIR "/samples/input.toml");
  EXPECT_EQ(s.buttons_at(0), 0x8u);
  EXPECT_EQ(s.buttons_at(1), 0u);
  EXPECT_EQ(s.buttons_at(129), 0x4020u);
  EXPECT_EQ(s.buttons_at(130), 0u);
  EXPECT_EQ(s.buttons_at(420), 0x4020u);
  EXPECT_EQ(s.buttons_at(480), 0u);
}

}  // namespace
}  // namespace tovrane
