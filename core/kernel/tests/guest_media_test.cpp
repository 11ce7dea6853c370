// Guest programs of tests/guest that play sound: a tone through two audio channels, checked frame by
// frame, and a VAG sound mixed by a SAS core and written to the memory stick.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/kernel/media/audio.h"
#include "core/kernel/media/sas.h"
#include "core/psp.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/scratch_dir.h"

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

std::vector<u8> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GuestMedia, VagThroughSasToTheStick) {
  const auto media = std::filesystem::path(TOVRANE_CONFORMANCE_DIR).parent_path() / "data" / "media";
  const std::vector<u8> vag = read_file(media / "test.vag");
  if (vag.empty()) GTEST_SKIP() << "media fixtures absent";
  test::ScratchDir scratch;
  const auto stick = scratch.path() / "ms0";
  std::filesystem::create_directories(stick);
  test::write_bytes(stick / "test.vag", vag);

  auto psp = std::make_unique<Psp>();
  ASSERT_EQ(test::boot_guest(*psp, "sas"), "");
  psp->kernel.fm.ms_root = stick;
  test::run_until_stop(*psp, 120);
  EXPECT_EQ(test::stop_text(*psp), "Game");
  const std::string& log = psp->kernel.console_log;
  const u32 vag_addr = static_cast<u32>(std::stoul(log.substr(log.find("vag ") + 4, 10), nullptr, 16));
  const u32 core_addr = static_cast<u32>(std::stoul(log.substr(log.find("core ") + 5, 10), nullptr, 16));
  // The voice holds at half height after its first decay step and is let go after 100 grains; the
  // release (8 << 29 a frame) takes it to 0 in 2^13 frames, 32 grains.
  EXPECT_EQ(log.substr(log.find("size ")),
            "size 0x00015a00\n"
            "core " +
                log.substr(log.find("core ") + 5, 10) +
                "\n"
                "init 0x00000000\n"
                "voice 0x00000000\n"
                "pitch 0x00000000\n"
                "volume 0x00000000\n"
                "adsr 0x00000000\n"
                "key on 0x00000000\n"
                "key off 0x00000000\n"
                "grains 0x00000084\n"
                "written 0x00021000\n");
  const std::vector<u8> written = read_file(stick / "sas.pcm");

  // The same sound mixed on the host side by a core set up directly.
  auto host = std::make_unique<Psp>();
  host->mem.write_bytes(vag_addr, vag);
  sas::Core core;
  sas::Voice& v = core.voices[0];
  v.source = sas::Vag{vag_addr, static_cast<u32>(vag.size()), false};
  v.pitch = 3000;
  v.left_volume = 4096;
  v.right_volume = 2000;
  sas::set_simple_adsr(v, 0x0A0F, 0x1FCD);
  sas::key_on(v);
  host->kernel.audio.sas_cores[core_addr] = core;
  std::vector<u8> expected;
  for (u32 g = 1; g <= 256; ++g) {
    for (const auto& f : sas::mix(host->kernel, host->mem, core_addr)) {
      const i16 s[2] = {static_cast<i16>(std::clamp(f[0], -32768, 32767)),
                        static_cast<i16>(std::clamp(f[1], -32768, 32767))};
      expected.insert(expected.end(), reinterpret_cast<const u8*>(s), reinterpret_cast<const u8*>(s) + 4);
    }
    sas::Voice& hv = host->kernel.audio.sas_cores[core_addr].voices[0];
    if (g == 100) hv.env_phase = sas::EnvelopePhase::Release;
    if (hv.env_phase == sas::EnvelopePhase::Off) break;
  }
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  // Sound, not silence: the VAG's level through the envelope.
  i64 magnitude = 0;
  for (size_t i = 0; i + 1 < written.size(); i += 2) {
    i16 s;
    std::memcpy(&s, &written[i], 2);
    magnitude += std::abs(s);
  }
  EXPECT_GT(magnitude, static_cast<i64>(written.size()) / 2 * 100);
}

}  // namespace
}  // namespace tovrane
