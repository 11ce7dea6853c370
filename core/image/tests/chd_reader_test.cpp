#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/error.h"
#include "core/image/chd.h"
#include "core/image/image.h"
#include "core/tests/support/chd_fixtures.h"

namespace tovrane {
namespace {

using namespace chd_test;
using fixture::open_error;

std::unique_ptr<ChdReader> open_reader(const fs::path& p) {
  return ChdReader::open(std::make_unique<HostFile>(p.string()));
}

fs::path save(const std::vector<u8>& bytes, const std::string& name) {
  const fs::path p = scratch_dir() / name;
  write_file(p, bytes);
  return p;
}

// A CD image of `frames` frames, 8 to a zlib hunk, whose frame f holds bytes that name f and their offset.
SynthImage cd_image_of(u32 frames, std::vector<std::pair<u32, std::string>> metadata) {
  SynthImage img;
  img.hunk_bytes = 8 * chd::kCdFrameBytes;
  img.unit_bytes = chd::kCdFrameBytes;
  img.logical_bytes = u64{frames} * chd::kCdFrameBytes;
  img.metadata = std::move(metadata);
  for (u32 h = 0; h < (frames + 7) / 8; ++h) {
    std::vector<u8> plain(img.hunk_bytes);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const u32 f = h * 8 + static_cast<u32>(i / chd::kCdFrameBytes), at = i % chd::kCdFrameBytes;
      plain[i] = static_cast<u8>(at % 2 ? f : f >> 8 ^ at / 2);
    }
    img.hunks.push_back({0, deflate_raw(plain), 0, {}, {}, plain});
  }
  return img;
}

u32 cht2() {
  return chd::make_tag("CHT2");
}

TEST(ChdOpen, RefusalsCarryThePathAndACHDText) {
  SynthImage dvd;
  const std::vector<u8> zero(4096);
  dvd.hunks.push_back({4, zero, 0, {}, {}, zero});
  auto with = [&](auto edit) {
    SynthImage s = dvd;
    edit(s);
    return build_chd(s);
  };
  auto cd = [&](std::string track) { return build_chd(cd_image_of(8, {{cht2(), std::move(track)}})); };
  std::vector<u8> looping = cd("TRACK:1 TYPE:MODE1 FRAMES:8");
  u64 first = 0;
  for (int i = 0; i < 8; ++i) first = first << 8 | looping[48 + i];
  put_be(looping, first + 8, first, 8);

  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string text;
  } cases[] = {
      {"magic alone", std::vector<u8>{'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'},
       "CHD: file too short for a header"},
      {"unit 0", with([](auto& s) { s.unit_bytes = 0; }),
       "CHD: unit 0 bytes does not divide the hunk (4096)"},
      {"unit 3000", with([](auto& s) { s.unit_bytes = 3000; }),
       "CHD: unit 3000 bytes does not divide the hunk (4096)"},
      {"unit 2352", with([](auto& s) { s.unit_bytes = 2352, s.hunk_bytes = 8 * 2352; }),
       "CHD: unit of 2352 bytes is neither a DVD sector nor a CD frame"},
      {"audio track", cd("TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:8"),
       "CHD: track 1 is Some(\"AUDIO\"), not a data track"},
      {"no type", cd("TRACK:1 FRAMES:8"), "CHD: track 1 is None, not a data track"},
      {"lower-case type", cd("TRACK:1 TYPE:mode1 FRAMES:8"),
       "CHD: track 1 is Some(\"mode1\"), not a data track"},
      {"quoted type", cd("TRACK:1 TYPE:A\"B\\ FRAMES:8"),
       "CHD: track 1 is Some(\"A\\\"B\\\\\"), not a data track"},
      {"no frames", cd("TRACK:1 TYPE:MODE1"), "CHD: TRACK:1 TYPE:MODE1"},
      {"frames not a number", cd("TRACK:1 TYPE:MODE1 FRAMES:8x"), "CHD: TRACK:1 TYPE:MODE1 FRAMES:8x"},
      {"frames beyond 32 bits", cd("TRACK:1 TYPE:MODE1 FRAMES:4294967296"),
       "CHD: TRACK:1 TYPE:MODE1 FRAMES:4294967296"},
      {"negative frames", cd("TRACK:1 TYPE:MODE1 FRAMES:-1"), "CHD: TRACK:1 TYPE:MODE1 FRAMES:-1"},
      {"track 01", cd("TRACK:01 TYPE:MODE1 FRAMES:8"), "CHD: no track 1 metadata"},
      {"track 2 only", cd("TRACK:2 TYPE:MODE1 FRAMES:8"), "CHD: no track 1 metadata"},
      {"other tag", build_chd(cd_image_of(8, {{chd::make_tag("CHCD"), "TRACK:1 TYPE:MODE1 FRAMES:8"}})),
       "CHD: no track 1 metadata"},
      {"metadata loop", looping, "CHD: metadata chain loops"},
      {"truncated map", std::vector<u8>(looping.begin(), looping.end() - 120), "CHD: truncated hunk map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = save(c.bytes, "refused.chd");
    EXPECT_EQ(open_error(p.string()), p.string() + ": " + c.text);
  }
}

// Track 1's type puts the 2048 user bytes at an offset in each frame; FRAMES gives the sector count.
TEST(ChdOpen, TrackTypesPlaceTheSectorData) {
  struct Case {
    std::vector<std::pair<u32, std::string>> metadata;
    u64 offset;
    u32 sectors;
  } cases[] = {
      {{{cht2(), "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:1000"}}, 0, 1000},
      {{{cht2(), "TRACK:1 TYPE:MODE2_FORM1 SUBTYPE:NONE FRAMES:1000"}}, 0, 1000},
      {{{cht2(), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000"}}, 16, 1000},
      {{{cht2(), "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1000"}}, 24, 1000},
      // The old tag counts too, other tracks are passed over, and of two track-1 entries the last wins.
      {{{chd::make_tag("CHTR"), "TRACK:1 TYPE:MODE1_RAW FRAMES:+999"},
        {cht2(), "TRACK:2 TYPE:AUDIO FRAMES:1"}},
       16,
       999},
      {{{cht2(), "TRACK:1 TYPE:AUDIO FRAMES:1"}, {cht2(), "TYPE:MODE2_RAW\tFRAMES:1000\nTRACK:1"}}, 24, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata.back().second);
    SynthImage img = cd_image_of(1000, c.metadata);
    auto reader = open_reader(save(build_chd(img), "track.chd"));
    EXPECT_EQ(reader->sector_count(), c.sectors);
    EXPECT_EQ(reader->data_offset(), c.offset);
    EXPECT_EQ(reader->units_per_hunk(), 8u);
    std::array<u8, 2048> got;
    // Sector 17 is frame 1 of hunk 2.
    for (u32 n : {0u, 17u, 998u}) {
      ASSERT_TRUE(reader->read_sector(n, got)) << n;
      const std::vector<u8>& hunk = img.hunks[n / 8].plain;
      EXPECT_EQ(std::memcmp(got.data(), &hunk[(n % 8) * chd::kCdFrameBytes + c.offset], 2048), 0) << n;
    }
    EXPECT_FALSE(reader->read_sector(c.sectors, got));
  }
}

// The disc's bytes through a reader: sequentially with or without a hint, and on one processor or several.
void expect_disc(ChdReader& reader, const std::vector<u8>& iso, bool hinted) {
  ASSERT_EQ(reader.sector_count(), iso.size() / 2048);
  if (hinted) reader.prefetch(0, reader.sector_count());
  std::array<u8, 2048> got;
  for (u32 n = 0; n < reader.sector_count(); ++n) {
    ASSERT_TRUE(reader.read_sector(n, got)) << "sector " << n;
    ASSERT_EQ(std::memcmp(got.data(), &iso[std::size_t{n} * 2048], 2048), 0) << "sector " << n;
  }
}

TEST(ChdReading, EverySectorOfChdmanImagesEqualsTheIso) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const std::vector<u8> iso = make_disc();
  for (const std::string codecs : {"zlib", "lzma", "huff", "flac", "none", "lzma,zlib,huff,flac", "cdzl",
                                   "cdlz", "cdfl", "cdlz,cdzl,cdfl"}) {
    SCOPED_TRACE(codecs);
    const fs::path& p = codecs.starts_with("cd") ? cd_image(codecs) : dvd_image(codecs);
    ASSERT_FALSE(p.empty()) << "chdman failed";
    for (auto [hinted, processors] : {std::pair{false, 4u}, {true, 1u}, {true, 4u}}) {
      SCOPED_TRACE(testing::Message() << "hinted " << hinted << ", processors " << processors);
      Disc disc = image::open(p.string());
      auto& reader = dynamic_cast<ChdReader&>(*disc.reader);
      reader.set_processors(processors);
      expect_disc(reader, iso, hinted);
      EXPECT_EQ(reader.pool_workers(), hinted && processors > 1 ? processors - 1 : 0);
    }
  }
}

TEST(ChdReading, GameFilesReadAlikeFromIsoAndChd) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  for (const std::string codecs : {"lzma", "cdlz"}) {
    SCOPED_TRACE(codecs);
    Disc chd = image::open((codecs.starts_with("cd") ? cd_image(codecs) : dvd_image(codecs)).string());
    Disc iso = image::open((scratch_dir() / "disc.iso").string());  // written with the first image
    for (const char* path :
         {"PSP_GAME/PARAM.SFO", "PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/USRDIR/BIG.DAT", "UMD_DATA.BIN"}) {
      auto want = iso.read_file(path);
      ASSERT_TRUE(want) << path;
      EXPECT_EQ(chd.read_file(path), want) << path;
    }
  }
}

// Hints, and the windows they build as reads move along, on the DVD image's 302 hunks of 2 sectors.
TEST(ChdReading, HintsBuildWindowsAheadOfTheReads) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const fs::path& p = dvd_image("zlib");
  ASSERT_FALSE(p.empty());
  using Hint = std::optional<std::pair<u32, u32>>;
  struct HintCase {
    u32 first, count;
    Hint hint;
  } hints[] = {
      {20, 0, std::nullopt},         // nothing to read
      {603, 8, std::nullopt},        // starts past the end
      {20, 6, std::nullopt},         // hunks 10..12: three
      {20, 8, Hint{{10, 13}}},       // four
      {21, 6, Hint{{10, 13}}},       // sectors 21..26 touch hunks 10..13
      {596, 100, Hint{{298, 301}}},  // clamped to the last sector
  };
  auto reader = open_reader(p);
  for (const HintCase& c : hints) {
    reader->prefetch(c.first, c.count);
    EXPECT_EQ(reader->hint(), c.hint) << c.first << " " << c.count;
  }

  const std::vector<u8> iso = make_disc();
  struct Step {
    u32 sector;  // read in order
    u32 window_first, window_len;
  };
  struct RunCase {
    const char* name;
    u32 first, count;
    std::vector<Step> steps;
  } runs[] = {
      // Hunks 10..140: one window of 128, then the last three hunks one at a time.
      {"10..140", 20, 262, {{20, 10, 128}, {275, 10, 128}, {276, 10, 128}, {281, 10, 128}}},
      // Hunks 10..300: windows 10..137, 138..265 and 266..300.
      {"10..300",
       20,
       582,
       {{20, 10, 128}, {275, 10, 128}, {276, 138, 128}, {531, 138, 128}, {532, 266, 35}, {601, 266, 35}}},
  };
  for (const RunCase& c : runs) {
    SCOPED_TRACE(c.name);
    auto r = open_reader(p);
    r->prefetch(c.first, c.count);
    std::array<u8, 2048> got;
    u32 next = c.first;
    for (const Step& s : c.steps) {
      for (; next <= s.sector; ++next) {
        ASSERT_TRUE(r->read_sector(next, got));
        ASSERT_EQ(std::memcmp(got.data(), &iso[std::size_t{next} * 2048], 2048), 0) << next;
      }
      EXPECT_EQ(r->window_first(), s.window_first) << s.sector;
      EXPECT_EQ(r->window_len(), s.window_len) << s.sector;
    }
  }
}

// A window with a damaged hunk is dropped; the serial path then fails that hunk's sectors alone.
TEST(ChdReading, DamagedHunksInAWindowFailOnlyTheirSectors) {
  SynthImage img;
  img.codecs = {chd::kCodecZlib, chd::kCodecZstd, 0, 0};
  std::vector<std::vector<u8>> plain;
  for (u32 h = 0; h < 16; ++h) plain.push_back(compressible(4096, h + 1));
  plain[3] = plain[0];
  for (u32 h = 0; h < 16; ++h) img.hunks.push_back({0, deflate_raw(plain[h]), 0, {}, {}, plain[h]});
  img.hunks[3] = {5, {}, 0, {}, {}, {}};              // a copy of hunk 0: left to the serial path
  img.hunks[6] = {4, plain[6], 0, {}, {}, plain[6]};  // stored
  auto cut = img.hunks[10].data;
  cut.resize(cut.size() / 2);

  struct Case {
    const char* name;
    std::optional<u32> bad;
    std::function<void(SynthImage&)> edit;
  } cases[] = {
      {"intact", std::nullopt, [](SynthImage&) {}},
      {"cut short", 10, [&](SynthImage& s) { s.hunks[10].data = cut; }},
      // Decodes without complaint, but to other bytes than were stored: only the checksum tells.
      {"checksum", 12, [&](SynthImage& s) { s.hunks[12].plain = plain[13]; }},
      {"wrong codec", 9, [&](SynthImage& s) { s.hunks[9].kind = 1; }},  // zstd slot given deflate bytes
  };
  for (const Case& c : cases) {
    for (unsigned processors : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", processors " << processors);
      SynthImage s = img;
      c.edit(s);
      auto reader = open_reader(save(build_chd(s), "window.chd"));
      reader->set_processors(processors);
      reader->prefetch(0, 32);
      std::array<u8, 2048> got;
      for (u32 n = 0; n < 32; ++n) {
        const u32 h = n / 2;
        if (c.bad == h) {
          EXPECT_FALSE(reader->read_sector(n, got)) << n;
          continue;
        }
        ASSERT_TRUE(reader->read_sector(n, got)) << n;
        EXPECT_EQ(std::memcmp(got.data(), &plain[h][(n % 2) * 2048], 2048), 0) << n;
        if (n == 0) {
          EXPECT_EQ(reader->window_len(), c.bad ? 0u : 16u);
        }
      }
    }
  }
}

// Runs of copies of one hunk (a disc's blank stretches) decode that hunk once: the reader keeps it, in
// sector reads and in read-ahead windows. Damaging the source on disk after its decode shows whether it is
// decoded again.
TEST(ChdReading, CopiesOfAHunkDecodeItOnce) {
  SynthImage img;
  const std::vector<u8> a = compressible(4096, 1), b = compressible(4096, 2);
  img.hunks.push_back({0, deflate_raw(a), 0, {}, {}, a});
  img.hunks.push_back({0, deflate_raw(b), 0, {}, {}, b});
  for (u32 h = 2; h < 40; ++h) img.hunks.push_back({5, {}, 0, {}, {}, {}});
  const std::vector<u8> intact = build_chd(img);
  std::vector<u8> damaged = intact;
  damaged[124 + 8] ^= 0xFF;  // inside hunk 0's deflate stream, which starts after the header
  std::array<u8, 2048> got;
  auto sector_is = [&](ChdReader& r, u32 n, const std::vector<u8>& want) {
    return r.read_sector(n, got) && std::memcmp(got.data(), &want[(n % 2) * 2048], 2048) == 0;
  };

  {
    SCOPED_TRACE("sector reads");
    const fs::path p = save(intact, "copies.chd");
    auto r = open_reader(p);
    ASSERT_TRUE(sector_is(*r, 0, a));
    write_file(p, damaged);
    for (u32 n = 4; n < 80; ++n) EXPECT_TRUE(sector_is(*r, n, a)) << n;
    // Once another hunk is kept, a copy of hunk 0 decodes it again, and now meets the damage.
    ASSERT_TRUE(sector_is(*r, 2, b));
    EXPECT_FALSE(r->read_sector(4, got));
  }
  for (unsigned processors : {1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "window, processors " << processors);
    const fs::path p = save(intact, "copies.chd");
    auto r = open_reader(p);
    r->set_processors(processors);
    r->prefetch(4, 76);
    ASSERT_TRUE(sector_is(*r, 4, a));
    EXPECT_EQ(r->window_len(), 38u);
    write_file(p, damaged);
    for (u32 n = 5; n < 80; ++n) EXPECT_TRUE(sector_is(*r, n, a)) << n;
    // The source decoded for the window is the kept hunk.
    EXPECT_TRUE(sector_is(*r, 1, a));
  }
}

}  // namespace
}  // namespace tovrane
