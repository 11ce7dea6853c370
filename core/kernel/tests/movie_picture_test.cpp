// The movie_picture program of tests/guest decodes every picture of the committed PSMF fixture into an
// RGBA frame buffer in VRAM and shows it; each picture it wrote must be the host decoder's own, through
// the same colour conversion, and the displayed frame must show it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <variant>

#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/yuv.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/io_fixture.h"
#include "h264/decoder.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = TOVRANE_KERNEL_FIXTURES;
// The shown frame as the display gives it: 480 x 272 RGBA.
constexpr u32 SCREEN_WIDTH = 480;
constexpr size_t SCREEN_BYTES = size_t{SCREEN_WIDTH} * 272 * 4;
constexpr u32 PACK = 2048;
constexpr u32 SIDE = 64;  // the fixture's pictures are 64 × 64

struct VideoUnit {
  u64 size, packet, offset;
};

/// The muxer's video units and pack count.
std::vector<VideoUnit> read_video_units(u64& packets) {
  std::ifstream in(FIXTURES / "movie_units.txt");
  std::vector<VideoUnit> units;
  std::string kind, line;
  while (in >> kind) {
    if (kind == "packets") {
      in >> packets;
    } else if (kind == "video") {
      VideoUnit v;
      u64 pts;
      in >> v.size >> pts >> v.packet >> v.offset;
      units.push_back(v);
    } else {
      std::getline(in, line);
    }
  }
  return units;
}

std::string fnv_hex(std::span<const u8> bytes) {
  u32 h = 2166136261u;
  for (u8 b : bytes) h = (h ^ b) * 16777619u;
  char buf[11];
  std::snprintf(buf, sizeof buf, "0x%08x", h);
  return buf;
}

class MoviePictureTest : public test::IoTest {
 protected:
  std::vector<u8> movie = slurp_bytes(FIXTURES / "movie.pmf");
  u64 packets = 0;
  std::vector<VideoUnit> units = read_video_units(packets);

  static std::vector<u8> slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  /// Each video unit's bytes, cut from the packs' video payloads where the muxer says it starts.
  std::vector<std::vector<u8>> video_units() {
    std::vector<u8> es;
    std::vector<u64> pack_start;
    for (u64 p = 0; p < packets; ++p) {
      pack_start.push_back(es.size());
      mem.write_bytes(test::BUF, std::span(movie).subspan(PACK * (p + 1), PACK));
      const std::vector<u8> payload = mpeg::read_pack_payload(mem, test::BUF, 0xE0, false, 0).bytes;
      es.insert(es.end(), payload.begin(), payload.end());
    }
    std::vector<std::vector<u8>> out;
    for (const VideoUnit& u : units) {
      const u64 at = pack_start[u.packet] + u.offset;
      out.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(at),
                       es.begin() + static_cast<std::ptrdiff_t>(at + u.size));
    }
    return out;
  }

  /// The 64 × 64 RGBA area each decode leaves: the host decoder's picture in mode 3, or zeros when a
  /// unit gives none (the guest's frame buffer is cleared then).
  std::vector<std::vector<u8>> host_pictures() {
    h264::Decoder decoder;
    std::vector<std::vector<u8>> out;
    for (const std::vector<u8>& au : video_units()) {
      std::vector<u8> rgba(size_t{SIDE} * SIDE * 4, 0);
      h264::DecodeOutcome o = decoder.decode(au);
      EXPECT_FALSE(std::holds_alternative<h264::DecodeError>(o)) << out.size();
      if (const h264::Picture* pic = std::get_if<h264::Picture>(&o)) {
        EXPECT_EQ(pic->width, SIDE);
        EXPECT_EQ(pic->height, SIDE);
        for (u32 y = 0; y < SIDE; ++y) {
          const size_t chroma = size_t{y / 2} * (SIDE / 2);
          yuv::convert_row(3, pic->y.data() + size_t{y} * SIDE, pic->cb.data() + chroma,
                           pic->cr.data() + chroma, 0, SIDE, rgba.data() + size_t{y} * SIDE * 4);
        }
      }
      out.push_back(std::move(rgba));
    }
    return out;
  }
};

std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

TEST_F(MoviePictureTest, EveryPictureIsTheHostDecodersAndTheMiddleOneIsShown) {
  ASSERT_EQ(movie.size(), PACK * (packets + 1)) << "fixture missing or out of date";
  ASSERT_EQ(units.size(), 10u);
  const std::vector<std::vector<u8>> expected = host_pictures();
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(expected[i], std::vector<u8>(expected[i].size(), 0))
        << "the host gave no picture for unit " << i;

  fs::create_directories(stick / "MOVIE");
  test::write_bytes(stick / "MOVIE" / "movie.pmf", movie);
  ASSERT_EQ(test::boot_guest(psp, "movie_picture"), "");

  // The program prints a picture's line before it waits for the vblank: a frame that ends after the
  // middle picture's line ends with that picture on display.
  const size_t middle = expected.size() / 2;
  const std::string line = "picture " + std::to_string(middle) + " ";
  u32 frames = 0;
  while (psp.console_text().find(line) == std::string::npos && !psp.kernel.stop && frames++ < 120)
    psp.run_frame();
  ASSERT_NE(psp.console_text().find(line), std::string::npos) << psp.console_text();
  const std::vector<u8>& shown = psp.framebuffer_rgba();
  ASSERT_EQ(shown.size(), SCREEN_BYTES);
  // The display shows colour only: its alpha bytes are its own, so the comparison drops them.
  std::vector<u8> area, want;
  for (u32 y = 0; y < SIDE; ++y)
    for (u32 x = 0; x < SIDE; ++x)
      for (u32 c = 0; c < 3; ++c) {
        area.push_back(shown[(size_t{y} * SCREEN_WIDTH + x) * 4 + c]);
        want.push_back(expected[middle][(size_t{y} * SIDE + x) * 4 + c]);
      }
  EXPECT_TRUE(area == want) << "the displayed frame is not the middle picture";
  // Beside the picture the decode cleared the frame buffer: black.
  bool black = true;
  for (u32 x = SIDE; x < SCREEN_WIDTH; ++x)
    for (u32 c = 0; c < 3; ++c) black = black && shown[size_t{x} * 4 + c] == 0;
  EXPECT_TRUE(black);

  test::run_until_stop(psp, 240);
  ASSERT_EQ(test::stop_text(psp), "Game");
  for (const auto& [import, calls] : psp.kernel.missing_imports) ADD_FAILURE() << "calls " << import;
  const std::string console = psp.console_text();
  EXPECT_TRUE(lines_after(console, "decode error").empty()) << console;
  EXPECT_TRUE(lines_after(console, "video error").empty()) << console;
  EXPECT_EQ(lines_after(console, "mode "), std::vector<std::string>{"0"});
  std::vector<std::string> sums;
  for (size_t i = 0; i < expected.size(); ++i) sums.push_back(std::to_string(i) + " " + fnv_hex(expected[i]));
  EXPECT_EQ(lines_after(console, "picture "), sums);
  EXPECT_EQ(lines_after(console, "pictures "), std::vector<std::string>{std::to_string(expected.size())});
  EXPECT_EQ(lines_after(console, "destruct "), std::vector<std::string>{"0"});
  EXPECT_EQ(k.mpeg_contexts.size(), 0u);
}

}  // namespace
}  // namespace tovrane
