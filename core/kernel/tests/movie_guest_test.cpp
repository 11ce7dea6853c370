// The movie program of tests/guest plays the committed PSMF fixture from the memory stick through an
// eight-packet ringbuffer (smaller than the movie, so it wraps); every access unit it takes must be the
// one the fixture's muxer wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/kernel/media/mpeg.h"
#include "core/tests/support/game_fixture.h"
#include "core/tests/support/io_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = TOVRANE_KERNEL_FIXTURES;

struct VideoUnit {
  u64 size, pts, packet, offset;
};
struct AudioUnit {
  u64 size, pts;
};

/// The muxer's own list of what it put into the movie.
struct UnitList {
  u64 packets = 0;
  std::vector<VideoUnit> video;
  std::vector<AudioUnit> audio;
};

UnitList read_units() {
  std::ifstream in(FIXTURES / "movie_units.txt");
  UnitList l;
  std::string kind;
  while (in >> kind) {
    if (kind == "packets") {
      in >> l.packets;
    } else if (kind == "video") {
      VideoUnit v;
      in >> v.size >> v.pts >> v.packet >> v.offset;
      l.video.push_back(v);
    } else if (kind == "audio") {
      AudioUnit a;
      in >> a.size >> a.pts;
      l.audio.push_back(a);
    }
  }
  return l;
}

/// Lines of `text` that begin with `prefix`, without it.
std::vector<std::string> lines_after(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class MovieTest : public test::IoTest {
 protected:
  std::vector<u8> movie = slurp_bytes(FIXTURES / "movie.pmf");
  UnitList units = read_units();

  static std::vector<u8> slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  /// Runs the program on `bytes` as ms0:/MOVIE/movie.pmf with the call trace on; its console text.
  std::string play(const std::vector<u8>& bytes) {
    fs::create_directories(stick / "MOVIE");
    test::write_bytes(stick / "MOVIE" / "movie.pmf", bytes);
    k.trace.emplace();
    return test::run_guest(psp, "movie", 120);
  }
  /// Bytes of each packet's video payload, as the reader sees them.
  std::vector<u64> video_payloads() {
    std::vector<u64> sizes;
    for (u64 p = 0; p < units.packets; ++p) {
      mem.write_bytes(test::BUF, std::span(movie).subspan(2048 * (p + 1), 2048));
      sizes.push_back(mpeg::read_pack_payload(mem, test::BUF, 0xE0, false, 0).bytes.size());
    }
    return sizes;
  }
};

TEST_F(MovieTest, EveryAccessUnitIsTheMuxersOwn) {
  ASSERT_EQ(movie.size(), 2048 * (units.packets + 1)) << "fixture missing or out of date";
  ASSERT_EQ(units.video.size(), 10u);
  ASSERT_EQ(units.audio.size(), 8u);
  const std::vector<std::string> console = split_lines(play(movie));
  const std::vector<std::string> head(console.begin(),
                                      console.begin() + std::min<size_t>(10, console.size()));
  EXPECT_EQ(head, (std::vector<std::string>{"set psmf 0", "version 15", "streams 2", "video info 0",
                                            "width 64", "height 64", "data offset 2048",
                                            "data packets " + std::to_string(units.packets), "construct 0",
                                            "create 0"}));

  // Video: the cut positions, the sizes they give, and the time stamps, in the trace and in the records.
  const std::vector<std::string> avc = lines_after(*k.trace, "  avc au ");
  const std::vector<std::string> video_pts = lines_after(console, "video pts ");
  ASSERT_EQ(avc.size(), units.video.size());
  ASSERT_EQ(video_pts.size(), units.video.size());
  const std::vector<u64> payload = video_payloads();
  for (size_t i = 0; i < units.video.size(); ++i) {
    const VideoUnit& u = units.video[i];
    const bool last = i + 1 == units.video.size();
    const u64 end_packet = last ? units.packets : units.video[i + 1].packet;
    const u64 end_offset = last ? 0 : units.video[i + 1].offset;
    EXPECT_EQ(avc[i], std::to_string(u.packet) + ":" + std::to_string(u.offset) + " .. " +
                          std::to_string(end_packet) + ":" + std::to_string(end_offset) + " pts " +
                          std::to_string(u.pts))
        << i;
    u64 size = end_offset - u.offset;
    for (u64 p = u.packet; p < end_packet; ++p) size += payload[p];
    EXPECT_EQ(size, u.size) << i;
    EXPECT_EQ(video_pts[i], std::to_string(u.pts)) << i;
  }

  // Audio: every frame with its time, then empty units until the clock has run out.
  const std::vector<std::string> atrac = lines_after(*k.trace, "  atrac au pts ");
  const std::vector<std::string> audio_pts = lines_after(console, "audio pts ");
  ASSERT_GE(atrac.size(), units.audio.size());
  ASSERT_EQ(audio_pts.size(), atrac.size());
  for (size_t i = 0; i < atrac.size(); ++i) {
    const u64 pts = 90000 + i * 2048 * 90000 / 44100;
    const u64 size = i < units.audio.size() ? units.audio[i].size : 0;
    if (i < units.audio.size()) {
      EXPECT_EQ(pts, units.audio[i].pts) << i;
    }
    EXPECT_EQ(atrac[i], std::to_string(pts) + ": unit of " + std::to_string(size) + " bytes") << i;
    EXPECT_EQ(audio_pts[i], std::to_string(pts)) << i;
  }
  EXPECT_LE(atrac.size(), units.audio.size() + 5);

  EXPECT_EQ(lines_after(console, "packets put "), std::vector<std::string>{std::to_string(units.packets)});
  EXPECT_TRUE(lines_after(console, "video error").empty());
  EXPECT_TRUE(lines_after(console, "audio error").empty());
  EXPECT_EQ(console.back(), "destruct 0");
  EXPECT_TRUE(k.mpeg_ringbuffers.empty() && k.mpeg_contexts.empty());
}

TEST_F(MovieTest, AMovieCutShortEndsWithTheUnitsItHolds) {
  // The file ends inside the pack where the sixth video unit starts. The callback delivers whole packs
  // only, and the unit that starts last in them runs to the end of the last whole pack.
  const u64 keep = units.video[5].packet;  // packs 0 .. keep-1 arrive
  size_t n = 0;
  while (units.video[n].packet < keep) ++n;
  std::vector<u8> cut(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(2048 * (keep + 1) + 1000));
  const std::vector<std::string> console = split_lines(play(cut));
  const std::vector<std::string> avc = lines_after(*k.trace, "  avc au ");
  ASSERT_EQ(avc.size(), n);
  const VideoUnit& u = units.video[n - 1];
  EXPECT_EQ(avc.back(), std::to_string(u.packet) + ":" + std::to_string(u.offset) + " .. " +
                            std::to_string(keep) + ":0 pts " + std::to_string(u.pts));
  EXPECT_EQ(lines_after(console, "packets put "), std::vector<std::string>{std::to_string(keep)});
  EXPECT_EQ(console.back(), "destruct 0");
}

}  // namespace
}  // namespace tovrane
