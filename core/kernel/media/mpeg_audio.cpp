// Movie audio: ATRAC3plus frames cut out of the private-stream packs of the ringbuffer, timed by the
// audio clock (2048 samples a unit at 44,100 Hz on the 90 kHz MPEG clock), and decoded.

#include <algorithm>
#include <cstring>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/mpeg_internal.h"
#include "core/mem.h"

namespace tovrane::mpeg {

namespace {

constexpr u32 AU_ES = 16;
constexpr u32 ES_SIZE = 2048;
constexpr u32 OUTPUT_SIZE = 8192;  // 2048 stereo frames of 16-bit samples
constexpr u64 SAMPLES_PER_UNIT = 2048;
constexpr u64 CLOCK_HZ = 90000, SAMPLE_HZ = 44100;
// How far past the last time stamp in the ring the clock may run at the end of the stream: 8192 samples.
constexpr u64 END_SLACK = 8192 * CLOCK_HZ / SAMPLE_HZ;
constexpr u8 SYNC0 = 0x0F, SYNC1 = 0xD0;
constexpr size_t PAYLOAD_HEADER = 4;

std::vector<u8> audio_payload(Memory& mem, const Ringbuffer& rb, u64 w, u8 sub,
                              std::optional<u64>* pts = nullptr) {
  const std::optional<u32> at = pack_address(rb, w);
  if (!at) return {};
  PackPayload p = read_pack_payload(mem, *at, PRIVATE_STREAM, true, sub);
  if (pts) *pts = p.pts;
  return std::move(p.bytes);
}

/// The whole frame's length from its header (at least 4 bytes).
size_t frame_size(const std::vector<u8>& f) {
  return ((size_t{f[2]} & 3) << 8 | f[3]) * 8 + 16;
}

}  // namespace

void sceMpegQueryAtracEsSize(HleCtx& ctx) {
  ctx.mem.write_u32(ctx.arg(1), ES_SIZE);
  ctx.mem.write_u32(ctx.arg(2), OUTPUT_SIZE);
  ctx.ret(0);
}

void sceMpegGetAtracAu(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  Ringbuffer* rb = c ? find_ring(ctx.kernel, c->ring_addr) : nullptr;
  if (!rb) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  const u8 sub = c->audio_stream;
  std::vector<std::pair<u64, u64>> stamps;  // (packet, time stamp)
  // Slots a lap or more behind the writer hold later packets: the readers start no further back.
  const u64 oldest = oldest_packet(*rb);
  for (u64 w = std::max(rb->audio_pos, oldest); w < rb->written; ++w) {
    std::optional<u64> pts;
    audio_payload(ctx.mem, *rb, w, sub, &pts);
    if (pts) stamps.emplace_back(w, *pts);
  }
  if (stamps.empty()) return ctx.ret(ERR_MPEG_NO_AU);
  const u64 base = rb->audio_base_pts.value_or(stamps.front().second);
  const u64 at = base + rb->audio_samples * CLOCK_HZ / SAMPLE_HZ;
  const u64 last = stamps.back().second;
  if (last <= at && !rb->stream_end) return ctx.ret(ERR_MPEG_NO_AU);
  if (rb->stream_end && at > last + END_SLACK) {
    rb->audio_pos = rb->written;
    return ctx.ret(ERR_MPEG_NO_AU);
  }
  const u32 record = ctx.arg(2);
  init_au(ctx.mem, record, at, ctx.mem.read_u32(record + AU_ES));

  u64 r = rb->audio_next_packet.value_or(rb->audio_pos);
  std::vector<u8> carry = rb->audio_carry;
  if (r < oldest) {
    r = oldest;
    carry.clear();
  }
  std::vector<u8> frame;
  for (;;) {
    // A frame starts at its sync bytes; bytes before them are lost data.
    const u8 sync[] = {SYNC0, SYNC1};
    const auto found = std::search(carry.begin(), carry.end(), sync, sync + 2);
    if (found != carry.end()) {
      carry.erase(carry.begin(), found);
      if (carry.size() >= 4 && carry.size() >= frame_size(carry)) {
        const auto end = carry.begin() + static_cast<std::ptrdiff_t>(frame_size(carry));
        frame.assign(carry.begin(), end);
        carry.erase(carry.begin(), end);
        break;
      }
    }
    if (r >= rb->written) break;
    const std::vector<u8> p = audio_payload(ctx.mem, *rb, r, sub);
    if (p.size() >= PAYLOAD_HEADER) {
      // Starting afresh, the header tells how many bytes still belong to a frame begun earlier.
      const size_t skip =
          carry.empty() ? std::min(((size_t{p[2]} << 8) | p[3]) + PAYLOAD_HEADER, p.size()) : PAYLOAD_HEADER;
      carry.insert(carry.end(), p.begin() + static_cast<std::ptrdiff_t>(skip), p.end());
    }
    ++r;
  }
  if (ctx.kernel.trace) {
    ctx.kernel.trace->push_back("  atrac au pts " + std::to_string(at) + ": unit of " +
                                std::to_string(frame.size()) + " bytes");
  }
  u64 consumed = rb->audio_pos;
  for (auto it = stamps.rbegin(); it != stamps.rend(); ++it) {
    if (it->second <= at) {
      consumed = it->first;
      break;
    }
  }
  if (r < consumed) {
    r = consumed;
    carry.clear();
    ++rb->audio_jumps;
  }
  rb->audio_base_pts = base;
  rb->audio_samples += SAMPLES_PER_UNIT;
  rb->audio_pos = consumed;
  rb->audio_next_packet = r;
  rb->audio_carry = std::move(carry);
  c->audio_au = std::move(frame);
  ctx.ret(0);
}

void sceMpegAtracDecode(HleCtx& ctx) {
  std::vector<i16> out(OUTPUT_SIZE / 2, 0);
  MpegContext* c = find_context(ctx);
  if (c && c->audio_au.size() >= 4 && c->audio_au[0] == SYNC0 && c->audio_au[1] == SYNC1 &&
      c->audio_au.size() == frame_size(c->audio_au)) {
    const u32 channels = (c->audio_au[2] & 0x1C) == 4 ? 1 : 2;
    if (!c->audio_decoder || c->audio_decoder->channels() != channels)
      c->audio_decoder = std::make_unique<atrac3plus::Decoder>(channels);
    std::vector<i16> samples(channels * atrac3plus::SAMPLES_PER_FRAME);
    const std::span<const u8> data = std::span<const u8>(c->audio_au).subspan(8);
    if (c->audio_decoder->decode_frame(data, samples) != atrac3plus::STATUS_OK) ++c->audio_errors;
    if (channels == 2) {
      out = std::move(samples);
    } else {
      for (size_t i = 0; i < samples.size(); ++i) out[2 * i] = out[2 * i + 1] = samples[i];
    }
  }
  std::vector<u8> bytes(OUTPUT_SIZE);
  std::memcpy(bytes.data(), out.data(), OUTPUT_SIZE);
  ctx.mem.write_bytes(ctx.arg(2), bytes);
  ctx.ret(0);
}

}  // namespace tovrane::mpeg
