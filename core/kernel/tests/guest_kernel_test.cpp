// Guest programs of tests/guest, run by the frame step: callbacks, the vertical-blank interrupt and the
// controller as a program sees them through its imports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/psp.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

namespace tovrane {
namespace {

class GuestKernelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Psp> psp = std::make_unique<Psp>();

  /// Runs frames until the game exits (at most `limit`); `before(n)` sets the host's input for frame n.
  template <typename F>
  u32 run(u32 limit, F before) {
    for (u32 n = 1; n <= limit; ++n) {
      before(n);
      psp->run_frame();
      if (psp->kernel.stop) return n;
    }
    return limit;
  }
};

TEST_F(GuestKernelTest, CallbacksRunDuringCallbackWaitsAndTheWaitIsCheckedAgain) {
  ASSERT_EQ(test::boot_guest(*psp, "callbacks"), "");
  test::run_until_stop(*psp, 60);
  EXPECT_EQ(test::stop_text(*psp), "Game");
  // Two notifications before the wait are delivered once; the helper's notification runs at once in
  // the sleeping owner, which sleeps on until woken. The slow callback outlasts the 2000 µs time-out:
  // its return ends the wait with the time-out error. A callback returning 1 is deleted.
  EXPECT_EQ(psp->kernel.console_log,
            "two notifications before the wait:\n"
            "pending 2\n"
            "sleep with callbacks:\n"
            "  callback: count 2, arg 7, common 0x00001234\n"
            "  callback: count 1, arg 9, common 0x00001234\n"
            "sleep returned 0 after helper step 2\n"
            "a callback outlasts the time-out of the wait:\n"
            "  slow callback done\n"
            "wait returned 0x800201a8, time-out word 0\n"
            "check callback:\n"
            "  callback that deletes itself\n"
            "check returned 1, then 0; count of the deleted one 0x800201a1\n");
}

TEST_F(GuestKernelTest, VblankHandlerCountsFrames) {
  ASSERT_EQ(test::boot_guest(*psp, "vblank"), "");
  // 2 + 10 + 3 + 3 waits for the blank; a frame ends at its blank, so the program ends in the 19th.
  EXPECT_EQ(test::run_until_stop(*psp, 60), 19u);
  EXPECT_EQ(test::stop_text(*psp), "Game");
  EXPECT_EQ(psp->kernel.console_log,
            "register: 0x00000000 0x00000000 0x80020067 0x80020065\n"
            "before enabling: 0\n"
            "counted 10 frames; sub 2, arg 0x00000040, delay in the handler 0x80020064\n"
            "suspend 1 then 0: still counting, 13\n"
            "disabled: 13; release 0x00000000 0x80020068; the other ran 0\n"
            "2008-1-1 0:0:0\n");
}

TEST_F(GuestKernelTest, ControllerReadsFollowTheHostsButtons) {
  // Per frame: cross, cross and right, nothing, start, circle; the stick moves right and up.
  const u32 buttons[] = {0x4000, 0x4020, 0, 0x8, 0x2000};
  ASSERT_EQ(test::boot_guest(*psp, "ctrl"), "");
  EXPECT_EQ(run(60,
                [&](u32 n) {
                  Kernel& k = psp->kernel;
                  k.buttons = n <= 5 ? buttons[n - 1] : 0;
                  k.stick_x = static_cast<u8>(128 + 20 * n);
                  k.stick_y = static_cast<u8>(128 - 20 * n);
                }),
            6u);  // five reads served at five blanks; the program ends in the frame after the last
  EXPECT_EQ(test::stop_text(*psp), "Game");
  // Sample times: the blanks at n x 16,683,350,016 ps, in whole microseconds. The latch gathers every
  // press (cross, right, start, circle) and release (cross, right, start) since the program began.
  EXPECT_EQ(psp->kernel.console_log,
            "1: time 16683 buttons 0x00004000 stick 148,108\n"
            "1: time 33366 buttons 0x00004020 stick 168,88\n"
            "1: time 50050 buttons 0x00000000 stick 188,68\n"
            "1: time 66733 buttons 0x00000008 stick 208,48\n"
            "1: time 83416 buttons 0x00002000 stick 228,28\n"
            "latch after 0: make 0x00006028 break 0x00004028 press 0x00002000\n"
            "negative: time 83416 buttons 0xffffdfff stick 228,28\n");
}

TEST_F(GuestKernelTest, SavedataDialogSavesListsAndLoadsBack) {
  test::ScratchDir stick;
  psp->kernel.fm.ms_root = stick.path();
  ASSERT_EQ(test::boot_guest(*psp, "savedata"), "");
  test::run_until_stop(*psp, 60);
  EXPECT_EQ(test::stop_text(*psp), "Game");
  EXPECT_EQ(psp->kernel.console_log,
            "save 0x00000000\n"
            "list 0x00000000 1 SLOT1\n"
            "load 0x00000000 64 Slot one same\n");
  const std::filesystem::path dir = stick.path() / "PSP" / "SAVEDATA" / "TOVR00001SLOT1";
  std::ifstream f(dir / "DATA.BIN", std::ios::binary);
  const std::vector<u8> saved{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(saved.size(), 64u);
  for (u32 i = 0; i < 64; ++i) EXPECT_EQ(saved[i], static_cast<u8>(i * 3));
  std::ifstream sf(dir / "PARAM.SFO", std::ios::binary);
  const std::vector<u8> sfo{std::istreambuf_iterator<char>(sf), {}};
  // 20-byte header, 7 index entries, keys at 132, values at 232: "MS", 3, "Stage 4", "TOVR00001SLOT1",
  // "DATA.BIN", "Slot one", "Tovrane test", each padded to a multiple of 4.
  ASSERT_EQ(sfo.size(), 232u + 4 + 4 + 8 + 16 + 12 + 12 + 16);
  EXPECT_EQ(std::string(sfo.begin(), sfo.begin() + 4), std::string("\0PSF", 4));
  EXPECT_EQ(std::string(sfo.begin() + 232, sfo.begin() + 240), std::string("MS\0\0\3\0\0\0", 8));
  EXPECT_EQ(std::string(sfo.begin() + 248, sfo.begin() + 263), std::string("TOVR00001SLOT1\0", 15));
  EXPECT_EQ(std::string(sfo.begin() + 288, sfo.end()), std::string("Tovrane test\0\0\0\0", 16));
}

}  // namespace
}  // namespace tovrane
