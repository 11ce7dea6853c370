// Guest programs of tests/guest that play sound: a tone through two audio channels, checked frame by
// frame, and a VAG sound mixed by a SAS core and written to the memory stick.

#include <gtest/gtest.h>

#include <memory>

#include "game_fixture.h"
#include "kernel/media/audio.h"
#include "psp.h"

namespace tovrane {
namespace {

TEST(GuestMedia, ToneThroughTwoChannels) {
  auto psp = std::make_unique<Psp>();
  // The first buffers go out at sample 5, after the program has made its tones. Vertical blanks fall
  // at samples 735, 1471, 2207, 2943, 3678 and 4414; a channel accepts a buffer again once its last one
  // has ended. The blocking calls return as the earlier buffer ends, at samples 5438 and 6462
  // (123,310.7 and 146,530.6 us), a few instructions later.
  EXPECT_EQ(test::run_guest(*psp, "audio"),
            "reserve 0x00000000\n"
            "reserve 0x00000001\n"
            "output 0x00000400\n"
            "output1 0x00000200\n"
            "again 0x80260002\n"
            "frame 1: rest 294 0, output 0x80260002 0x00000200\n"
            "frame 2: rest 0 0, output 0x00000400 0x00000200\n"
            "frame 3: rest 288 0, output 0x80260002 0x00000200\n"
            "frame 4: rest 0 0, output 0x00000400 0x00000200\n"
            "frame 5: rest 289 0, output 0x80260002 0x00000200\n"
            "frame 6: rest 0 0, output 0x00000400 0x00000200\n"
            "blocking 0x00000400 at 123311 us: rest 1024\n"
            "blocking 0x00000400 at 146531 us: rest 1024\n"
            "release 0x00000000\n"
            "release 0x00000000\n"
            "rest 0x80260008\n");
  // The two tones sum in the mix from sample 5: channel 0 panned (0x8000, 0x4000), channel 1 mono.
  const Audio& a = psp->kernel.audio;
  EXPECT_EQ(a.mix_start, 0u);
  ASSERT_EQ(a.mix_queue.size(), 6462u + 1024);  // the last blocking call queued its buffer, then waited
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.mix_queue[i], audio::Frame{}) << i;
  EXPECT_EQ(a.mix_queue[5], (audio::Frame{-6000 - 5000, -4096 / 2 - 5000}));
  EXPECT_EQ(a.mix_queue[5 + 60], (audio::Frame{6000 + 1000, (60 * 8 - 4096) / 2 + 1000}));
  EXPECT_EQ(a.mix_queue[5 + 600], (audio::Frame{-6000, (600 * 8 - 4096) / 2}));  // channel 1 has ended
  EXPECT_EQ(a.src_channel, audio::Channel{});
}

}  // namespace
}  // namespace tovrane
