// MPEG ringbuffers, contexts and access units: the rows as a game calls them, on packs built here.

#include "core/kernel/media/mpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"
#include "core/tests/support/wait_fixture.h"

namespace tovrane {
namespace {

constexpr u32 RING = 0x08900000;    // ringbuffer record
constexpr u32 DATA = 0x08A00000;    // its packet slots
constexpr u32 HANDLE = 0x08910000;  // the game's MPEG handle word
constexpr u32 WORK = 0x08920000;    // MPEG work area: the context's key
constexpr u32 AU = 0x08930000;      // access-unit record
constexpr u32 OUT = 0x08940000;
constexpr u32 CALLBACK = 0x08850000;
constexpr u32 RAM_END = 0x0A000000;

using Bytes = std::vector<u8>;

/// One PES packet: stream id, payload, optional 33-bit time stamp.
struct Pes {
  u8 id;
  Bytes payload;
  std::optional<u64> pts;
};

Bytes pes_bytes(const Pes& p) {
  Bytes b = {0, 0, 1, p.id, 0, 0, 0x81, static_cast<u8>(p.pts ? 0x80 : 0), static_cast<u8>(p.pts ? 5 : 0)};
  if (p.pts) {
    const u64 t = *p.pts;
    for (u8 x : {static_cast<u8>(0x21 | ((t >> 29) & 0x0E)), static_cast<u8>(t >> 22),
                 static_cast<u8>(0x01 | ((t >> 14) & 0xFE)), static_cast<u8>(t >> 7),
                 static_cast<u8>(0x01 | (t << 1))})
      b.push_back(x);
  }
  b.insert(b.end(), p.payload.begin(), p.payload.end());
  const size_t len = b.size() - 6;
  b[4] = static_cast<u8>(len >> 8);
  b[5] = static_cast<u8>(len);
  return b;
}

/// A 2048-byte pack of PES packets, padded with zeros (which end the reading of the pack).
Bytes pack(const std::vector<Pes>& packets, u8 stuffing = 0) {
  Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, static_cast<u8>(0xF8 | stuffing)};
  b.insert(b.end(), stuffing, 0xFF);
  for (const Pes& p : packets) {
    const Bytes e = pes_bytes(p);
    b.insert(b.end(), e.begin(), e.end());
  }
  b.resize(2048, 0);
  return b;
}

/// An audio payload: sub-stream header (id, a byte, big-endian skip count) and the bytes.
Bytes audio(u8 sub, u16 skip, const Bytes& body) {
  Bytes b = {sub, 0xFF, static_cast<u8>(skip >> 8), static_cast<u8>(skip)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

/// An ATRAC3plus frame of the size its header bytes 2 and 3 give, filled with `fill`.
Bytes frame(u8 b2, u8 b3, u8 fill) {
  Bytes f(((size_t{b2} & 3) << 8 | b3) * 8 + 16, fill);
  f[0] = 0x0F;
  f[1] = 0xD0;
  f[2] = b2;
  f[3] = b3;
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

class MpegTest : public test::WaitTest {
 protected:
  u32 construct(u32 packets) {
    return call("sceMpegRingbufferConstruct", {RING, packets, DATA, packets * 2048, CALLBACK, 0x77});
  }
  Ringbuffer& rb() { return k.mpeg_ringbuffers.at(RING); }
  MpegContext& ctx() { return k.mpeg_contexts.at(WORK); }
  /// A ring of `packets` with a context on it, the streams registered as asked.
  void movie(u32 packets, bool video = true, bool audio = true) {
    ASSERT_EQ(construct(packets), 0u);
    ASSERT_EQ(call("sceMpegCreate", {HANDLE, WORK, 0x10000, RING}), 0u);
    if (video) call("sceMpegRegistStream", {HANDLE, 0, 0});
    if (audio) call("sceMpegRegistStream", {HANDLE, 1, 0});
  }
  /// Puts packs into the next slots as a fill callback would.
  void feed(const std::vector<Bytes>& packs) {
    for (const Bytes& p : packs) {
      mem.write_bytes(DATA + static_cast<u32>(rb().written % rb().packets) * 2048, p);
      ++rb().written;
    }
  }
  u32 avc() { return call("sceMpegGetAvcAu", {HANDLE, 0, AU, 0}); }
  u32 atrac() { return call("sceMpegGetAtracAu", {HANDLE, 0, AU, 0}); }
  /// The last line a handler added to the trace (the calls' own lines follow theirs).
  std::string note() {
    for (auto it = k.trace->rbegin(); it != k.trace->rend(); ++it)
      if (it->rfind("  ", 0) == 0) return *it;
    return {};
  }
  u64 au_pts() { return (u64{mem.read_u32(AU)} << 32) | mem.read_u32(AU + 4); }
};

// Ringbuffers.

TEST_F(MpegTest, RingbufferSizes) {
  const std::pair<u32, u32> sizes[] = {{0, 0}, {1, 2048}, {0x1FFFFF, 0xFFFFF800}, {0x200000, 0xFFFFFFFF}};
  for (const auto& [packets, size] : sizes) EXPECT_EQ(call("sceMpegRingbufferQueryMemSize", {packets}), size);
  EXPECT_EQ(call("sceMpegQueryMemSize", {0}), 0x10000u);

  EXPECT_EQ(call("sceMpegRingbufferConstruct", {RING, 0, DATA, 0xFFFFFFFF, 0, 0}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(call("sceMpegRingbufferConstruct", {RING, 0x200000, DATA, 0xFFFFFFFE, 0, 0}),
            ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(call("sceMpegRingbufferConstruct", {RING, 4, DATA, 4 * 2048 - 1, 0, 0}), ERR_MPEG_INVALID_VALUE);
  EXPECT_TRUE(k.mpeg_ringbuffers.empty());
  EXPECT_EQ(call("sceMpegRingbufferConstruct", {RING, 0x200000, DATA, 0xFFFFFFFF, 0, 0}), 0u);
}

TEST_F(MpegTest, ConstructWritesTheGuestRecord) {
  mem.fill(RING, 0xAB, 48);
  ASSERT_EQ(construct(16), 0u);
  const Bytes rec = mem.read_bytes(RING, 48);
  Bytes expected(44, 0);
  auto word = [&](u32 at, u32 v) { std::memcpy(&expected[at], &v, 4); };
  word(0, 16);
  word(20, DATA);
  word(24, CALLBACK);
  word(28, 0x77);
  expected.insert(expected.end(), 4, 0xAB);
  EXPECT_EQ(rec, expected);
  EXPECT_EQ(rb(), Ringbuffer(16, DATA, CALLBACK, 0x77));
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 16u);
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING + 4}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(call("sceMpegRingbufferDestruct", {RING + 4}), 0u);
  EXPECT_EQ(call("sceMpegRingbufferDestruct", {RING}), 0u);
  EXPECT_TRUE(k.mpeg_ringbuffers.empty());
  EXPECT_EQ(mem.read_u32(RING), 16u);
}

TEST_F(MpegTest, FreePacketsFollowTheFirstContextOnTheRing) {
  struct Case {
    const char* what;
    bool video, audio;
    u32 expected;
  };
  // 16 slots, 14 written, video read to 12, audio to 10.
  const Case cases[] = {
      {"both streams: the slower", true, true, 12},
      {"audio only", false, true, 12},
      {"video only", true, false, 14},
      {"neither", false, false, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    movie(16, c.video, c.audio);
    rb().written = 14;
    rb().video_pos = 12;
    rb().audio_pos = 10;
    EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), c.expected);
    // A context under a higher key does not decide.
    ASSERT_EQ(call("sceMpegCreate", {HANDLE + 4, WORK + 0x10000, 0x10000, RING}), 0u);
    k.mpeg_contexts.at(WORK + 0x10000).video_registered = !c.video;
    EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), c.expected);
  }
  reset();
  ASSERT_EQ(construct(16), 0u);
  rb().written = 14;
  rb().video_pos = 4;
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 6u);  // no context: the video position
}

TEST_F(MpegTest, PutEntersTheCallbackForEachRunOfFreeSlots) {
  const u32 t = spawn();
  as(t);
  movie(16);
  rb().written = 14;
  rb().video_pos = 10;
  rb().audio_pos = 12;
  cpu.gpr[reg::SP] = 0x09F0001C;
  cpu.pc = 0x08804100;
  ASSERT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 12u);
  call("sceMpegRingbufferPut", {RING, 6, 0});
  EXPECT_EQ(cpu.pc, CALLBACK);
  EXPECT_EQ(cpu.next_pc, CALLBACK + 4);
  EXPECT_EQ(cpu.gpr[reg::A0], DATA + 14 * 2048);
  EXPECT_EQ(cpu.gpr[reg::A1], 2u);
  EXPECT_EQ(cpu.gpr[reg::A2], 0x77u);
  EXPECT_EQ(cpu.gpr[reg::SP], 0x09F00010u - 256);
  EXPECT_EQ(cpu.gpr[reg::RA], GUEST_RETURN);
  ASSERT_EQ(th(t).frames.size(), 1u);
  EXPECT_EQ(th(t).frames[0].call, PendingCall(RingbufferPut{RING, 6, 0}));
  EXPECT_EQ(th(t).frames[0].ctx.pc, 0x08804100u);

  // The callback filled both slots: the next run starts at slot 0.
  cpu.gpr[reg::V0] = 2;
  mpeg::guest_return(cpu, k);
  EXPECT_EQ(cpu.pc, CALLBACK);
  EXPECT_EQ(cpu.gpr[reg::A0], DATA);
  EXPECT_EQ(cpu.gpr[reg::A1], 4u);
  EXPECT_EQ(rb().written, 16u);
  cpu.gpr[reg::V0] = 4;
  mpeg::guest_return(cpu, k);
  EXPECT_EQ(cpu.pc, 0x08804100u);
  EXPECT_EQ(cpu.gpr[reg::V0], 6u);
  EXPECT_EQ(rb().written, 20u);
  EXPECT_TRUE(th(t).frames.empty());
  EXPECT_FALSE(rb().stream_end);
}

TEST_F(MpegTest, PutsThatDoNotReachTheCallback) {
  const u32 t = spawn();
  as(t);
  movie(16);
  rb().written = 12;
  cpu.pc = 0x08804100;
  EXPECT_EQ(call("sceMpegRingbufferPut", {RING + 4, 4, 0}), ERR_MPEG_INVALID_VALUE);
  for (u32 wanted : {0u, 0xFFFFFFFBu, 0x80000000u}) {
    EXPECT_EQ(call("sceMpegRingbufferPut", {RING, wanted, 0}), 0u) << wanted;
    EXPECT_EQ(cpu.pc, 0x08804100u);
    EXPECT_TRUE(th(t).frames.empty());
  }
  // Asking for more than is free asks the callback for what is free.
  call("sceMpegRingbufferPut", {RING, 10, 0});
  EXPECT_EQ(cpu.gpr[reg::A0], DATA + 12 * 2048);
  EXPECT_EQ(cpu.gpr[reg::A1], 4u);
  // It runs dry: the put ends with what came, and the stream has ended until a stream is registered.
  cpu.gpr[reg::V0] = 1;
  mpeg::guest_return(cpu, k);
  EXPECT_EQ(cpu.gpr[reg::V0], 1u);
  EXPECT_TRUE(rb().stream_end);
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE, 2, 0}) & 0xFFFF00, 0x10200u);
  EXPECT_FALSE(rb().stream_end);
}

TEST_F(MpegTest, RingsOfNoSlotsNeverDivide) {
  // A restored state (or a record written behind the kernel's back) may hold a ring of 0 packets.
  const u32 t = spawn();
  as(t);
  movie(4);
  rb().packets = 0;
  rb().written = 5;
  rb().video_pos = 2;
  rb().audio_pos = 3;
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), static_cast<u32>(0 - 3));
  cpu.pc = 0x08804100;
  call("sceMpegRingbufferPut", {RING, 3, 0});
  EXPECT_EQ(cpu.pc, 0x08804100u);
  EXPECT_EQ(cpu.gpr[reg::V0], 0u);
  EXPECT_TRUE(rb().stream_end);
  EXPECT_EQ(avc(), ERR_MPEG_NO_AU);
  EXPECT_EQ(atrac(), ERR_MPEG_NO_AU);
  // However far the writer ran, there is nothing to scan.
  rb().written = u64{1} << 60;
  rb().stream_end = true;
  EXPECT_EQ(avc(), ERR_MPEG_NO_AU);
  EXPECT_EQ(atrac(), ERR_MPEG_NO_AU);
}

// Contexts.

TEST_F(MpegTest, CreateAndDelete) {
  ASSERT_EQ(construct(4), 0u);
  mem.write_u32(HANDLE, 0x1234);
  EXPECT_EQ(call("sceMpegCreate", {HANDLE, WORK, 0xFFFF, RING}), 0x80610022u);
  EXPECT_EQ(call("sceMpegCreate", {HANDLE, WORK, 0x10000, RING + 4}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(mem.read_u32(HANDLE), 0x1234u);
  EXPECT_EQ(mem.read_u32(RING + 40), 0u);
  EXPECT_TRUE(k.mpeg_contexts.empty());

  ASSERT_EQ(call("sceMpegCreate", {HANDLE, WORK, 0x10000, RING}), 0u);
  EXPECT_EQ(mem.read_u32(HANDLE), WORK);
  EXPECT_EQ(mem.read_u32(RING + 40), WORK);
  EXPECT_EQ(ctx().ring_addr, RING);
  EXPECT_EQ(ctx().pixel_mode, 3u);
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE, 0, 0}), 0x10001u);
  EXPECT_EQ(call("sceMpegDelete", {HANDLE + 8}), 0u);
  EXPECT_EQ(call("sceMpegDelete", {HANDLE}), 0u);
  EXPECT_TRUE(k.mpeg_contexts.empty());
  EXPECT_EQ(avc(), ERR_MPEG_INVALID_VALUE);
}

TEST_F(MpegTest, StreamHandlesCountWithTheEsBuffers) {
  movie(4, false, false);
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE + 8, 0, 0}), 0u);  // unknown context: no count
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE, 0, 0}), 0x10001u);
  EXPECT_EQ(call("sceMpegMallocAvcEsBuf", {HANDLE}), 0x20002u);
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE, 1, 0x105}), 0x10103u);
  EXPECT_EQ(ctx().audio_stream, 5u);
  EXPECT_TRUE(ctx().video_registered && ctx().audio_registered);
  k.mpeg_handle_counter = 0xFFFF;
  EXPECT_EQ(call("sceMpegMallocAvcEsBuf", {HANDLE}), 0x20000u);
  EXPECT_EQ(call("sceMpegRegistStream", {HANDLE, 0x1FF, 0}), 0x1FF01u);
}

TEST_F(MpegTest, RegisteringAStreamRestartsItsClockButKeepsThePositions) {
  movie(8);
  Ringbuffer& r = rb();
  const auto dirty = [&] {
    r.video_pos = 3, r.audio_pos = 2, r.video_offset = 100;
    r.video_last_pts = 9, r.video_pts_packet = 1, r.audio_base_pts = 5, r.audio_samples = 4096;
    r.audio_next_packet = 4, r.audio_carry = {1, 2}, r.stream_end = true;
  };
  dirty();
  call("sceMpegRegistStream", {HANDLE, 0, 0});
  EXPECT_EQ(r.video_last_pts, std::nullopt);
  EXPECT_EQ(r.video_pts_packet, std::nullopt);
  EXPECT_EQ(r.audio_base_pts, std::optional<u64>(5));
  EXPECT_FALSE(r.stream_end);
  EXPECT_EQ(std::tie(r.video_pos, r.audio_pos, r.video_offset), std::make_tuple(3ull, 2ull, 100u));
  dirty();
  call("sceMpegRegistStream", {HANDLE, 1, 0});
  EXPECT_EQ(r.video_last_pts, std::optional<u64>(9));
  EXPECT_EQ(r.audio_base_pts, std::nullopt);
  EXPECT_EQ(r.audio_next_packet, std::nullopt);
  EXPECT_TRUE(r.audio_carry.empty());
  EXPECT_EQ(r.audio_samples, 0u);
  EXPECT_EQ(std::tie(r.video_pos, r.audio_pos, r.video_offset), std::make_tuple(3ull, 2ull, 100u));
}

TEST_F(MpegTest, FlushEmptiesTheRingForTheReaders) {
  movie(8);
  feed({pack({}), pack({}), pack({})});
  rb().video_offset = 7;
  rb().audio_next_packet = 1;
  rb().audio_carry = {1};
  rb().video_last_pts = 40;
  rb().audio_samples = 2048;
  ctx().video_au = {1, 2};
  ctx().audio_au = {3};
  ctx().audio_errors = 2;
  ctx().audio_decoder = std::make_unique<atrac3plus::Decoder>(2);
  ASSERT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 5u);
  for (const char* row : {"sceMpegFlushAllStream", "sceMpegFlushStream"}) {
    EXPECT_EQ(call(row, {HANDLE, 0}), 0u);
    EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 8u);
    EXPECT_EQ(std::tie(rb().video_pos, rb().audio_pos, rb().video_offset), std::make_tuple(3ull, 3ull, 0u));
    EXPECT_EQ(rb().audio_next_packet, std::nullopt);
    EXPECT_TRUE(rb().audio_carry.empty() && ctx().video_au.empty() && ctx().audio_au.empty());
    EXPECT_FALSE(ctx().audio_decoder);
    EXPECT_EQ(rb().video_last_pts, std::optional<u64>(40));
    EXPECT_EQ(rb().audio_samples, 2048u);
    EXPECT_EQ(ctx().audio_errors, 2u);
  }
  EXPECT_EQ(call("sceMpegFlushAllStream", {HANDLE + 8}), 0u);
}

TEST_F(MpegTest, InitAuWritesAnUntimedRecord) {
  mem.fill(AU, 0x55, 28);
  EXPECT_EQ(call("sceMpegInitAu", {0, 0x20001, AU}), 0u);
  const u32 expected[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x20001, 0, 0x55555555};
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(mem.read_u32(AU + 4 * i), expected[i]) << i;
  mpeg::init_au(mem, AU, 0x123456789, 7);
  const u32 timed[] = {1, 0x23456789, 1, 0x23456789, 7, 0};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(mem.read_u32(AU + 4 * i), timed[i]) << i;
}

// Packs.

TEST_F(MpegTest, PackPayloads) {
  struct Case {
    const char* what;
    Bytes pack;
    u8 id;
    bool is_private;
    u8 sub;
    Bytes bytes;
    std::optional<u64> pts;
  };
  Bytes not_a_pack = pack({{0xE0, {1, 2}, 5}});
  not_a_pack[3] = 0xBB;
  Bytes long_pes = pack({{0xE0, Bytes(1000, 9), 77}});
  long_pes[18] = 0xFF;  // the length says 0xFFxx: the packet runs past the pack
  Bytes after_cut = pack({{0xE0, {1}, std::nullopt}, {0xE0, {2}, std::nullopt}});
  after_cut[14 + 10 + 2] = 0x02;  // the second start code is broken: reading stops
  const u64 big = (u64{1} << 33) - 2;
  const Case cases[] = {
      {"not a pack", not_a_pack, 0xE0, false, 0, {}, std::nullopt},
      {"stuffing 5", pack({{0xE0, {1, 2, 3}, 90000}}, 5), 0xE0, false, 0, {1, 2, 3}, 90000},
      {"two packets, the first stamp",
       pack({{0xE0, {1}, 1}, {0xBD, {0, 8}, 2}, {0xE0, {2}, 3}}),
       0xE0,
       false,
       0,
       {1, 2},
       1},
      {"a stamp from a later packet",
       pack({{0xE0, {1}, std::nullopt}, {0xE0, {2}, 33}}),
       0xE0,
       false,
       0,
       {1, 2},
       33},
      {"33-bit stamp", pack({{0xE0, {4}, big}}), 0xE0, false, 0, {4}, big},
      {"other sub-streams skipped, stamp too",
       pack({{0xBD, {1, 7}, 11}, {0xBD, {0, 8}, std::nullopt}, {0xBD, {0, 9}, 12}}),
       0xBD,
       true,
       0,
       {0, 8, 0, 9},
       12},
      {"private packet without payload", pack({{0xBD, {}, 11}}), 0xBD, true, 0, {}, std::nullopt},
      {"length past the pack", long_pes, 0xE0, false, 0, cat({Bytes(1000, 9), Bytes(2048 - 28 - 1000, 0)}),
       77},
      {"missing start code", after_cut, 0xE0, false, 0, {1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mem.write_bytes(DATA, c.pack);
    const mpeg::PackPayload p = mpeg::read_pack_payload(mem, DATA, c.id, c.is_private, c.sub);
    EXPECT_EQ(p.bytes, c.bytes);
    EXPECT_EQ(p.pts, c.pts);
  }
  // A pack at the very end of memory reads zeros past it and never fails.
  const Bytes end_pack = pack({{0xE0, {1, 2}, 5}});
  mem.write_bytes(RAM_END - 40, Bytes(end_pack.begin(), end_pack.begin() + 40));
  EXPECT_EQ(mpeg::read_pack_payload(mem, RAM_END - 40, 0xE0, false, 0).bytes, (Bytes{1, 2}));
}

// Video access units.

/// Video payload with access unit delimiters at the given offsets, other bytes 0x80.
Bytes video_es(size_t size, std::initializer_list<size_t> delimiters, bool four_byte = false) {
  Bytes b(size, 0x80);
  for (size_t d : delimiters) {
    size_t at = d;
    if (four_byte) b[at++] = 0;
    b[at] = 0, b[at + 1] = 0, b[at + 2] = 1, b[at + 3] = 0x09;
  }
  return b;
}

TEST_F(MpegTest, VideoUnitsAreCutAtDelimiters) {
  movie(8);
  k.trace.emplace();
  const Bytes es = video_es(1500, {0, 1000});
  feed({pack({{0xE0, es, 90000}})});
  mem.write_u32(AU + 16, 0x20005);
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(ctx().video_au, Bytes(es.begin(), es.begin() + 1000));
  EXPECT_EQ(au_pts(), 90000u);
  EXPECT_EQ(mem.read_u32(AU + 8), 0u);
  EXPECT_EQ(mem.read_u32(AU + 12), 90000u);
  EXPECT_EQ(mem.read_u32(AU + 16), 0x20005u);
  EXPECT_EQ(mem.read_u32(AU + 20), 0u);
  EXPECT_EQ(std::tie(rb().video_pos, rb().video_offset), std::make_tuple(0ull, 1000u));
  EXPECT_EQ(note(), "  avc au 0:0 .. 0:1000 pts 90000");

  // The next unit has no end in the ring yet: nothing changes.
  mem.write_u32(AU, 0x5A5A);
  EXPECT_EQ(avc(), ERR_MPEG_NO_AU);
  EXPECT_EQ(mem.read_u32(AU), 0x5A5Au);
  EXPECT_EQ(std::tie(rb().video_pos, rb().video_offset), std::make_tuple(0ull, 1000u));
  EXPECT_EQ(ctx().video_au.size(), 1000u);

  // Its end comes in the next packets, split 00 | 00 01 09. It starts in packet 0, whose stamp went to
  // the unit before: the last stamp + 3003.
  Bytes tail = video_es(600, {});
  tail[599] = 0;
  feed({pack({{0xE0, tail, 93500}}), pack({{0xE0, {0, 1, 9, 0x80}, 96006}})});
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(ctx().video_au.size(), 500u + 599);
  EXPECT_EQ(au_pts(), 93003u);
  EXPECT_EQ(note(), "  avc au 0:1000 .. 1:599 pts 93003");
  ASSERT_EQ(avc(), ERR_MPEG_NO_AU);
  // At the end of the stream the rest is the last unit.
  rb().stream_end = true;
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(ctx().video_au, (Bytes{0, 0, 1, 9, 0x80}));
  EXPECT_EQ(au_pts(), 93500u);  // packet 1 starts this unit and its stamp is still unused
  EXPECT_EQ(note(), "  avc au 1:599 .. 3:0 pts 93500");
  EXPECT_EQ(avc(), ERR_MPEG_NO_AU);
}

TEST_F(MpegTest, VideoTimeStampsFromTheLastUnit) {
  movie(8);
  feed({pack({{0xE0, video_es(3000 / 2, {0, 500, 1000}), 1000}})});
  const u64 expected[] = {1000, 4003};
  for (u64 pts : expected) {
    ASSERT_EQ(avc(), 0u);
    EXPECT_EQ(au_pts(), pts);
  }
  // A unit in a packet without a stamp before any unit had one is stamped 0.
  reset();
  movie(8);
  feed({pack({{0xE0, video_es(1000, {0, 500}), std::nullopt}})});
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(au_pts(), 0u);
}

TEST_F(MpegTest, AFourByteStartCodeOpensAUnit) {
  movie(8);
  feed({pack({{0xE0, video_es(900, {0, 400}, true), 5}})});
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(ctx().video_au.size(), 401u);  // the zero before 00 00 01 stays with this unit
  EXPECT_EQ(rb().video_offset, 401u);
  rb().stream_end = true;
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(ctx().video_au.size(), 499u);
}

TEST_F(MpegTest, UnitsNeedTheirContextAndRing) {
  EXPECT_EQ(avc(), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(atrac(), ERR_MPEG_INVALID_VALUE);
  movie(4);
  call("sceMpegRingbufferDestruct", {RING});
  EXPECT_EQ(avc(), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(atrac(), ERR_MPEG_INVALID_VALUE);
}

// Audio access units.

TEST_F(MpegTest, AudioUnitsCutFramesAndTimeThemByTheClock) {
  movie(8);
  k.trace.emplace();
  const Bytes f0 = frame(0x28, 0x17, 1), f1 = frame(0x28, 0x17, 2), f2 = frame(0x28, 0x17, 3);
  // 200-byte frames; the second straddles the packets and the header of packet 1 says 50 bytes end it.
  const Bytes s = cat({f0, f1, f2});
  feed({pack({{0xBD, audio(0, 0, Bytes(s.begin(), s.begin() + 350)), 90000}}),
        pack({{0xBD, audio(0, 50, Bytes(s.begin() + 350, s.end())), 94179}}),
        pack({{0xBD, audio(0, 0, {}), 98359}})});
  mem.write_u32(AU + 16, 0x20002);
  const std::pair<u64, Bytes> units[] = {{90000, f0}, {94179, f1}};
  for (const auto& [pts, f] : units) {
    ASSERT_EQ(atrac(), 0u);
    EXPECT_EQ(au_pts(), pts);
    EXPECT_EQ(mem.read_u32(AU + 16), 0x20002u);
    EXPECT_EQ(ctx().audio_au, f);
  }
  EXPECT_EQ(note(), "  atrac au pts 94179: unit of 200 bytes");
  EXPECT_EQ(rb().audio_pos, 1u);
  // 98359 is not later than the third unit's time: more data first.
  EXPECT_EQ(atrac(), ERR_MPEG_NO_AU);
  EXPECT_EQ(rb().audio_samples, 4096u);
  rb().stream_end = true;
  ASSERT_EQ(atrac(), 0u);
  EXPECT_EQ(au_pts(), 98359u);
  EXPECT_EQ(ctx().audio_au, f2);
  EXPECT_EQ(rb().audio_jumps, 0u);
  // Past the frames, units keep coming empty until the clock runs 16718 ticks past the last stamp.
  u32 empty = 0;
  while (atrac() == 0) {
    EXPECT_TRUE(ctx().audio_au.empty());
    ++empty;
  }
  EXPECT_EQ(empty, 4u);
  EXPECT_EQ(rb().audio_pos, 3u);
  EXPECT_EQ(call("sceMpegRingbufferAvailableSize", {RING}), 5u);  // video has not moved
}

TEST_F(MpegTest, AudioClockAgainstTheStampsInTheRing) {
  struct Case {
    const char* what;
    u64 samples;
    bool stream_end;
    u32 result;
    u64 pts;
  };
  // Stamps 1000 and 5000 in the ring, base 1000.
  const Case cases[] = {
      {"first unit", 0, false, 0, 1000},
      {"the ring does not reach the unit", 2048, false, ERR_MPEG_NO_AU, 0},
      {"at the end it is delivered", 2048, true, 0, 5179},
      {"last plus 16718", 4 * 2048, true, 0, 1000 + 4 * 2048 * 90000 / 44100},
      {"used up", 2048 * 5, true, ERR_MPEG_NO_AU, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    movie(8);
    feed({pack({{0xBD, audio(0, 0, {}), 1000}}), pack({}), pack({{0xBD, audio(0, 0, {}), 5000}})});
    if (c.samples) rb().audio_base_pts = 1000;
    rb().audio_samples = c.samples;
    rb().stream_end = c.stream_end;
    EXPECT_EQ(atrac(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(au_pts(), c.pts);
    }
    EXPECT_EQ(rb().audio_samples, c.result == 0 ? c.samples + 2048 : c.samples);
    EXPECT_EQ(rb().audio_pos, std::string(c.what) == "used up" ? 3u : (c.result == 0 && c.samples ? 2u : 0u));
  }
  // With 2048 samples out and base 90000 the unit is stamped 94179; 44100 samples later, base + 90000.
  for (const auto& [samples, pts] : {std::pair<u64, u64>{2048, 94179}, {44100, 180000}}) {
    reset();
    movie(8);
    feed({pack({{0xBD, audio(0, 0, {}), 90000}}), pack({{0xBD, audio(0, 0, {}), 900000}})});
    rb().audio_base_pts = 90000;
    rb().audio_samples = samples;
    ASSERT_EQ(atrac(), 0u);
    EXPECT_EQ(au_pts(), pts);
  }
}

TEST_F(MpegTest, AudioReaderStartsAfterTheBytesOfAnEarlierFrame) {
  movie(8);
  const Bytes f = frame(0x28, 0x17, 4);
  // 1000 payload bytes: header, 100 bytes that end a frame begun before (looking like a frame header
  // themselves), then a frame.
  Bytes body = frame(0x28, 0x02, 0x0F);
  body.resize(100, 0x0F);
  body.insert(body.end(), f.begin(), f.end());
  body.resize(996, 0x33);
  feed({pack({{0xBD, audio(0, 100, body), 500}}), pack({{0xBD, audio(0, 0, {}), 900000}})});
  ASSERT_EQ(atrac(), 0u);
  EXPECT_EQ(ctx().audio_au, f);
  EXPECT_EQ(rb().audio_carry, Bytes(696, 0x33));
  EXPECT_EQ(rb().audio_next_packet, std::optional<u64>(1));
}

TEST_F(MpegTest, CarriedBytesWithoutASyncGiveAnEmptyUnit) {
  movie(8);
  feed({pack({{0xBD, audio(0, 0, Bytes(300, 0x11)), 500}}),
        pack({{0xBD, audio(0, 0, Bytes(300, 0x22)), 900000}})});
  ASSERT_EQ(atrac(), 0u);
  EXPECT_TRUE(ctx().audio_au.empty());
  EXPECT_EQ(au_pts(), 500u);
  EXPECT_EQ(rb().audio_carry.size(), 600u);
  EXPECT_EQ(rb().audio_next_packet, std::optional<u64>(2));
}

TEST_F(MpegTest, AudioReaderJumpsToTheClock) {
  movie(8);
  feed({pack({{0xBD, audio(0, 0, Bytes(100, 0x11)), 1000}}),
        pack({{0xBD, audio(0, 0, Bytes(100, 0x22)), 2000}}), pack({{0xBD, audio(0, 0, {}), 900000}})});
  rb().audio_base_pts = 1000;
  rb().audio_samples = 2048;  // 5179: the second packet is the last one not after the unit
  rb().audio_next_packet = 0;
  rb().audio_carry = {0x0F, 0xD0, 0x28, 0x17};  // a frame that never completes
  rb().written = 1;
  ASSERT_EQ(atrac(), ERR_MPEG_NO_AU);  // only one stamp in the ring, not past the unit
  rb().written = 3;
  // A reader still behind the clock's packet after it cut a frame jumps ahead and forgets what it carried.
  const Bytes f = frame(0x28, 0x00, 5);
  rb().audio_carry = cat({f, Bytes(10, 0x66)});
  ASSERT_EQ(atrac(), 0u);
  EXPECT_EQ(ctx().audio_au, f);
  EXPECT_EQ(rb().audio_jumps, 1u);
  EXPECT_EQ(rb().audio_next_packet, std::optional<u64>(1));
  EXPECT_EQ(rb().audio_pos, 1u);
  EXPECT_TRUE(rb().audio_carry.empty());
}

TEST_F(MpegTest, FrameSizesAndChannels) {
  movie(8);
  struct Case {
    u8 b2, b3;
    size_t size;
    u32 channels;
  };
  const Case cases[] = {
      {0x28, 0x17, 200, 2}, {0x04, 0x17, 200, 1}, {0x29, 0x17, 2248, 2}, {0x00, 0x00, 16, 2}};
  for (const Case& c : cases) {
    const Bytes f = frame(c.b2, c.b3, 0x40);
    ASSERT_EQ(f.size(), c.size);
    ctx().audio_au = f;
    mem.fill(OUT, 0x5A, 8192);
    EXPECT_EQ(call("sceMpegAtracDecode", {HANDLE, 0, OUT, 0}), 0u);
    ASSERT_NE(ctx().audio_decoder, nullptr);
    EXPECT_EQ(ctx().audio_decoder->channels(), c.channels);
    EXPECT_NE(mem.read_u32(OUT + 8188), 0x5A5A5A5Au);
  }
  // The unit stays for another decode; a unit whose length is not its frame's is silence, not an error.
  ctx().audio_errors = 0;
  Bytes bad = frame(0x28, 0x17, 0x40);
  bad.pop_back();
  ctx().audio_au = bad;
  ctx().audio_decoder.reset();
  mem.fill(OUT, 0x5A, 8196);
  EXPECT_EQ(call("sceMpegAtracDecode", {HANDLE, 0, OUT, 0}), 0u);
  EXPECT_EQ(mem.read_bytes(OUT, 8196), cat({Bytes(8192, 0), Bytes(4, 0x5A)}));
  EXPECT_EQ(ctx().audio_errors, 0u);
  EXPECT_FALSE(ctx().audio_decoder);
  EXPECT_EQ(ctx().audio_au, bad);
  // Without a context the output is silence too.
  mem.fill(OUT, 0x5A, 8192);
  EXPECT_EQ(call("sceMpegAtracDecode", {HANDLE + 8, 0, OUT, 0}), 0u);
  EXPECT_EQ(mem.read_bytes(OUT, 8192), Bytes(8192, 0));
  EXPECT_EQ(call("sceMpegQueryAtracEsSize", {HANDLE, OUT, OUT + 4}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 2048u);
  EXPECT_EQ(mem.read_u32(OUT + 4), 8192u);
}

TEST_F(MpegTest, ReadersStartNoFurtherBackThanTheRingHolds) {
  // Ten packets went through a ring of four while both readers stayed at packet 0: only 6 to 9 are left.
  movie(4);
  k.trace.emplace();
  for (u64 w = 0; w < 10; ++w)
    feed({pack({{0xE0, video_es(300, {0}), 1000 * w},
                {0xBD, audio(0, 0, frame(0x28, 0x17, static_cast<u8>(w))), 1000 * w}})});
  rb().audio_next_packet = 0;
  rb().audio_carry = {0x0F, 0xD0, 0x28, 0x17};
  ASSERT_EQ(avc(), 0u);
  EXPECT_EQ(note(), "  avc au 6:0 .. 7:0 pts 6000");
  ASSERT_EQ(atrac(), 0u);
  EXPECT_EQ(au_pts(), 6000u);
  EXPECT_EQ(ctx().audio_au, frame(0x28, 0x17, 6));
  EXPECT_EQ(rb().audio_pos, 6u);
}

// Picture rows, without a picture decoder.

TEST_F(MpegTest, PictureRowsWithoutPictures) {
  movie(8);
  const u32 FB = 0x04000000, STATUS = OUT + 0x100, MODE = OUT + 0x200;
  mem.write_u32(MODE + 4, 4);
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE, MODE}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(ctx().pixel_mode, 3u);
  mem.write_u32(MODE + 4, 1);
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE, MODE}), 0u);
  EXPECT_EQ(ctx().pixel_mode, 1u);
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE + 8, MODE}), 0u);

  // A decode takes the unit; with no picture it clears 272 lines of the frame buffer and reports 1.
  ctx().video_au = {1, 2, 3};
  mem.write_u32(OUT, FB);
  mem.fill(FB, 0xEE, 2 * 512 * 272 + 4);
  EXPECT_EQ(call("sceMpegAvcDecode", {HANDLE, 0, 512, OUT, STATUS}), 0u);
  EXPECT_TRUE(ctx().video_au.empty());
  EXPECT_EQ(mem.read_bytes(FB, 2 * 512 * 272 + 4), cat({Bytes(2 * 512 * 272, 0), Bytes(4, 0xEE)}));
  EXPECT_EQ(mem.read_u32(STATUS), 1u);

  ctx().video_au = {1};
  mem.write_u32(STATUS, 9);
  mem.write_u32(OUT + 4, 0x08980000);
  mem.fill(0x08980000, 0x77, 32);
  EXPECT_EQ(call("sceMpegAvcDecodeYCbCr", {HANDLE, 0, OUT + 4, STATUS}), 0u);
  EXPECT_TRUE(ctx().video_au.empty());
  EXPECT_EQ(mem.read_u32(STATUS), 0u);
  EXPECT_EQ(mem.read_bytes(0x08980000, 32), Bytes(32, 0x77));

  for (const auto& [row, at] : {std::pair{"sceMpegAvcDecodeStop", 3}, {"sceMpegAvcDecodeStopYCbCr", 2}}) {
    cpu.gpr[reg::A0 + at] = STATUS;
    mem.write_u32(STATUS, 9);
    EXPECT_EQ(call(row), 0u);
    EXPECT_EQ(mem.read_u32(STATUS), 0u) << row;
  }

  struct Size {
    u32 w, h, result, size;
  };
  const Size sizes[] = {{4, 2, 0, 28},
                        {5, 3, 0, 15 + 4 + 16},
                        {480, 272, 0, 480 * 272 + 136 * 480 + 16},
                        {0, 2, ERR_MPEG_INVALID_VALUE, 0},
                        {1025, 2, ERR_MPEG_INVALID_VALUE, 0},
                        {2, 1025, ERR_MPEG_INVALID_VALUE, 0}};
  for (const Size& s : sizes) {
    mem.write_u32(OUT, 0);
    EXPECT_EQ(call("sceMpegAvcQueryYCbCrSize", {HANDLE, 0, s.w, s.h, OUT}), s.result) << s.w << "x" << s.h;
    EXPECT_EQ(mem.read_u32(OUT), s.size);
  }
  EXPECT_EQ(call("sceMpegAvcQueryYCbCrSize", {HANDLE, 0, 4, 2, 0}), ERR_MPEG_INVALID_VALUE);

  const u32 YCC = 0x08990000;
  mem.fill(YCC, 0xEE, 32);
  EXPECT_EQ(call("sceMpegAvcInitYCbCr", {HANDLE, 0, 4, 2, YCC}), 0u);
  EXPECT_EQ(mem.read_bytes(YCC, 32), cat({Bytes{4, 0, 0, 0, 2, 0, 0, 0}, Bytes(8, 0xEE), Bytes(8, 16),
                                          Bytes(4, 128), Bytes(4, 0xEE)}));
  EXPECT_EQ(call("sceMpegAvcInitYCbCr", {HANDLE, 0, 0, 2, YCC}), ERR_MPEG_INVALID_VALUE);

  EXPECT_EQ(call("sceMpegAvcCsc", {HANDLE, YCC, OUT, 0, FB}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(call("sceMpegAvcCsc", {HANDLE, YCC, OUT, 512, FB}), 0u);
  mem.write_u32(YCC, 1025);
  EXPECT_EQ(call("sceMpegAvcCsc", {HANDLE, YCC, OUT, 512, FB}), ERR_MPEG_INVALID_VALUE);
}

}  // namespace
}  // namespace tovrane
