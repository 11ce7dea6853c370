// The dialog status machines, the keyboard's answers, the message dialog and the system parameters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane::test {
namespace {

constexpr u32 BLOCK = 0x09000000;
constexpr u32 FIELDS = 0x09001000;
constexpr u32 TEXTS = 0x09002000;
constexpr u32 OUT = 0x09003000;

class UtilityTest : public HleTest {
 protected:
  std::vector<u32> statuses(std::string_view get, int n) {
    std::vector<u32> out;
    for (int i = 0; i < n; ++i) out.push_back(call(get));
    return out;
  }
  void put_utf16(u32 a, std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) mem.write_u16(a + 2 * static_cast<u32>(i), s[i]);
    mem.write_u16(a + 2 * static_cast<u32>(s.size()), 0);
  }
  /// Opens the keyboard on BLOCK, waits until it is done and closes it; ShutdownStart's result.
  u32 run_keyboard() {
    EXPECT_EQ(call("sceUtilityOskInitStart", {BLOCK}), 0u);
    k.vblank_count += 10;
    call("sceUtilityOskGetStatus");
    call("sceUtilityOskGetStatus");
    k.vblank_count += 30;
    call("sceUtilityOskGetStatus");
    return call("sceUtilityOskShutdownStart");
  }
  std::u16string read_utf16(u32 a, u32 n) {
    std::u16string s;
    for (u32 i = 0; i < n; ++i) s += static_cast<char16_t>(mem.read_u16(a + 2 * i));
    return s;
  }
};

TEST_F(UtilityTest, ImmediateDialogsStepOncePerStatusRead) {
  for (const auto& [init, get, shut] :
       {std::tuple{"sceUtilitySavedataInitStart", "sceUtilitySavedataGetStatus",
                   "sceUtilitySavedataShutdownStart"},
        std::tuple{"sceUtilityMsgDialogInitStart", "sceUtilityMsgDialogGetStatus",
                   "sceUtilityMsgDialogShutdownStart"}}) {
    SCOPED_TRACE(init);
    mem.write_u32(BLOCK + 48, 30);  // a savedata mode that does nothing
    mem.write_u32(BLOCK + 28, 0xFFFFFFFF);
    EXPECT_EQ(call(shut), ERR_UTILITY_WRONG_STATUS);
    EXPECT_EQ(call(init, {BLOCK}), 0u);
    EXPECT_NE(mem.read_u32(BLOCK + 28), 0xFFFFFFFFu);  // the request's result
    EXPECT_EQ(call(init, {BLOCK}), ERR_UTILITY_WRONG_STATUS);
    EXPECT_EQ(call(get), 1u);
    EXPECT_EQ(call(shut), ERR_UTILITY_WRONG_STATUS);
    EXPECT_EQ(statuses(get, 3), (std::vector<u32>{2, 3, 3}));
    EXPECT_EQ(call(shut), 0u);
    EXPECT_EQ(statuses(get, 3), (std::vector<u32>{4, 0, 0}));
    EXPECT_EQ(call(init, {BLOCK}), 0u);
  }
}

TEST_F(UtilityTest, MessageDialogAnswersFromItsOptionsAndAborts) {
  k.trace.emplace();
  for (const auto& [options, answer] : {std::pair{0x100u, 2u}, {0x0u, 1u}, {0xFEFFu, 1u}}) {
    reset();
    k.trace.emplace();
    put_str(BLOCK + 60, "Save failed");
    mem.write_u32(BLOCK + 56, 0x80110385);
    mem.write_u32(BLOCK + 572, options);
    mem.write_u32(BLOCK + 28, 7);
    EXPECT_EQ(call("sceUtilityMsgDialogInitStart", {BLOCK}), 0u);
    EXPECT_EQ(mem.read_u32(BLOCK + 576), answer) << options;
    EXPECT_EQ(mem.read_u32(BLOCK + 28), 0u);
    ASSERT_FALSE(k.trace->empty());
    EXPECT_NE(
        std::find(k.trace->begin(), k.trace->end(), "  message dialog: Save failed (error value 0x80110385)"),
        k.trace->end());
  }
  EXPECT_EQ(call("sceUtilityMsgDialogGetStatus"), 1u);
  EXPECT_EQ(call("sceUtilityMsgDialogAbort"), 0u);
  EXPECT_EQ(call("sceUtilityMsgDialogGetStatus"), 3u);
  EXPECT_EQ(call("sceUtilityMsgDialogShutdownStart"), 0u);
  EXPECT_EQ(call("sceUtilityMsgDialogAbort"), 0u);  // Closing is not Idle
  EXPECT_EQ(call("sceUtilityMsgDialogGetStatus"), 3u);
  EXPECT_EQ(call("sceUtilityMsgDialogShutdownStart"), 0u);
  EXPECT_EQ(call("sceUtilityMsgDialogGetStatus"), 4u);
  EXPECT_EQ(call("sceUtilityMsgDialogGetStatus"), 0u);
  EXPECT_EQ(call("sceUtilityMsgDialogAbort"), ERR_UTILITY_WRONG_STATUS);
}

TEST_F(UtilityTest, KeyboardStepsByVerticalBlanks) {
  EXPECT_EQ(call("sceUtilityOskInitStart", {BLOCK}), 0u);
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 2), (std::vector<u32>{1, 1}));
  k.vblank_count += 9;
  EXPECT_EQ(call("sceUtilityOskGetStatus"), 1u);
  k.vblank_count += 1;
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 2), (std::vector<u32>{1, 2}));
  k.vblank_count += 29;
  EXPECT_EQ(call("sceUtilityOskShutdownStart"), ERR_UTILITY_WRONG_STATUS);
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 1), (std::vector<u32>{2}));
  k.vblank_count += 1;
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 3), (std::vector<u32>{2, 3, 3}));
  EXPECT_EQ(call("sceUtilityOskInitStart", {BLOCK}), ERR_UTILITY_WRONG_STATUS);
  EXPECT_EQ(call("sceUtilityOskShutdownStart"), 0u);
  k.vblank_count += 9;
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 2), (std::vector<u32>{4, 4}));
  k.vblank_count += 1;
  EXPECT_EQ(statuses("sceUtilityOskGetStatus", 2), (std::vector<u32>{4, 0}));
}

TEST_F(UtilityTest, KeyboardAnswersEachField) {
  struct Case {
    std::u16string initial;  // empty: no initial text address
    u32 capacity, limit;
    bool has_out;
    std::u16string want;  // the output buffer's first units afterwards
  };
  const std::u16string untouched(9, u'\xAAAA');
  const std::vector<Case> cases = {
      {u"ab", 10, 10, true, std::u16string(u"ab\0", 3) + untouched.substr(3)},
      {u"", 20, 20, true, std::u16string(u"TOVRANE\0", 8) + untouched.substr(8)},
      {u"", 4, 10, true, std::u16string(u"TOV\0", 4) + untouched.substr(4)},
      {u"abcdef", 10, 2, true, std::u16string(u"ab\0", 3) + untouched.substr(3)},
      {u"ab", 0, 10, true, untouched},  // no room for even the terminator: nothing written
      {u"ab", 10, 10, false, untouched},
  };
  const u32 count = static_cast<u32>(cases.size());
  for (u32 i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const u32 rec = FIELDS + 52 * i;
    const u32 out = OUT + 0x40 * i;
    for (u32 u = 0; u < untouched.size(); ++u) mem.write_u16(out + 2 * u, 0xAAAA);
    if (!c.initial.empty()) put_utf16(TEXTS + 0x40 * i, c.initial);
    mem.write_u32(rec + 32, c.initial.empty() ? 0 : TEXTS + 0x40 * i);
    mem.write_u32(rec + 36, c.capacity);
    mem.write_u32(rec + 40, c.has_out ? out : 0);
    mem.write_u32(rec + 48, c.limit);
  }
  mem.write_u32(BLOCK + 48, count);
  mem.write_u32(BLOCK + 52, FIELDS);
  k.trace.emplace();
  ASSERT_EQ(run_keyboard(), 0u);
  for (u32 i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_utf16(OUT + 0x40 * i, 9), cases[i].want);
    EXPECT_EQ(mem.read_u32(FIELDS + 52 * i + 44), 2u);
  }
  EXPECT_NE(std::find(k.trace->begin(), k.trace->end(), "  osk field 1: TOVRANE"), k.trace->end());
}

TEST_F(UtilityTest, KeyboardAnswersAtMostSixteenFields) {
  mem.write_u32(BLOCK + 48, 17);
  mem.write_u32(BLOCK + 52, FIELDS);
  ASSERT_EQ(run_keyboard(), 0u);
  EXPECT_EQ(mem.read_u32(FIELDS + 52 * 15 + 44), 2u);
  EXPECT_EQ(mem.read_u32(FIELDS + 52 * 16 + 44), 0u);
}

TEST_F(UtilityTest, SystemParameters) {
  const u32 want[] = {0, 0, 1, 1, 0, 0, 1, 1};  // ids 2..9
  for (u32 id = 2; id <= 9; ++id) {
    mem.write_u32(OUT, 0xEEEEEEEE);
    EXPECT_EQ(call("sceUtilityGetSystemParamInt", {id, OUT}), 0u);
    EXPECT_EQ(mem.read_u32(OUT), want[id - 2]) << id;
  }
  for (u32 id : {0u, 1u, 10u}) {
    mem.write_u32(OUT, 0xEEEEEEEE);
    EXPECT_EQ(call("sceUtilityGetSystemParamInt", {id, OUT}), ERR_UTILITY_BAD_PARAM_ID) << id;
    EXPECT_EQ(mem.read_u32(OUT), 0xEEEEEEEEu);
  }

  struct Case {
    u32 id, capacity, ret;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{1, 4, 0, std::string("Tov\0\xEE", 5)},
                                         {1, 0, 0, "\xEE\xEE\xEE\xEE\xEE"},
                                         {1, 64, 0, std::string("Tovrane\0\xEE", 9)},
                                         {2, 64, ERR_UTILITY_BAD_PARAM_ID, "\xEE\xEE\xEE\xEE\xEE"}}) {
    mem.fill(OUT, 0xEE, 16);
    EXPECT_EQ(call("sceUtilityGetSystemParamString", {c.id, OUT, c.capacity}), c.ret);
    const std::vector<u8> got = mem.read_bytes(OUT, static_cast<u32>(c.want.size()));
    EXPECT_EQ(std::string(got.begin(), got.end()), c.want) << c.id << " " << c.capacity;
  }
}

}  // namespace
}  // namespace tovrane::test
