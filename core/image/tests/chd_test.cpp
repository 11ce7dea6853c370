/*
 * Checks the CHD layer against images made by chdman and against synthetic images from build_chd:
 * header and map parsing, hunk decoding per codec, CD parity rebuild, track metadata, and the
 * errors damaged files raise. Helpers write bytes to a scratch file, open it through HostFile and
 * turn a thrown Error into its text, so each case compares one string. Tests that need chdman skip
 * when it is absent. Damage cases edit known offsets of a good image, such as the big-endian map
 * offset at bytes 40..47 and the first metadata offset at bytes 48..55.
 */
#include "core/image/chd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "base/error.h"
#include "core/image/image.h"
#include "core/tests/support/chd_fixtures.h"

namespace tovrane {
namespace {

using namespace chd_test;

chd::Chd open_chd(const fs::path& p) {
  return chd::Chd::open(std::make_unique<HostFile>(p.string()));
}

// Each call with the same name overwrites the file the last one wrote.
chd::Chd open_bytes(const std::vector<u8>& bytes, const std::string& name = "synth.chd") {
  const fs::path p = scratch_dir() / name;
  write_file(p, bytes);
  return open_chd(p);
}

// Returns the thrown text, or "opened" so that a successful open also compares as a plain string.
std::string open_error(const std::vector<u8>& bytes) {
  try {
    open_bytes(bytes);
  } catch (const Error& e) {
    return e.text();
  }
  return "opened";
}

// Reads hunk n into a buffer of the header's hunk size and returns the thrown text, or "read" when
// nothing was thrown.
std::string hunk_error(chd::Chd& c, u32 n) {
  std::vector<u8> hunk(c.header().hunk_bytes), scratch;
  try {
    c.read_hunk(n, hunk, scratch);
  } catch (const Error& e) {
    return e.text();
  }
  return "read";
}

std::vector<u8> zstd_compress(const std::vector<u8>& in) {
  // ZSTD_compressBound gives the worst-case size; the vector is then cut to the bytes
  // ZSTD_compress wrote at level 3.
  std::vector<u8> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// Counts of each decoded map kind.
std::array<u32, 8> kind_counts(const chd::Chd& c) {
  std::array<u32, 8> counts{};
  // Kinds of 7 and above share the last slot, so an unexpected kind cannot index past the array.
  for (u32 n = 0; n < c.header().hunk_count; ++n) ++counts[std::min<u8>(c.entry(n).kind, 7)];
  return counts;
}

TEST(ChdCrc16, MatchesTheCcittCheckValues) {
  struct Case {
    std::string input;
    u16 crc;
  } cases[] = {{"", 0xffff}, {"123456789", 0x29b1}, {"A", 0xb915}};
  for (const Case& c : cases) {
    EXPECT_EQ(chd::crc16({reinterpret_cast<const u8*>(c.input.data()), c.input.size()}), c.crc) << c.input;
  }
}

TEST(ChdMetadata, FindsTokenValues) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:600", "FRAMES", "600"},
      {"TRACK:1 TYPE:MODE1", "TYPE", "MODE1"},
      {"TRACK:1 FRAMES: TYPE:X", "FRAMES", ""},              // empty value
      {"FRAMESX:5 FRAMES:7", "FRAMES", "7"},                 // the key must be followed by ':'
      {"FRAMES TRACK:1", "FRAMES", std::nullopt},            // no ':' at all
      {"TYPE:A TYPE:B", "TYPE", "A"},                        // the first wins
      {"TRACK:1\u3000TYPE:MODE2_RAW", "TYPE", "MODE2_RAW"},  // ideographic space separates
      {"TRACK:1\u00a0TYPE:MODE1", "TRACK", "1"},             // no-break space is white space too
      {"\tTYPE:MODE1\n", "TYPE", "MODE1"},
      {"", "TYPE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chd::metadata_value(c.text, c.key), c.value);
  }
}

TEST(ChdMetadata, TextStopsAtTheFirstZeroAndReplacesBadUtf8) {
  const u8 value[] = {'T', 'Y', 'P', 'E', ':', 0xff, 0, 'x'};
  // The 'x' after the zero byte is dropped, and the lone 0xff becomes U+FFFD, whose UTF-8 form is
  // EF BF BD.
  EXPECT_EQ(chd::metadata_text(value), "TYPE:\xEF\xBF\xBD");
}

// Every hunk of every chdman image equals the disc it was made from, whatever the codec.
TEST(ChdImages, ChdmanImagesDecodeToTheSourceDisc) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const std::vector<u8> disc = make_disc();
  struct Case {
    std::string codecs;
    bool cd;
  } cases[] = {
      {"zlib", false},          {"lzma", false}, {"huff", false},
      {"flac", false},          {"none", false}, {"lzma,zlib,huff,flac", false},
      {"cdzl", true},           {"cdlz", true},  {"cdfl", true},
      {"cdlz,cdzl,cdfl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecs);
    const fs::path& p = c.cd ? cd_image(c.codecs) : dvd_image(c.codecs);
    ASSERT_FALSE(p.empty()) << "chdman failed";
    chd::Chd chd = open_chd(p);
    const chd::Header& h = chd.header();
    // CD units are whole frames (sector plus subchannel); DVD units are bare 2048-byte sectors.
    const u32 unit = c.cd ? chd::kCdFrameBytes : 2048;
    EXPECT_EQ(h.version, 5u);
    EXPECT_EQ(h.unit_bytes, unit);
    // CD tracks are padded to whole groups of four frames.
    EXPECT_EQ(h.logical_bytes, u64{c.cd ? (kDiscSectors + 3) / 4 * 4 : kDiscSectors} * unit);
    // Only the "none" image keeps an uncompressed map.
    EXPECT_EQ(chd.map_compressed(), c.codecs != "none");
    // Logical size rounded up to whole hunks: 10000 bytes in 4096-byte hunks give (10000 + 4095) /
    // 4096 = 3.
    ASSERT_EQ(h.hunk_count, (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes);
    if (chd.map_compressed()) {
      // The disc's repeated and incompressible blocks must show up as copies and stored hunks (CD hunks
      // always gain from their empty subchannel).
      auto kinds = kind_counts(chd);
      EXPECT_GT(kinds[chd::kMapSelf], 0u);
      if (!c.cd) {
        EXPECT_GT(kinds[chd::kMapStored], 0u);
      }
      // Kind 0 is the first codec slot, so at least one hunk must be compressed with it.
      EXPECT_GT(kinds[0], 0u);
    }
    // For example, 4096-byte hunks of 2048-byte sectors give 2 sectors a hunk.
    const u32 per_hunk = h.hunk_bytes / unit;
    std::vector<u8> hunk(h.hunk_bytes), scratch;
    for (u32 n = 0; n < h.hunk_count; ++n) {
      ASSERT_NO_THROW(chd.read_hunk(n, hunk, scratch)) << "hunk " << n;
      for (u32 k = 0; k < per_hunk; ++k) {
        const u32 sector = n * per_hunk + k;
        if (sector >= kDiscSectors) break;  // past the data: the tool leaves anything there
        // The track is MODE1, so the 2048 user bytes start each frame.
        const u8* got = &hunk[std::size_t{k} * unit];
        ASSERT_EQ(std::memcmp(got, &disc[std::size_t{sector} * 2048], 2048), 0) << "sector " << sector;
      }
    }
  }
}

TEST(ChdImages, CdImagesCarryTrackMetadata) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const fs::path& p = cd_image("cdzl");
  ASSERT_FALSE(p.empty());
  chd::Chd chd = open_chd(p);
  // A CD made from one ISO has exactly one metadata entry, its single track.
  auto entries = chd.metadata();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tag, chd::make_tag("CHT2"));
  const std::string text = chd::metadata_text(chd.read_metadata(entries[0]));
  EXPECT_EQ(chd::metadata_value(text, "TRACK"), "1");
  EXPECT_EQ(chd::metadata_value(text, "TYPE"), "MODE1");
  // FRAMES gives the unpadded count, even though logical_bytes is padded to a multiple of four
  // frames.
  EXPECT_EQ(chd::metadata_value(text, "FRAMES"), std::to_string(kDiscSectors));
}

// Raw Mode 1 frames with valid sync and parity: chdman drops those bytes and the reader must rebuild them.
TEST(ChdImages, RawCdFramesGetTheirParityBack) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  const u32 frames = 96;
  const std::vector<u8> disc = make_disc(frames);
  // Raw sectors without subchannel, written as a BIN described by a cue sheet.
  std::vector<u8> bin(std::size_t{frames} * chd::kCdSectorBytes);
  for (u32 f = 0; f < frames; ++f) {
    u8* s = &bin[std::size_t{f} * chd::kCdSectorBytes];
    // Frames start after the 150-frame pregap, and the header address is minutes, seconds and
    // frames in BCD at 75 frames a second: f = 0 gives LBA 150, which is 00:02:00, stored as bytes
    // 0x00, 0x02, 0x00; byte 15 is the mode.
    const u32 lba = f + 150;
    // Packs two decimal digits into nibbles: 42 becomes 0x42.
    auto bcd = [](u32 v) { return static_cast<u8>((v / 10) << 4 | (v % 10)); };
    s[12] = bcd(lba / 75 / 60), s[13] = bcd(lba / 75 % 60), s[14] = bcd(lba % 75), s[15] = 1;
    std::copy_n(&disc[std::size_t{f} * 2048], 2048, s + 16);
    for (int i = 0; i < 4; ++i) s[2064 + i] = static_cast<u8>(f * 7 + i);  // EDC: carried, not rebuilt
    // The frames every sixth one of are left with broken parity: those must come back unchanged too.
    chd::cd_regenerate_ecc(s);
    // Flipping a byte in the parity area after it was computed leaves frames 5, 11, 17 … with
    // parity that chdman must keep as stored.
    if (f % 6 == 5) s[0x8c8] ^= 0x55;
  }
  const fs::path bin_path = scratch_dir() / "raw.bin", cue = scratch_dir() / "raw.cue";
  write_file(bin_path, bin);
  const std::string cue_text = "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  write_file(cue, std::vector<u8>(cue_text.begin(), cue_text.end()));
  for (const char* codec : {"cdzl", "cdlz"}) {
    SCOPED_TRACE(codec);
    const fs::path out = scratch_dir() / (std::string("raw-") + codec + ".chd");
    // Paths are quoted for the shell that runs chdman.
    ASSERT_TRUE(chdman("createcd -i '" + cue.string() + "' -o '" + out.string() + "' -f -c " + codec));
    chd::Chd chd = open_chd(out);
    const std::string text = chd::metadata_text(chd.read_metadata(chd.metadata().at(0)));
    EXPECT_EQ(chd::metadata_value(text, "TYPE"), "MODE1_RAW");

    std::vector<u8> hunk(chd.header().hunk_bytes), scratch;
    const u32 per_hunk = chd.header().hunk_bytes / chd::kCdFrameBytes;
    u32 regenerated = 0;
    for (u32 n = 0; n < chd.header().hunk_count; ++n) {
      ASSERT_NO_THROW(chd.read_hunk(n, hunk, scratch));
      const chd::MapEntry e = chd.entry(n);
      // Only codec-compressed hunks (kinds 0..3) begin with flag bytes; stored and copied hunks
      // have none to read.
      if (e.kind < 4) {
        // The first bytes of a CD hunk flag the frames whose parity the tool found valid and dropped.
        std::vector<u8> flags((per_hunk + 7) / 8);
        ASSERT_TRUE(chd.read_at(e.offset, flags));
        for (u8 b : flags) regenerated += std::popcount(b);
      }
      // Frames past the 96 written are padding in the last hunk and are not compared.
      for (u32 k = 0; k < per_hunk && n * per_hunk + k < frames; ++k) {
        const u32 f = n * per_hunk + k;
        // Only the sector part is compared; the BIN carries no subchannel.
        ASSERT_EQ(std::memcmp(&hunk[std::size_t{k} * chd::kCdFrameBytes],
                              &bin[std::size_t{f} * chd::kCdSectorBytes], chd::kCdSectorBytes),
                  0)
            << "frame " << f;
      }
    }
    // 16 of the 96 frames keep broken parity, so at most 80 can be flagged; the bounds ask for
    // more than half but fewer than all.
    EXPECT_GT(regenerated, frames / 2);
    EXPECT_LT(regenerated, frames);
  }
}

// Codecs chdman does not offer here, checked against their reference compressors.
TEST(ChdCodecs, ZstdHunksDecode) {
  // A hunk of eight CD frames, the size make_decompressor is told to expect.
  const u32 hunk_bytes = 8 * chd::kCdFrameBytes;
  const std::vector<u8> plain = compressible(hunk_bytes, 13);

  auto zstd = chd::make_decompressor(chd::kCodecZstd, hunk_bytes);
  ASSERT_TRUE(zstd);
  std::vector<u8> out(hunk_bytes);
  ASSERT_TRUE(zstd->decompress(zstd_compress(plain), out));
  EXPECT_EQ(out, plain);

  // A CD hunk: flags (none set), the 16-bit length of the sector part, the sector part, the subcode part.
  std::vector<u8> sectors, subcode;
  for (u32 f = 0; f < 8; ++f) {
    const u8* frame = &plain[std::size_t{f} * chd::kCdFrameBytes];
    sectors.insert(sectors.end(), frame, frame + chd::kCdSectorBytes);
    subcode.insert(subcode.end(), frame + chd::kCdSectorBytes, frame + chd::kCdFrameBytes);
  }
  const std::vector<u8> a = zstd_compress(sectors), b = zstd_compress(subcode);
  // One flag byte covers the 8 frames; the sector part's length follows big-endian in bytes 1 and
  // 2.
  std::vector<u8> hunk = {0, static_cast<u8>(a.size() >> 8), static_cast<u8>(a.size())};
  hunk.insert(hunk.end(), a.begin(), a.end());
  hunk.insert(hunk.end(), b.begin(), b.end());
  auto cdzs = chd::make_decompressor(chd::kCodecCdZstd, hunk_bytes);
  ASSERT_TRUE(cdzs);
  // Zeroing out first means that a decoder leaving bytes unwritten cannot pass on the earlier
  // result.
  std::fill(out.begin(), out.end(), u8{0});
  ASSERT_TRUE(cdzs->decompress(hunk, out));
  EXPECT_EQ(out, plain);

  // A sector length beyond the hunk's bytes is damage.
  hunk[1] = 0xff;
  EXPECT_FALSE(cdzs->decompress(hunk, out));
}

TEST(ChdCodecs, UnknownTagsHaveNoDecompressor) {
  EXPECT_FALSE(chd::make_decompressor(chd::make_tag("avhu"), 4096));
  EXPECT_FALSE(chd::make_decompressor(0, 4096));
}

// Damage of every kind ends in an error, never a crash (the sanitizer build runs these too).
TEST(ChdDamage, DamagedHeadersAndMapsFailToOpen) {
  // The good image has two hunks: hunk 0 deflated, and hunk 1 a copy of hunk 0.
  SynthImage good;
  const std::vector<u8> plain = compressible(4096, 5);
  good.hunks.push_back({0, deflate_raw(plain), 0, {}, {}, plain});
  good.hunks.push_back({5, {}, 0, {}, {}, {}});
  // The unedited image opens, so each refusal below comes from its single edit.
  ASSERT_EQ(open_error(build_chd(good)), "opened");
  const std::vector<u8> base = build_chd(good);
  // The map offset is big-endian at header bytes 40..47.
  const u64 map_offset = [&] {
    u64 v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | base[40 + i];
    return v;
  }();

  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string error;
  };
  // with edits the written bytes in place, while synth edits the image description and rebuilds
  // it, so values that derive from it stay consistent.
  auto with = [&](auto edit) {
    std::vector<u8> b = base;
    edit(b);
    return b;
  };
  auto synth = [&](auto edit) {
    SynthImage s = good;
    edit(s);
    return build_chd(s);
  };
  // Single bytes reach big-endian header words: byte 15 is the low byte of the version and byte 11
  // that of the header length. Flipping 0x40 in byte 43 moves the map offset by 2^38 bytes. A
  // 4096-byte hunk with logical size 4096 << 32 needs 2^32 hunks, one past a u32. Map edits land
  // at fixed offsets past map_offset: +0 the length, +10 the checksum, +12 a bit width, +16 the
  // tree, and the low nibble of +17 set to kind 14.
  const Case cases[] = {
      {"empty", {}, "file too short for a header"},
      {"only a magic", std::vector<u8>(base.begin(), base.begin() + 8), "file too short for a header"},
      {"bad magic", with([](auto& b) { b[0] = 'X'; }), "not a CHD image"},
      {"version 6", with([](auto& b) { b[15] = 6; }), "unsupported version 6"},
      {"version 4", with([](auto& b) { b[15] = 4, b[11] = 108; }), "version 4 images are not supported"},
      {"length of version 4", with([](auto& b) { b[11] = 108; }),
       "header length 108 does not match version 5"},
      {"truncated header", std::vector<u8>(base.begin(), base.begin() + 100), "file too short for a header"},
      {"hunk size 0", synth([](auto& s) { s.hunk_bytes = 0; }), "hunk size is 0"},
      {"hunk of 2 MiB", synth([](auto& s) { s.hunk_bytes = 2 << 20; }), "hunk of 2097152 bytes is too large"},
      {"2^32 hunks", synth([](auto& s) { s.logical_bytes = u64{4096} << 32; }),
       "4294967296 hunks are too many"},
      {"unknown codec", synth([](auto& s) { s.codecs[1] = chd::make_tag("avhu"); }),
       "unsupported codec 'avhu'"},
      {"truncated map", std::vector<u8>(base.begin(), base.begin() + map_offset + 18), "truncated hunk map"},
      {"map beyond the file", with([](auto& b) { b[43] ^= 0x40; }), "truncated hunk map"},
      {"map length beyond the file", with([&](auto& b) { b[map_offset] = 0x7f; }), "truncated hunk map"},
      {"map bits", with([&](auto& b) { b[map_offset + 12] = 40; }), "bad hunk map header"},
      {"map checksum", with([&](auto& b) { b[map_offset + 10] ^= 1; }), "hunk map checksum mismatch"},
      {"map tree", with([&](auto& b) { b[map_offset + 16] = 0xf0; }), "bad hunk map tree"},
      {"map kind 14", with([&](auto& b) { b[map_offset + 17] = (b[map_offset + 17] & 0xf0) | 0x0e; }),
       "bad hunk map entry 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chd errors carry no file path; the expected texts are bare.
    EXPECT_EQ(open_error(c.bytes), c.error);
  }
}

TEST(ChdDamage, DamagedHunksFailToRead) {
  const std::vector<u8> plain = compressible(4096, 9), other = compressible(4096, 11);
  const std::vector<u8> packed = deflate_raw(plain);
  SynthImage img;
  img.hunks = {
      {0, packed, 0, {}, {}, plain},                                               // 0: fine
      {0, packed, 0, {}, u16(chd::crc16(plain) ^ 1), plain},                       // 1: checksum mismatch
      {0, std::vector<u8>(packed.begin(), packed.begin() + 9), 0, {}, {}, plain},  // 2: cut short
      {5, {}, 4, {}, {}, {}},                                                      // 3: copy of a later hunk
      {5, {}, 4, {}, {}, {}},                                                      // 4: copy of itself
      {5, {}, 0, {}, {}, {}},                                                      // 5: copy of hunk 0
      {6, {}, 0, {}, {}, {}},                                                      // 6: parent reference
      {4, other, 0, {}, {}, other},                                                // 7: stored
      {1, packed, 0, {}, {}, plain},                                               // 8: codec slot 1 is empty
      // Recorded lengths place the later hunks, so the damaged lengths come last.
      {4, std::vector<u8>(100), 0, {}, {}, other},  // 9: stored, the file ends inside it
      {0, packed, 0, 0xffffff, {}, plain},          // 10: 24-bit length far beyond the hunk
  };
  chd::Chd chd = open_bytes(build_chd(img));
  // One text per hunk index. A copy must name an earlier hunk: 3→4 and 4→4 are refused, 5→0 reads.
  const std::string expected[] = {
      "read",
      "hunk 1: checksum mismatch",
      "hunk 2: decompression failed",
      "hunk 3: bad copy of hunk 4",
      "hunk 4: bad copy of hunk 4",
      "read",
      "hunk 6: needs the parent image",
      "read",
      "hunk 8: no codec 1",
      "hunk 9: read failed",
      "hunk 10: bad length 16777215",
  };
  for (u32 n = 0; n < std::size(expected); ++n) EXPECT_EQ(hunk_error(chd, n), expected[n]) << "hunk " << n;
  // Index 11 is past the 11 hunks the map holds.
  EXPECT_EQ(hunk_error(chd, 11), "hunk 11: beyond the map");
  std::vector<u8> hunk(4096), scratch;
  // A copy of hunk 0 yields hunk 0's plain bytes.
  chd.read_hunk(5, hunk, scratch);
  EXPECT_EQ(hunk, plain);
}

TEST(ChdDamage, MetadataChainsEndOrFail) {
  SynthImage img;
  const std::vector<u8> plain(4096);
  img.hunks.push_back({4, plain, 0, {}, {}, plain});
  // Two entries chained in this order; metadata() must return both, CHTR second.
  img.metadata = {{chd::make_tag("CHT2"), "TRACK:1 TYPE:MODE1 FRAMES:2"}, {chd::make_tag("CHTR"), "TRACK:2"}};
  std::vector<u8> bytes = build_chd(img);
  {
    chd::Chd chd = open_bytes(bytes);
    auto list = chd.metadata();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].tag, chd::make_tag("CHTR"));
    EXPECT_EQ(chd::metadata_text(chd.read_metadata(list[0])), "TRACK:1 TYPE:MODE1 FRAMES:2");
  }
  // The first metadata offset is big-endian at header bytes 48..55.
  u64 first = 0;
  for (int i = 0; i < 8; ++i) first = first << 8 | bytes[48 + i];
  // An entry's next link is the 8 bytes at +8, so "loop" points the first entry at itself; byte +5
  // lies in its length, and 0x7f there makes it reach past the file.
  struct Case {
    const char* name;
    std::function<void(std::vector<u8>&)> edit;
    std::string error;
  } cases[] = {
      {"loop", [&](auto& b) { put_be(b, first + 8, first, 8); }, "metadata chain loops"},
      {"link beyond the file", [&](auto& b) { put_be(b, first + 8, b.size() - 4, 8); }, "truncated metadata"},
      {"length beyond the file", [&](auto& b) { b[first + 5] = 0x7f; }, "truncated metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> b = bytes;
    c.edit(b);
    // Opening succeeds: the chain is walked only when metadata() is called.
    chd::Chd chd = open_bytes(b);
    try {
      chd.metadata();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
}

// chdman images cut short or with a flipped byte inside the map or inside hunks.
TEST(ChdDamage, DamagedChdmanImagesGiveErrors) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  for (const std::string codecs : {"zlib", "lzma", "huff", "flac", "cdlz", "cdfl"}) {
    SCOPED_TRACE(codecs);
    const fs::path& p = codecs.starts_with("cd") ? cd_image(codecs) : dvd_image(codecs);
    ASSERT_FALSE(p.empty());
    const std::vector<u8> good = read_file(p);
    chd::Chd ref = open_chd(p);
    const u64 map_offset = ref.header().map_offset;
    const u32 hunk_bytes = ref.header().hunk_bytes;

    // Truncation anywhere: the header, the map at the end, or the hunks before it.
    for (std::size_t cut :
         {std::size_t{50}, std::size_t{124}, std::size_t(map_offset + 20), good.size() - 1}) {
      SCOPED_TRACE(cut);
      // Only a refusal is required; which error it is depends on where the cut falls.
      EXPECT_NE(open_error(std::vector<u8>(good.begin(), good.begin() + cut)), "opened");
    }
    // A flipped byte in the compressed map.
    std::vector<u8> bad_map = good;
    // Past the map's fixed fields, inside its compressed entries.
    bad_map[map_offset + 24] ^= 0x10;
    EXPECT_NE(open_error(bad_map), "opened");

    // A flipped byte in the middle of each compressed hunk: that hunk alone fails.
    std::vector<u8> bad = good;
    std::vector<u32> damaged;
    for (u32 n = 0; n < ref.header().hunk_count; ++n) {
      const chd::MapEntry e = ref.entry(n);
      // Only codec-compressed hunks (kinds 0..3) are damaged.
      if (e.kind >= 4) continue;
      // The flipped byte sits halfway through the hunk's recorded span.
      bad[e.offset + e.length / 2] ^= 0x5a;
      damaged.push_back(n);
    }
    ASSERT_FALSE(damaged.empty());
    // Damage is reported, or it did not change the hunk (a flip among bits the decoder never looks at).
    chd::Chd chd = open_bytes(bad, "bad-hunks.chd");
    std::vector<u8> hunk(hunk_bytes), want(hunk_bytes), scratch;
    u32 failed = 0;
    for (u32 n : damaged) {
      SCOPED_TRACE(n);
      // The expected bytes come from ref, which still reads the unchanged file at p.
      ref.read_hunk(n, want, scratch);
      try {
        chd.read_hunk(n, hunk, scratch);
        EXPECT_EQ(hunk, want);
      } catch (const Error&) {
        ++failed;
      }
    }
    // At least half the damaged hunks must fail; the others must decode to their original bytes.
    EXPECT_GT(failed, damaged.size() / 2);
  }
}

}  // namespace
}  // namespace tovrane
