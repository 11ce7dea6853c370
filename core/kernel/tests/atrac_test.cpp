// sceAtrac3plus through its rows: the slot table, the RIFF/WAVE header walk, the decode flow with its
// frame cache, warm-up and loops, ring-buffer streaming, and slots whose sizes are zero.
//
// The synthetic frames start with a byte whose top bit is set and whose top six bits are not 101000, which
// both decoders refuse: every decoder call on a loaded frame then adds one to `error_count`, so the count
// tells exactly which frames reached the decoder, with the placeholder decoders and the real ones alike.

#include "core/kernel/media/atrac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/kernel/errors.h"
#include "core/state/archive.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

using namespace atrac;

constexpr u32 FILE_ADDR = 0x08A00000;
constexpr u32 RING_ADDR = 0x08B00000;
constexpr u32 OUT_ADDR = 0x08C00000;
constexpr u32 WORDS = 0x08D00000;  // output words: count, end flag, remaining frames, ...

void put32(std::vector<u8>& v, u32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
}
void put16(std::vector<u8>& v, u32 x) {
  v.push_back(static_cast<u8>(x));
  v.push_back(static_cast<u8>(x >> 8));
}

struct Chunk {
  std::string id;
  std::vector<u8> payload;
  std::optional<u32> size;  ///< the size word when it lies about the payload
};

/// "RIFF", the size (file length - 8 unless given), "WAVE", then the chunks, odd ones padded.
std::vector<u8> riff(const std::vector<Chunk>& chunks, std::optional<u32> riff_size = {}) {
  std::vector<u8> body;
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    put32(body, c.size.value_or(static_cast<u32>(c.payload.size())));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (c.payload.size() % 2) body.push_back(0);
  }
  std::vector<u8> f = {'R', 'I', 'F', 'F'};
  put32(f, riff_size.value_or(static_cast<u32>(body.size() + 4)));
  f.insert(f.end(), {'W', 'A', 'V', 'E'});
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

/// A "fmt " payload of `size` bytes (at least 14).
Chunk fmt(u32 tag, u32 channels, u32 block_align, u32 size = 32, u32 joint = 0) {
  std::vector<u8> p;
  put16(p, tag);
  put16(p, channels);
  put32(p, 44100);
  put32(p, 0);
  put16(p, block_align);
  p.resize(size, 0);
  if (size >= 26) {
    p[24] = static_cast<u8>(joint);
    p[25] = static_cast<u8>(joint >> 8);
  }
  return {"fmt ", p, {}};
}

Chunk words_chunk(const std::string& id, std::initializer_list<u32> words) {
  std::vector<u8> p;
  for (u32 w : words) put32(p, w);
  return {id, p, {}};
}

/// A sampler chunk of `size` bytes with one loop.
Chunk smpl(u32 start, u32 end, u32 count = 1, u32 size = 60) {
  std::vector<u8> p(size, 0);
  const auto at = [&](u32 off, u32 w) {
    if (off + 4 <= size) std::memcpy(&p[off], &w, 4);
  };
  at(28, count);
  at(44, start);
  at(48, end);
  return {"smpl", p, {}};
}

/// Frame i: every byte 0x80 | (i mod 32), refused by both decoders.
std::vector<u8> frames(u32 count, u32 block_align) {
  std::vector<u8> d;
  for (u32 i = 0; i < count; ++i) d.insert(d.end(), block_align, static_cast<u8>(0x80 | (i % 32)));
  return d;
}

Chunk data(u32 count, u32 block_align) {
  return {"data", frames(count, block_align), {}};
}

class Atrac3plusTest : public test::HleTest {
 protected:
  void put_file(u32 addr, const std::vector<u8>& bytes) { mem.write_bytes(addr, bytes); }

  Atrac& slot(u32 id) { return *k.atrac_slots.at(id); }

  /// Sets up `file` whole at FILE_ADDR; its id.
  u32 set_whole(const std::vector<u8>& file) {
    put_file(FILE_ADDR, file);
    const u32 id = call("sceAtracSetDataAndGetID", {FILE_ADDR, static_cast<u32>(file.size())});
    EXPECT_LT(id, MAX_SLOTS) << std::hex << id;
    return id;
  }

  /// Sets up `file` through a ring of `ring` bytes at RING_ADDR, its first `ring` bytes loaded.
  u32 set_stream(const std::vector<u8>& file, u32 ring) {
    file_ = file;
    mem.write_bytes(RING_ADDR, std::span(file.data(), std::min<size_t>(ring, file.size())));
    const u32 loaded = std::min<u32>(ring, static_cast<u32>(file.size()));
    const u32 id = call("sceAtracSetHalfwayBufferAndGetID", {RING_ADDR, loaded, ring});
    EXPECT_LT(id, MAX_SLOTS) << std::hex << id;
    return id;
  }

  /// Loads what the slot asks for, as a game does, until it asks for nothing.
  void top_up(u32 id) {
    for (int guard = 0; guard < 16; ++guard) {
      ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, WORDS, WORDS + 4, WORDS + 8}), 0u);
      const u32 at = mem.read_u32(WORDS), bytes = mem.read_u32(WORDS + 4), from = mem.read_u32(WORDS + 8);
      if (bytes == 0) return;
      ASSERT_LE(u64{from} + bytes, file_.size());
      mem.write_bytes(at, std::span(file_.data() + from, bytes));
      ASSERT_EQ(call("sceAtracAddStreamData", {id, bytes}), 0u);
    }
    FAIL() << "the ring never filled";
  }

  struct Decoded {
    u32 result, count, end, remain;
  };
  /// One decode call into OUT_ADDR (or `out`).
  Decoded decode(u32 id, u32 out = OUT_ADDR) {
    for (u32 i = 0; i < 3; ++i) mem.write_u32(WORDS + 16 + 4 * i, 0xDEAD);
    const u32 r = call("sceAtracDecodeData", {id, out, WORDS + 16, WORDS + 20, WORDS + 24});
    return {r, mem.read_u32(WORDS + 16), mem.read_u32(WORDS + 20), mem.read_u32(WORDS + 24)};
  }

  u32 word_out(const char* name, u32 id) {
    mem.write_u32(WORDS + 32, 0xDEAD);
    EXPECT_EQ(call(name, {id, WORDS + 32}), 0u) << name;
    return mem.read_u32(WORDS + 32);
  }

  std::vector<u8> file_;
};

/// An ATRAC3plus stereo stream of `count` frames of 64 bytes; the header is 96 bytes long.
std::vector<u8> plus_stream(u32 count, std::optional<std::pair<u32, u32>> loop = {}, u32 fact_first = 0) {
  std::vector<Chunk> c = {fmt(0xFFFE, 2, 64), words_chunk("fact", {count * 2048 - fact_first, fact_first})};
  if (loop) c.push_back(smpl(loop->first, loop->second));
  c.push_back(data(count, 64));
  return riff(c);
}

constexpr u32 PLUS_DATA = 12 + 40 + 16 + 8;  // after "fmt " (32) and "fact" (8)

TEST_F(Atrac3plusTest, SlotTableGrowsToSixAndReusesTheLowestFreeId) {
  EXPECT_EQ(call("sceAtracGetAtracID", {0x1002}), ERR_ATRAC_BAD_CODEC);
  EXPECT_TRUE(k.atrac_slots.empty());
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(call("sceAtracGetAtracID", {i % 2 ? 0x1001u : 0x1000u}), i);
  EXPECT_EQ(k.atrac_slots.size(), 6u);
  EXPECT_EQ(slot(1).codec, CODEC_AT3);
  EXPECT_EQ(call("sceAtracGetAtracID", {0x1000}), ERR_ATRAC_NO_FREE_SLOT);
  EXPECT_EQ(call("sceAtracSetDataAndGetID", {FILE_ADDR, 4096}), ERR_ATRAC_NO_FREE_SLOT);
  EXPECT_EQ(call("sceAtracReleaseAtracID", {2}), 0u);
  EXPECT_EQ(call("sceAtracReleaseAtracID", {2}), ERR_ATRAC_BAD_ID);
  EXPECT_EQ(call("sceAtracReleaseAtracID", {6}), ERR_ATRAC_BAD_ID);
  EXPECT_EQ(call("sceAtracReleaseAtracID", {0xFFFFFFFF}), ERR_ATRAC_BAD_ID);
  EXPECT_EQ(call("sceAtracGetAtracID", {0x1000}), 2u);
  EXPECT_EQ(k.atrac_slots.size(), 6u);
}

TEST_F(Atrac3plusTest, RowsRefuseMissingSlotsAndMissingData) {
  const char* rows[] = {"sceAtracDecodeData",        "sceAtracGetRemainFrame",
                        "sceAtracGetStreamDataInfo", "sceAtracAddStreamData",
                        "sceAtracGetBitrate",        "sceAtracGetChannel",
                        "sceAtracGetOutputChannel",  "sceAtracSetLoopNum",
                        "sceAtracGetLoopStatus",     "sceAtracGetNextSample",
                        "sceAtracGetMaxSample",      "sceAtracGetNextDecodePosition",
                        "sceAtracGetSoundSample",    "sceAtracGetBufferInfoForReseting",
                        "sceAtracResetPlayPosition", "sceAtracSetSecondBuffer",
                        "sceAtracSetData",           "sceAtracSetHalfwayBuffer",
                        "sceAtracReleaseAtracID"};
  for (const char* name : rows)
    EXPECT_EQ(call(name, {0, WORDS, WORDS, WORDS, WORDS}), ERR_ATRAC_BAD_ID) << name;
  ASSERT_EQ(call("sceAtracGetAtracID", {0x1000}), 0u);
  for (const char* name : rows) {
    const std::string n = name;
    if (n == "sceAtracSetData" || n == "sceAtracSetHalfwayBuffer" || n == "sceAtracReleaseAtracID") continue;
    EXPECT_EQ(call(name, {0, WORDS, WORDS, WORDS, WORDS}), ERR_ATRAC_NO_DATA) << name;
  }

  // The second buffer's words are zeroed whatever the id.
  const auto second = [&](u32 id) {
    mem.write_u32(WORDS, 7);
    mem.write_u32(WORDS + 4, 7);
    const u32 r = call("sceAtracGetSecondBufferInfo", {id, WORDS, WORDS + 4});
    EXPECT_EQ(mem.read_u32(WORDS) | mem.read_u32(WORDS + 4), 0u);
    return r;
  };
  EXPECT_EQ(second(3), ERR_ATRAC_BAD_ID);
  EXPECT_EQ(second(0), ERR_ATRAC_NO_DATA);
  set_whole(plus_stream(4));
  EXPECT_EQ(second(1), ERR_ATRAC_NO_SECOND_BUFFER);
  mem.write_u32(WORDS, 7);
  EXPECT_EQ(call("sceAtracGetInternalErrorInfo", {5, WORDS}), 0u);
  EXPECT_EQ(mem.read_u32(WORDS), 0u);
}

struct HeaderCase {
  const char* what;
  std::vector<u8> file;
  u32 loaded;  ///< 0: the whole file
  bool ok;
  u32 codec = 0, channels = 0, block_align = 0, data_offset = 0, sample_count = 0, first_sample = 0;
  bool joint = false;
  std::optional<std::pair<u32, u32>> loop = {};
};

std::vector<HeaderCase> header_cases() {
  const Chunk plus_fmt = fmt(0xFFFE, 2, 64);
  std::vector<HeaderCase> cases;
  cases.push_back({"fact of 12 bytes", riff({plus_fmt, words_chunk("fact", {1000, 2048, 4096}), data(2, 64)}),
                   0, true, CODEC_AT3PLUS, 2, 64, 80, 1000, 4096});
  cases.push_back({"fact of 8 bytes", riff({plus_fmt, words_chunk("fact", {1000, 2048}), data(2, 64)}), 0,
                   true, CODEC_AT3PLUS, 2, 64, 76, 1000, 2048});
  cases.push_back({"fact of 4 bytes", riff({plus_fmt, words_chunk("fact", {1000}), data(2, 64)}), 0, true,
                   CODEC_AT3PLUS, 2, 64, 72, 1000, 0});
  // No "fact": 260 whole frames of 384 bytes in 100,000 bytes of data.
  cases.push_back({"no fact", riff({fmt(0x0270, 2, 384, 16), data(1, 384)}, 100036), 0, true, CODEC_AT3, 2,
                   384, 44, 266240, 0});
  cases.push_back({"a fact count of 0 is computed",
                   riff({plus_fmt, words_chunk("fact", {0, 2048}), data(3, 64)}), 0, true, CODEC_AT3PLUS, 2,
                   64, 76, 3 * 2048, 2048});
  cases.push_back({"odd chunk padded", riff({plus_fmt, {"junk", {1, 2, 3}, {}}, data(2, 64)}), 0, true,
                   CODEC_AT3PLUS, 2, 64, 12 + 40 + 12 + 8, 2 * 2048, 0});
  cases.push_back(
      {"data header beyond the loaded bytes", riff({fmt(0x0270, 1, 96, 16), data(2, 96)}), 30, false});
  cases.push_back({"no frame loaded yet", riff({fmt(0x0270, 1, 96, 16), data(2, 96)}), 44, true, CODEC_AT3, 1,
                   96, 44, 2 * 1024, 0});
  cases.push_back({"joint stereo", riff({fmt(0x0270, 2, 192, 32, 1), data(1, 192)}), 0, true, CODEC_AT3, 2,
                   192, 60, 1024, 0, true});
  cases.push_back({"joint flag beyond a short fmt", riff({fmt(0x0270, 2, 192, 24), data(1, 192)}), 0, true,
                   CODEC_AT3, 2, 192, 52, 1024, 0, false});
  cases.push_back({"ATRAC3plus never joint", riff({fmt(0xFFFE, 2, 64, 32, 1), data(1, 64)}), 0, true,
                   CODEC_AT3PLUS, 2, 64, 60, 2048, 0, false});
  cases.push_back({"a later fmt wins", riff({fmt(0xFFFE, 2, 64), fmt(0x0270, 1, 96, 16), data(1, 96)}), 0,
                   true, CODEC_AT3, 1, 96, 84, 1024, 0});
  cases.push_back({"six channels kept", riff({fmt(0xFFFE, 6, 64), data(1, 64)}), 0, true, CODEC_AT3PLUS, 6,
                   64, 60, 2048, 0});
  cases.push_back({"loop", riff({plus_fmt, smpl(100, 5000), data(3, 64)}), 0, true, CODEC_AT3PLUS, 2, 64, 128,
                   3 * 2048, 0, false, std::pair{100u, 5000u}});
  cases.push_back({"loop count 0", riff({plus_fmt, smpl(100, 5000, 0), data(3, 64)}), 0, true, CODEC_AT3PLUS,
                   2, 64, 128, 3 * 2048, 0});
  cases.push_back({"sampler chunk of 36 bytes ignored", riff({plus_fmt, smpl(100, 5000, 1, 36), data(3, 64)}),
                   0, true, CODEC_AT3PLUS, 2, 64, 104, 3 * 2048, 0});
  // Without "fact" the whole file after the first frame counts as frames.
  cases.push_back({"a chunk after data is never read", riff({plus_fmt, data(1, 64), smpl(1, 2)}), 0, true,
                   CODEC_AT3PLUS, 2, 64, 60, 2 * 2048, 0});

  // Malformed headers.
  const std::vector<u8> good = riff({plus_fmt, data(1, 64)});
  std::vector<u8> not_riff = good, not_wave = good;
  not_riff[0] = 'X';
  not_wave[11] = 'X';
  cases.push_back({"11 bytes loaded", good, 11, false});
  cases.push_back({"19 bytes loaded", good, 19, false});
  cases.push_back({"not RIFF", not_riff, 0, false});
  cases.push_back({"not WAVE", not_wave, 0, false});
  cases.push_back({"no fmt", riff({words_chunk("fact", {1, 2}), data(1, 64)}), 0, false});
  cases.push_back({"no data", riff({plus_fmt, words_chunk("fact", {1, 2})}), 0, false});
  cases.push_back({"no chunks", riff({}), 0, false});
  cases.push_back({"zero channels", riff({fmt(0xFFFE, 0, 64), data(1, 64)}), 0, false});
  cases.push_back({"zero block align", riff({fmt(0xFFFE, 2, 0), data(1, 64)}), 0, false});
  // Sizes that wrap a 32-bit walk back onto a chunk already read, or just short of it.
  for (u32 size : {0xFFFFFFF8u, 0xFFFFFFF7u, 0xFFFFFFFFu, 0xFFFFFFE0u, 0x80000000u}) {
    cases.push_back(
        {"wrapping size", riff({{"fact", {1, 0, 0, 0, 2, 0, 0, 0}, size}, plus_fmt, data(1, 64)}), 0, false});
    cases.push_back({"wrapping size after fmt", riff({plus_fmt, {"junk", {}, size}, data(1, 64)}), 0, false});
  }
  return cases;
}

TEST_F(Atrac3plusTest, HeadersSetUpAllOrNothing) {
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.what);
    k.atrac_slots.clear();
    mem.fill(FILE_ADDR, 0, 0x20000);
    put_file(FILE_ADDR, c.file);
    const u32 loaded = c.loaded ? c.loaded : static_cast<u32>(c.file.size());
    const u32 r = call("sceAtracSetHalfwayBufferAndGetID", {FILE_ADDR, loaded, 0x10000});
    if (!c.ok) {
      EXPECT_EQ(r, ERR_ATRAC_SET_UP_FAILED);
      // The slot taken for it is free again.
      ASSERT_EQ(k.atrac_slots.size(), 6u);
      for (const auto& s : k.atrac_slots) EXPECT_FALSE(s);
      continue;
    }
    ASSERT_EQ(r, 0u);
    const Atrac& a = slot(0);
    EXPECT_TRUE(a.has_data);
    EXPECT_EQ(a.codec, c.codec);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.block_align, c.block_align);
    EXPECT_EQ(a.data_offset, c.data_offset);
    EXPECT_EQ(a.sample_count, c.sample_count);
    EXPECT_EQ(a.first_sample, c.first_sample);
    EXPECT_EQ(a.sample_pos, c.first_sample);
    EXPECT_EQ(a.joint_stereo, c.joint);
    EXPECT_EQ(a.loop_points, c.loop);
    EXPECT_EQ(a.samples_per_frame, c.codec == CODEC_AT3 ? 1024u : 2048u);
    EXPECT_EQ(a.file_size, static_cast<u32>(mem.read_u32(FILE_ADDR + 4) + 8));
    EXPECT_EQ(a.loaded_end, std::min(a.file_size, loaded));
    EXPECT_EQ(a.read_pos, a.data_offset + a.block_align * (a.first_sample / a.samples_per_frame));
    EXPECT_EQ(std::tie(a.buffer_addr, a.buffer_size, a.loop_num, a.valid_start, a.error_count),
              std::tuple(FILE_ADDR, 0x10000u, 0, 0u, 0u));
    EXPECT_FALSE(a.last_frame);
    ASSERT_TRUE(a.decoder);
    // The decoder decodes one or two channels, whatever the file says.
    if (c.codec == CODEC_AT3) {
      const auto& d = *std::get<0>(*a.decoder);
      EXPECT_EQ(std::tuple(d.channels(), d.block_align(), d.joint_stereo()),
                std::tuple(std::min(c.channels, 2u), c.block_align, c.joint));
    } else {
      EXPECT_EQ(std::get<1>(*a.decoder)->channels(), std::min(c.channels, 2u));
    }
  }
}

TEST_F(Atrac3plusTest, FailedSetUpLeavesTheSlotAsItWas) {
  const u32 id = set_whole(plus_stream(4, std::pair{10u, 5000u}));
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 3}), 0u);
  ASSERT_EQ(decode(id).result, 0u);
  const std::vector<u8> before = state::write(k.atrac_slots);
  const void* decoder = std::get<1>(*slot(id).decoder).get();

  mem.write_u32(RING_ADDR, 0);  // not RIFF
  EXPECT_EQ(call("sceAtracSetData", {id, RING_ADDR, 4096}), ERR_ATRAC_SET_UP_FAILED);
  EXPECT_EQ(call("sceAtracSetHalfwayBuffer", {id, RING_ADDR, 64, 4096}), ERR_ATRAC_SET_UP_FAILED);
  EXPECT_EQ(call("sceAtracSetHalfwayBuffer", {id, FILE_ADDR, 4097, 4096}), ERR_ATRAC_LOADED_ABOVE_BUFFER);
  EXPECT_EQ(state::write(k.atrac_slots), before);
  EXPECT_EQ(std::get<1>(*slot(id).decoder).get(), decoder);
  EXPECT_EQ(decode(id).result, 0u);

  // Loaded bytes above the buffer are refused before a slot is taken.
  reset();
  EXPECT_EQ(call("sceAtracSetHalfwayBufferAndGetID", {FILE_ADDR, 65, 64}), ERR_ATRAC_LOADED_ABOVE_BUFFER);
  EXPECT_TRUE(k.atrac_slots.empty());

  // A good set-up replaces the record whole, keeping the slot's codec only until "fmt " names one.
  ASSERT_EQ(call("sceAtracGetAtracID", {0x1001}), 0u);
  put_file(FILE_ADDR, plus_stream(2));
  EXPECT_EQ(call("sceAtracSetData", {0, FILE_ADDR, 0}), ERR_ATRAC_SET_UP_FAILED);
  EXPECT_EQ(call("sceAtracSetHalfwayBuffer", {0, FILE_ADDR, 0, 0}), ERR_ATRAC_SET_UP_FAILED);
  EXPECT_EQ(slot(0).codec, CODEC_AT3);
  EXPECT_EQ(call("sceAtracSetData", {0, FILE_ADDR, 2 * 64 + PLUS_DATA}), 0u);
  EXPECT_EQ(slot(0).codec, CODEC_AT3PLUS);
  // The header alone sets up.
  ASSERT_EQ(call("sceAtracSetDataAndGetID", {FILE_ADDR, PLUS_DATA}), 1u);
  EXPECT_EQ(slot(1).buffer_size, PLUS_DATA);
}

TEST_F(Atrac3plusTest, InformationRows) {
  const u32 id = set_whole(plus_stream(4, std::pair{10u, 5000u}, 100));
  EXPECT_EQ(word_out("sceAtracGetChannel", id), 2u);
  EXPECT_EQ(word_out("sceAtracGetOutputChannel", id), 2u);
  EXPECT_EQ(word_out("sceAtracGetMaxSample", id), 2048u);
  EXPECT_EQ(word_out("sceAtracGetBitrate", id), 64u * 352800 / 2048 / 1000);
  EXPECT_EQ(word_out("sceAtracGetNextDecodePosition", id), 100u);
  EXPECT_EQ(word_out("sceAtracGetNextSample", id), 1948u);
  EXPECT_EQ(word_out("sceAtracGetRemainFrame", id), 0xFFFFFFFFu);
  ASSERT_EQ(call("sceAtracGetSoundSample", {id, WORDS, WORDS + 4, WORDS + 8}), 0u);
  EXPECT_EQ(std::tuple(mem.read_u32(WORDS), mem.read_u32(WORDS + 4), mem.read_u32(WORDS + 8)),
            std::tuple(4 * 2048u - 1, 10u, 5000u));
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 0xFFFFFFFF}), 0u);
  ASSERT_EQ(call("sceAtracGetLoopStatus", {id, WORDS, WORDS + 4}), 0u);
  EXPECT_EQ(std::tuple(mem.read_u32(WORDS), mem.read_u32(WORDS + 4)), std::tuple(0xFFFFFFFFu, 1u));
  EXPECT_EQ(slot(id).loop_num, -1);
  EXPECT_EQ(call("sceAtracSetSecondBuffer", {id, 0, 0}), 0u);

  // Near the end the next sample count is what is left; at the end there is no decode position.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 4 * 2048 - 5, 0, 0}), 0u);
  EXPECT_EQ(word_out("sceAtracGetNextSample", id), 5u);
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 4 * 2048, 0, 0}), 0u);
  mem.write_u32(WORDS, 0xDEAD);
  EXPECT_EQ(call("sceAtracGetNextDecodePosition", {id, WORDS}), ERR_ATRAC_NO_MORE_SAMPLES);
  EXPECT_EQ(mem.read_u32(WORDS), 0xDEADu);
  EXPECT_EQ(word_out("sceAtracGetNextSample", id), 0u);

  // No loop points, and an empty stream.
  const u32 plain = set_whole(riff({fmt(0x0270, 1, 96, 16), words_chunk("fact", {0}), {"data", {}, {}}}));
  ASSERT_EQ(call("sceAtracGetSoundSample", {plain, WORDS, WORDS + 4, WORDS + 8}), 0u);
  EXPECT_EQ(std::tuple(mem.read_u32(WORDS), mem.read_u32(WORDS + 4), mem.read_u32(WORDS + 8)),
            std::tuple(0u, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(word_out("sceAtracGetBitrate", plain), 96u * 352800 / 1024 / 1000);
}

TEST_F(Atrac3plusTest, PiecesOfAFrameAreDecodedOnce) {
  // ATRAC3, 1024 samples per frame, playing from sample 100.
  const std::vector<u8> file =
      riff({fmt(0x0270, 2, 96, 16), words_chunk("fact", {4 * 1024 - 100, 100}), data(4, 96)});
  const u32 id = set_whole(file);
  mem.fill(OUT_ADDR, 0x55, 8192);
  const Decoded first = decode(id);
  EXPECT_EQ(std::tie(first.result, first.count, first.end, first.remain),
            std::tuple(0u, 924u, 0u, 0xFFFFFFFFu));
  // 924 stereo pairs written, nothing after them.
  const std::vector<u8> out = mem.read_bytes(OUT_ADDR, 924 * 4 + 4);
  EXPECT_EQ(std::count(out.begin(), out.end() - 4, 0), 924 * 4);
  EXPECT_EQ(mem.read_u32(OUT_ADDR + 924 * 4), 0x55555555u);
  EXPECT_EQ(slot(id).error_count, 1u);  // frame 0
  EXPECT_EQ(decode(id).count, 1024u);
  EXPECT_EQ(slot(id).error_count, 2u);  // frame 1 follows: no warm-up
  EXPECT_EQ(slot(id).sample_pos, 2048u);
  EXPECT_EQ(slot(id).last_frame->first, 1u);
  EXPECT_EQ(slot(id).last_frame->second.size(), 2 * 1024u);  // stereo, as the decoder gives it

  // A jump: the warm-up's results are dropped, its failures not counted.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 3 * 1024 + 1000, 0, 0}), 0u);
  EXPECT_FALSE(slot(id).last_frame);
  const Decoded last = decode(id, 0);  // no sample buffer: the position still moves
  EXPECT_EQ(std::tie(last.result, last.count, last.end), std::tuple(0u, 24u, 1u));
  EXPECT_EQ(slot(id).error_count, 3u);
  const Decoded after = decode(id);
  EXPECT_EQ(std::tie(after.result, after.count, after.end, after.remain),
            std::tuple(ERR_ATRAC_NO_MORE_SAMPLES, 0u, 1u, 0xDEADu));
  EXPECT_EQ(slot(id).sample_pos, 4096u);
}

TEST_F(Atrac3plusTest, LoopsPlayTheirCountThenRunToTheEnd) {
  // Seven frames of 2048; loop [1000, 5999] spans frames 0 to 2.
  const u32 id = set_whole(plus_stream(7, std::pair{1000u, 5999u}));
  const u32 end_pos = 7 * 2048;
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 1}), 0u);
  std::vector<Decoded> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(decode(id));
    if (calls.back().result != 0) break;
  }
  // First pass to the loop end, once more from the loop start, then on to the end.
  const std::vector<u32> counts = {2048, 2048, 1904, 1048, 2048, 2048, 2048, 2048, 2048, 2048, 0};
  ASSERT_EQ(calls.size(), counts.size());
  u32 total = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].count, counts[i]) << i;
    EXPECT_EQ(calls[i].end, i + 2 >= calls.size() ? 1u : 0u) << i;
    total += calls[i].count;
  }
  EXPECT_EQ(total, end_pos + 5000);
  EXPECT_EQ(calls.back().result, ERR_ATRAC_NO_MORE_SAMPLES);
  EXPECT_EQ(slot(id).loop_num, 0);
  // Frames 0-2, then 0 again to 6: the jump back decodes the loop's first frame again.
  EXPECT_EQ(slot(id).error_count, 3u + 7u);

  // For ever: never an end.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 0, 0, 0}), 0u);
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 0xFFFFFFFF}), 0u);
  for (int i = 0; i < 40; ++i) {
    const Decoded d = decode(id);
    ASSERT_EQ(std::tie(d.result, d.end), std::tuple(0u, 0u)) << i;
    ASSERT_LE(slot(id).sample_pos, 5999u);
  }
  EXPECT_EQ(slot(id).loop_num, -1);

  // A loop inside one frame reuses the frame it already holds.
  const u32 inner = set_whole(plus_stream(3, std::pair{2100u, 2199u}, 2100));
  ASSERT_EQ(call("sceAtracSetLoopNum", {inner, 2}), 0u);
  EXPECT_EQ(decode(inner).count, 100u);
  EXPECT_EQ(decode(inner).count, 100u);
  EXPECT_EQ(decode(inner).count, 2048u - 52);  // the loops are done: on to the frame's end
  EXPECT_EQ(slot(inner).error_count, 1u);      // frame 1, once
  EXPECT_EQ(decode(inner).count, 2048u);
  EXPECT_EQ(slot(inner).error_count, 2u);
}

TEST_F(Atrac3plusTest, StreamingThroughARing) {
  // 12 frames of 64 bytes through a ring of 200 bytes: frames cross the ring's end.
  const std::vector<u8> file = plus_stream(12);
  const u32 file_size = static_cast<u32>(file.size());
  const u32 id = set_stream(file, 200);
  Atrac& a = slot(id);
  EXPECT_EQ(std::tie(a.loaded_end, a.read_pos, a.file_size), std::tuple(200u, PLUS_DATA, file_size));
  EXPECT_EQ(word_out("sceAtracGetRemainFrame", id), (200 - PLUS_DATA) / 64);

  // Where and how much to load: the free part of the ring up to its end.
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, WORDS, WORDS + 4, WORDS + 8}), 0u);
  EXPECT_EQ(std::tuple(mem.read_u32(WORDS), mem.read_u32(WORDS + 4), mem.read_u32(WORDS + 8)),
            std::tuple(RING_ADDR + 0, PLUS_DATA, 200u));

  u32 total = 0, calls = 0;
  for (; calls < 30; ++calls) {
    const Decoded d = decode(id);
    if (d.result != 0) break;
    EXPECT_TRUE(d.remain == 0xFFFFFFFF || d.remain <= 200 / 64) << d.remain;
    total += d.count;
    // The frame just decoded came out of the ring whole.
    const u32 frame = (a.sample_pos - 1) / 2048;
    const auto bytes = a.read_frame(mem, frame);
    ASSERT_TRUE(bytes) << frame;
    EXPECT_EQ(*bytes, std::vector<u8>(file.begin() + PLUS_DATA + 64 * frame,
                                      file.begin() + PLUS_DATA + 64 * (frame + 1)));
    top_up(id);
  }
  EXPECT_EQ(total, 12 * 2048u);
  EXPECT_EQ(calls, 12u);
  EXPECT_EQ(a.error_count, 12u);  // every frame reached the decoder
  EXPECT_EQ(a.loaded_end, file_size);
  EXPECT_EQ(word_out("sceAtracGetRemainFrame", id), 0xFFFFFFFFu);
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, WORDS, WORDS + 4, WORDS + 8}), 0u);
  EXPECT_EQ(std::tuple(mem.read_u32(WORDS), mem.read_u32(WORDS + 4), mem.read_u32(WORDS + 8)),
            std::tuple(RING_ADDR, 0u, file_size));
  EXPECT_EQ(call("sceAtracAddStreamData", {id, 1}), ERR_ATRAC_ALL_DATA_LOADED);
  // Frames overwritten by later ones are gone; frames past the end never were.
  EXPECT_FALSE(a.read_frame(mem, 0));
  EXPECT_FALSE(a.read_frame(mem, 12));
  EXPECT_FALSE(a.read_frame(mem, 0x80000000));
}

TEST_F(Atrac3plusTest, AddingMoreThanTheFileHoldsIsRefused) {
  const std::vector<u8> file = plus_stream(12);
  const u32 id = set_stream(file, 200);
  const u32 left = static_cast<u32>(file.size()) - 200;
  EXPECT_EQ(call("sceAtracAddStreamData", {id, left + 1}), ERR_ATRAC_ADDED_TOO_MUCH);
  // A count that would wrap the end back below where it stands is too much as well.
  EXPECT_EQ(call("sceAtracAddStreamData", {id, 0xFFFFFFFF}), ERR_ATRAC_ADDED_TOO_MUCH);
  EXPECT_EQ(call("sceAtracAddStreamData", {id, 0u - 100}), ERR_ATRAC_ADDED_TOO_MUCH);
  EXPECT_EQ(slot(id).loaded_end, 200u);
  EXPECT_EQ(call("sceAtracAddStreamData", {id, left}), 0u);
  EXPECT_EQ(slot(id).loaded_end, file.size());
}

TEST_F(Atrac3plusTest, StreamedLoopReloadsFromTheLoopStartEvenAfterTheTailWasLoaded) {
  // The loop ends in the last frame, after the ring has taken the file's tail.
  const std::vector<u8> file = plus_stream(10, std::pair{2048u + 10, 10 * 2048u - 1});
  const u32 data_offset = PLUS_DATA + 68;
  const u32 id = set_stream(file, 200);
  ASSERT_EQ(call("sceAtracSetLoopNum", {id, 1}), 0u);
  Atrac& a = slot(id);
  u32 calls = 0;
  for (; calls < 10; ++calls) {
    top_up(id);
    ASSERT_EQ(decode(id).result, 0u);
  }
  EXPECT_EQ(a.sample_pos, 2048u + 10);
  EXPECT_EQ(a.error_count, 10u);
  // The game is sent back to the loop's first frame...
  EXPECT_EQ(std::tie(a.read_pos, a.loaded_end, a.valid_start),
            std::tuple(data_offset + 64, data_offset + 64, data_offset + 64));
  ASSERT_EQ(call("sceAtracGetStreamDataInfo", {id, WORDS, WORDS + 4, WORDS + 8}), 0u);
  EXPECT_EQ(mem.read_u32(WORDS + 8), data_offset + 64);
  top_up(id);
  // ...and the frames of the second pass reach the decoder.
  for (u32 i = 0; i < 9; ++i) {
    const Decoded d = decode(id);
    ASSERT_EQ(d.result, 0u) << i;
    EXPECT_EQ(d.end, i == 8 ? 1u : 0u) << i;
    top_up(id);
  }
  EXPECT_EQ(a.error_count, 19u);
  EXPECT_EQ(decode(id).result, ERR_ATRAC_NO_MORE_SAMPLES);

  // A reset after the whole file went through the ring also asks for the data again.
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 3 * 2048 + 5, 100, 0}), 0u);
  EXPECT_EQ(
      std::tie(a.sample_pos, a.read_pos, a.loaded_end, a.valid_start),
      std::tuple(3 * 2048u + 5, data_offset + 3 * 64, data_offset + 3 * 64 + 100, data_offset + 3 * 64));
  EXPECT_FALSE(a.last_frame);
}

TEST_F(Atrac3plusTest, ResetInformationAndResetOfAStream) {
  const std::vector<u8> file = plus_stream(12);
  const u32 id = set_stream(file, 200);
  mem.fill(WORDS, 0xEE, 32);
  ASSERT_EQ(call("sceAtracGetBufferInfoForReseting", {id, 5 * 2048 + 7, WORDS}), 0u);
  const u32 offset = PLUS_DATA + 5 * 64;
  const u32 at = offset % 200;
  const u32 expect[8] = {
      RING_ADDR + at, std::min(static_cast<u32>(file.size()) - offset, 200 - at), 64, offset, 0, 0, 0, 0};
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(mem.read_u32(WORDS + 4 * i), expect[i]) << i;
  // The game loads what the record says, and playing goes on from there.
  mem.write_bytes(RING_ADDR + at, std::span(file.data() + offset, expect[1]));
  ASSERT_EQ(call("sceAtracResetPlayPosition", {id, 5 * 2048 + 7, expect[1], 0}), 0u);
  const Atrac& a = slot(id);
  EXPECT_EQ(std::tie(a.sample_pos, a.read_pos, a.loaded_end, a.valid_start),
            std::tuple(5 * 2048u + 7, offset, offset + expect[1], offset));
  top_up(id);
  EXPECT_EQ(decode(id).count, 2048u - 7);
  EXPECT_EQ(a.error_count, 1u);
  // A record at address 0 is not written.
  EXPECT_EQ(call("sceAtracGetBufferInfoForReseting", {id, 0, 0}), 0u);
  EXPECT_EQ(mem.bad_writes, 0u);
}

TEST_F(Atrac3plusTest, SlotsWithZeroSizesNeverDivideByZero) {
  // As a restored state may hold them.
  const u32 id = set_whole(plus_stream(4, std::pair{10u, 5000u}));
  Atrac& a = slot(id);
  a.samples_per_frame = 0;
  a.block_align = 0;
  a.buffer_size = 0;
  a.loaded_end = 10;
  const std::initializer_list<u32> args = {id, WORDS, WORDS + 4, WORDS + 8, WORDS + 12};
  for (const char* name : {"sceAtracGetRemainFrame", "sceAtracGetStreamDataInfo", "sceAtracGetBitrate",
                           "sceAtracGetNextSample", "sceAtracGetBufferInfoForReseting",
                           "sceAtracResetPlayPosition", "sceAtracDecodeData", "sceAtracDecodeData",
                           "sceAtracGetMaxSample", "sceAtracGetNextDecodePosition", "sceAtracGetSoundSample"})
    call(name, args);
  EXPECT_EQ(word_out("sceAtracGetBitrate", id), 0u);
  EXPECT_EQ(word_out("sceAtracGetNextSample", id), 0u);
  a.loaded_end = 0;
  a.block_align = 64;
  EXPECT_EQ(word_out("sceAtracGetRemainFrame", id), 0u);
  EXPECT_FALSE(a.read_frame(mem, 0));
  // A frame length that does not match its frame size is decoded afresh rather than read past its end.
  a.samples_per_frame = 2048;
  a.sample_pos = 2047;
  a.last_frame = std::pair{0u, std::vector<i16>(4)};
  EXPECT_EQ(decode(id).count, 1u);
  EXPECT_EQ(a.last_frame->second.size(), 4096u);
}

TEST_F(Atrac3plusTest, RestoredSlotGetsADecoderAndGoesOnWithoutWarmUp) {
  const u32 id = set_whole(plus_stream(6));
  ASSERT_EQ(call("sceAtracGetAtracID", {0x1001}), 1u);
  decode(id);
  decode(id);
  ASSERT_EQ(slot(id).error_count, 2u);
  const std::vector<u8> saved = state::write(k);

  auto restored = std::make_unique<Kernel>();
  ASSERT_EQ(state::read(saved, *restored), "");
  ASSERT_EQ(restored->atrac_slots.size(), 6u);
  EXPECT_EQ(*restored->atrac_slots[0], slot(0));
  EXPECT_EQ(*restored->atrac_slots[1], slot(1));
  ASSERT_TRUE(restored->atrac_slots[0]->decoder);
  EXPECT_NE(std::get<1>(*restored->atrac_slots[0]->decoder).get(), std::get<1>(*slot(0).decoder).get());
  EXPECT_FALSE(restored->atrac_slots[1]->decoder);  // taken, no data

  k.atrac_slots = std::move(restored->atrac_slots);
  EXPECT_EQ(decode(id).count, 2048u);
  EXPECT_EQ(slot(id).error_count, 3u);  // frame 2 alone: the kept frame 1 spares the warm-up
}

}  // namespace
}  // namespace tovrane
