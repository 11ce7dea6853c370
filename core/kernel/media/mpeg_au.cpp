// MPEG contexts, their streams and the cutting of video access units out of the ringbuffer's packs.

#include <array>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/mpeg_internal.h"
#include "core/mem.h"

namespace tovrane::mpeg {

namespace {

constexpr u32 RECORD_MPEG = 40;  // the ringbuffer record's word for the work-area address
constexpr u32 AU_ES = 16;
constexpr u64 FRAME_TICKS = 3003;  // one frame at 29.97 Hz on the 90 kHz clock
// Headers are parsed only while they start below this offset, so the fixed reads up to 13 bytes
// into a header stay inside the PACK_READ buffer.
constexpr u32 PACK_SCAN_END = 0x7F8;
// A time stamp near the pack's end reads a few bytes past it, as the hardware reader does.
constexpr u32 PACK_READ = Ringbuffer::PACKET_SIZE + 16;

// Bytes that read_into does not supply are filled one at a time with peek.
std::array<u8, PACK_READ> pack_bytes(Memory& mem, u32 pack) {
  std::array<u8, PACK_READ> b{};
  const size_t n = mem.read_into(pack, b);
  for (size_t i = n; i < b.size(); ++i) b[i] = mem.peek<u8>(pack + static_cast<u32>(i));
  return b;
}

std::vector<u8> video_payload(Memory& mem, const Ringbuffer& rb, u64 w) {
  const std::optional<u32> at = pack_address(rb, w);
  return at ? read_pack_payload(mem, *at, VIDEO_STREAM, false, 0).bytes : std::vector<u8>{};
}

std::optional<u64> video_pts(Memory& mem, const Ringbuffer& rb, u64 w) {
  const std::optional<u32> at = pack_address(rb, w);
  return at ? read_pack_payload(mem, *at, VIDEO_STREAM, false, 0).pts : std::nullopt;
}

/// A byte of the video stream and where it came from.
struct Placed {
  // Defaults to 0xFF so that an unfilled window cannot match the 00 00 01 start code.
  u8 byte = 0xFF;
  u64 packet = 0;
  u64 offset = 0;
};

}  // namespace

PackPayload read_pack_payload(Memory& mem, u32 pack, u8 stream_id, bool is_private, u8 sub_id) {
  PackPayload out;
  const std::array<u8, PACK_READ> b = pack_bytes(mem, pack);
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return out;
  // After the 00 00 01 BA pack start code, skips the 14-byte pack header plus the stuffing length
  // in the low 3 bits of byte 13.
  u32 o = 14 + (b[13] & 7);
  while (o < PACK_SCAN_END) {
    if (b[o] != 0 || b[o + 1] != 0 || b[o + 2] != 1) break;
    // Each PES packet ends 6 bytes past its start plus its 16-bit length, clamped to the pack.
    // Because o is below 2040, end is at least o + 6, so the walk always advances.
    const u32 end = std::min<u32>(o + 6 + ((u32{b[o + 4]} << 8) | b[o + 5]), Ringbuffer::PACKET_SIZE);
    if (b[o + 3] == stream_id) {
      // The payload follows the 9-byte fixed header and the header-data length in byte 8; a
      // private stream's first payload byte must equal sub_id.
      const u32 start = o + 9 + b[o + 8];
      if (!is_private || (start < end && b[start] == sub_id)) {
        // Bit 7 of byte 7 flags a PTS, and only the first one found is kept; the 33-bit stamp
        // spans five bytes, with marker bits masked off.
        if (!out.pts && (b[o + 7] & 0x80)) {
          out.pts = (u64{b[o + 9] & 0x0Eu} << 29) | (u64{b[o + 10]} << 22) | (u64{b[o + 11] & 0xFEu} << 14) |
                    (u64{b[o + 12]} << 7) | (b[o + 13] >> 1);
        }
        // A header that claims more data than the packet holds leaves start >= end and adds no
        // bytes.
        if (start < end) out.bytes.insert(out.bytes.end(), b.begin() + start, b.begin() + end);
      }
    }
    o = end;
  }
  return out;
}

void init_au(Memory& mem, u32 record, std::optional<u64> t, u32 es) {
  const u32 hi = t ? static_cast<u32>(*t >> 32) : 0xFFFFFFFF;
  const u32 lo = t ? static_cast<u32>(*t) : 0xFFFFFFFF;
  for (u32 w : {hi, lo, hi, lo, es, 0u}) {
    mem.write_u32(record, w);
    record += 4;
  }
}

void sceMpegCreate(HleCtx& ctx) {
  const u32 handle = ctx.arg(0), work = ctx.arg(1), ring = ctx.arg(3);
  // Needs a work area of at least WORK_AREA_SIZE and a ring that is already constructed.
  if (ctx.arg(2) < WORK_AREA_SIZE) return ctx.ret(ERR_MPEG_WORK_AREA);
  if (!find_ring(ctx.kernel, ring)) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  ctx.mem.write_u32(handle, work);
  ctx.mem.write_u32(ring + RECORD_MPEG, work);
  MpegContext c;
  c.ring_addr = ring;
  // Creating again at the same work area replaces the context with a fresh one.
  ctx.kernel.mpeg_contexts.insert_or_assign(work, std::move(c));
  ctx.ret(0);
}

void sceMpegDelete(HleCtx& ctx) {
  ctx.kernel.mpeg_contexts.erase(ctx.mem.read_u32(ctx.arg(0)));
  ctx.ret(0);
}

void sceMpegRegistStream(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  // An unknown handle still returns 0 rather than a stream handle.
  if (!c) return ctx.ret(0);
  const u32 type = ctx.arg(1);
  if (type == 0) c->video_registered = true;
  if (type == 1) {
    c->audio_registered = true;
    c->audio_stream = static_cast<u8>(ctx.arg(2));
  }
  if (Ringbuffer* rb = find_ring(ctx.kernel, c->ring_addr)) {
    // Registering clears the end flag and the stream's timing state, so a new stream is timed from
    // its own first stamp.
    rb->stream_end = false;
    if (type == 0) {
      rb->video_last_pts.reset();
      rb->video_pts_packet.reset();
    }
    if (type == 1) {
      rb->audio_base_pts.reset();
      rb->audio_next_packet.reset();
      rb->audio_carry.clear();
      rb->audio_samples = 0;
    }
  }
  const u32 n = ++ctx.kernel.mpeg_handle_counter;
  // For example, audio (type 1) as the 5th handle gives 0x10000 | 0x100 | 5 = 0x10105. The counter
  // is shared with sceMpegMallocAvcEsBuf.
  ctx.ret(0x10000 | (type << 8) | (n & 0xFF));
}

void flush_streams(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  if (!c) return ctx.ret(0);
  if (Ringbuffer* rb = find_ring(ctx.kernel, c->ring_addr)) {
    // Moves both readers to the writer, discarding unread packets; the decoders are dropped and
    // are made again on next use.
    rb->video_pos = rb->written;
    rb->audio_pos = rb->written;
    rb->video_offset = 0;
    rb->audio_next_packet.reset();
    rb->audio_carry.clear();
  }
  c->video_au.clear();
  c->audio_au.clear();
  c->audio_decoder.reset();
  c->video_decoder.reset();
  ctx.ret(0);
}

void sceMpegMallocAvcEsBuf(HleCtx& ctx) {
  const u32 n = ++ctx.kernel.mpeg_handle_counter;
  ctx.ret(0x20000 + (n & 0xFFFF));
}

void sceMpegInitAu(HleCtx& ctx) {
  init_au(ctx.mem, ctx.arg(2), std::nullopt, ctx.arg(1));
  ctx.ret(0);
}

void sceMpegGetAvcAu(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  Ringbuffer* rb = c ? find_ring(ctx.kernel, c->ring_addr) : nullptr;
  if (!rb) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  u64 s = rb->video_pos, u = rb->video_offset;
  // A reader a lap or more behind would read slots that later packets overwrote (and scan without end
  // in a state restored with such positions): it starts at the oldest packet the ring still holds.
  if (s < oldest_packet(*rb)) {
    s = oldest_packet(*rb);
    u = 0;
  }
  std::vector<u8> bytes;
  std::array<Placed, 3> window{};
  std::optional<Placed> cut;  // the first zero of the next unit's delimiter
  // Walks payload bytes from (s, u) across packets, keeping the last three bytes with their packet
  // and offset, until the next unit's delimiter appears.
  for (u64 w = s; w < rb->written && !cut; ++w) {
    const std::vector<u8> p = video_payload(ctx.mem, *rb, w);
    for (u64 j = w == s ? u : 0; j < p.size(); ++j) {
      const u8 c8 = p[j];
      // 00 00 01 then NAL type 9; the delimiter that opens this unit (maybe after a fourth zero) is not a
      // cut.
      if ((c8 & 0x1F) == 9 && window[0].byte == 0 && window[1].byte == 0 && window[2].byte == 1 &&
          !(window[0].packet == s && window[0].offset <= u + 1)) {
        cut = window[0];
        break;
      }
      bytes.push_back(c8);
      window = {window[1], window[2], Placed{c8, w, j}};
    }
  }
  u64 next_packet, next_offset;
  if (cut) {
    // The 00 00 01 already pushed belongs to the next unit's delimiter, so those three bytes are
    // removed.
    bytes.resize(bytes.size() < 3 ? 0 : bytes.size() - 3);
    next_packet = cut->packet;
    next_offset = cut->offset;
  } else if (rb->stream_end && !bytes.empty()) {
    next_packet = rb->written;
    next_offset = 0;
  } else {
    return ctx.ret(ERR_MPEG_NO_AU);
  }
  const std::optional<u64> t = video_pts(ctx.mem, *rb, s);
  u64 pts = 0;
  // A packet's stamp is used only once; after that, time advances one frame from the last stamp,
  // so 90000 becomes 93003. With neither a fresh stamp nor a last stamp, pts is 0.
  if (t && rb->video_pts_packet != s) {
    pts = *t;
  } else if (rb->video_last_pts) {
    pts = *rb->video_last_pts + FRAME_TICKS;
  }
  const u32 record = ctx.arg(2);
  // Rewrites the time stamps but keeps the record's ES word.
  init_au(ctx.mem, record, pts, ctx.mem.read_u32(record + AU_ES));
  if (ctx.kernel.trace) {
    ctx.kernel.trace->push_back("  avc au " + std::to_string(s) + ":" + std::to_string(u) + " .. " +
                                std::to_string(next_packet) + ":" + std::to_string(next_offset) + " pts " +
                                std::to_string(pts));
  }
  if (t) rb->video_pts_packet = s;
  rb->video_last_pts = pts;
  // The next call starts at the cut, on the first zero of the next delimiter.
  rb->video_pos = next_packet;
  rb->video_offset = static_cast<u32>(next_offset);
  c->video_au = std::move(bytes);
  ctx.ret(0);
}

}  // namespace tovrane::mpeg
