#pragma once
// Movie streams: the MPEG ringbuffer of 2048-byte program-stream packs that the game fills through its
// callback, the MPEG contexts that cut video and audio access units out of it, and the sceMpeg rows.
// The put runs the game's callback as guest code on the calling thread, once per contiguous run of
// free packet slots, and returns through the GUEST_RETURN trampoline.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/types.h"
#include "core/codec/atrac3plus.h"
#include "h264/outcome.h"

namespace tovrane {

struct Cpu;
struct Kernel;
struct HleCtx;
class Memory;
namespace h264 {
class Decoder;
}

/// The host record of a ringbuffer, kept by the guest address of its record.
struct Ringbuffer {
  static constexpr u32 PACKET_SIZE = 2048;

  Ringbuffer() = default;
  /// A ring as the put protocol sees it, before any stream reader has moved.
  Ringbuffer(u32 packets, u32 data_addr, u32 callback, u32 callback_arg, u64 written = 0,
             bool stream_end = false)
      : packets(packets),
        data_addr(data_addr),
        callback(callback),
        callback_arg(callback_arg),
        written(written),
        stream_end(stream_end) {}

  u32 packets = 0;  ///< packet slots in the ring; a guest or a restored state may leave it 0
  u32 data_addr = 0;
  u32 callback = 0;
  u32 callback_arg = 0;
  u64 written = 0;       ///< running count of packets put into the ring
  u64 video_pos = 0;     ///< running number of the packet in which the next video access unit starts
  u64 audio_pos = 0;     ///< packet the last audio unit's time was matched to: the audio consumption mark
  u32 video_offset = 0;  ///< video payload offset in packet video_pos where the next unit starts
  std::optional<u64> video_last_pts;
  std::optional<u64> video_pts_packet;   ///< packet whose time stamp was last given to a video unit
  std::optional<u64> audio_base_pts;     ///< audio time stamps count from it
  u64 audio_samples = 0;                 ///< handed out as audio units, 2048 each
  std::optional<u64> audio_next_packet;  ///< next packet whose audio payload is still to be read
  std::vector<u8> audio_carry;           ///< audio payload read but not yet handed out
  u32 audio_jumps = 0;      ///< times the audio reader skipped unread packets to catch up with the clock
  bool stream_end = false;  ///< the callback delivered fewer packets than asked
  bool operator==(const Ringbuffer&) const = default;
};

template <class Ar>
void fields(Ar& ar, Ringbuffer& r) {
  ar(r.packets, r.data_addr, r.callback, r.callback_arg, r.written);
  ar(r.video_pos, r.audio_pos, r.video_offset, r.video_last_pts, r.video_pts_packet);
  ar(r.audio_base_pts, r.audio_samples, r.audio_next_packet, r.audio_carry, r.audio_jumps);
  ar(r.stream_end);
}

/// Frees a context's H.264 decoder where its type is complete, so that holders need not see it.
struct VideoDecoderDelete {
  void operator()(h264::Decoder* d) const;
};

/// One MPEG context, kept by the work-area address that sceMpegCreate writes into the game's handle.
struct MpegContext {
  u32 ring_addr = 0;  ///< key of the ringbuffer
  bool video_registered = false;
  bool audio_registered = false;
  u32 pixel_mode = 3;
  std::vector<u8> video_au;  ///< the last video access unit, waiting to be decoded
  u32 video_errors = 0;
  u8 audio_stream = 0;  ///< sub-stream id that audio packets must carry
  std::vector<u8> audio_au;
  u32 audio_errors = 0;
  // Not saved: made again on first use after a restore.
  std::unique_ptr<atrac3plus::Decoder> audio_decoder;
  std::unique_ptr<h264::Decoder, VideoDecoderDelete> video_decoder;

  MpegContext() = default;
  MpegContext(MpegContext&&) = default;
  MpegContext& operator=(MpegContext&&) = default;
  /// A copy holds the saved fields only; the decoder is made again when it is needed.
  MpegContext(const MpegContext& o) { copy_saved(o); }
  MpegContext& operator=(const MpegContext& o) {
    if (this != &o) {
      copy_saved(o);
      audio_decoder.reset();
      video_decoder.reset();
    }
    return *this;
  }
  /// Equal in the saved fields.
  bool operator==(const MpegContext& o) const;

 private:
  void copy_saved(const MpegContext& o);
};

template <class Ar>
void fields(Ar& ar, MpegContext& c) {
  ar(c.ring_addr, c.video_registered, c.audio_registered, c.pixel_mode, c.video_au, c.video_errors);
  ar(c.audio_stream, c.audio_au, c.audio_errors);
}

namespace mpeg {

inline constexpr u32 WORK_AREA_SIZE = 0x10000;
inline constexpr u8 VIDEO_STREAM = 0xE0;
inline constexpr u8 PRIVATE_STREAM = 0xBD;

/// The stream data offset and size of the PSMF header at `address`; none without the magic.
std::optional<std::pair<u32, u32>> read_psmf_header(Memory& mem, u32 address);
/// Free slots of the ringbuffer at `address` as its first context sees consumption; none when unknown.
std::optional<u32> ringbuffer_free_packets(Kernel& kernel, u32 address);

/// Ends the put with v0 = done, or pushes a guest frame and enters the callback for the next run of slots.
void ringbuffer_put_step(Cpu& cpu, Kernel& kernel, u32 address, u32 total, u32 done);
/// The callback returned `result`: counts what it delivered and goes on with the next step, or ends the put.
void ringbuffer_put_resume(Cpu& cpu, Kernel& kernel, u32 address, u32 total, u32 done, u32 result);
/// The fill callback returned to GUEST_RETURN: pops the caller's frame, restores its registers and
/// goes on with the put (a stop when no put is waiting).
void guest_return(Cpu& cpu, Kernel& kernel);

/// What one pack carries of one stream: its payload bytes and the first PES time stamp among them.
struct PackPayload {
  std::vector<u8> bytes;
  std::optional<u64> pts;
};
/// The payload of stream `stream_id` (of sub-stream `sub_id` when `is_private`) in the pack at `pack`.
PackPayload read_pack_payload(Memory& mem, u32 pack, u8 stream_id, bool is_private, u8 sub_id);
/// Writes an access-unit record: both time stamps t (or 0xFFFFFFFF words without), the ES word, size 0.
void init_au(Memory& mem, u32 record, std::optional<u64> t, u32 es);

void sceMpegQueryMemSize(HleCtx& ctx);
void sceMpegRingbufferQueryMemSize(HleCtx& ctx);
void sceMpegRingbufferConstruct(HleCtx& ctx);
void sceMpegRingbufferDestruct(HleCtx& ctx);
void sceMpegRingbufferAvailableSize(HleCtx& ctx);
void sceMpegRingbufferPut(HleCtx& ctx);
void sceMpegCreate(HleCtx& ctx);
void sceMpegDelete(HleCtx& ctx);
void sceMpegQueryStreamOffset(HleCtx& ctx);
void sceMpegQueryStreamSize(HleCtx& ctx);
void sceMpegRegistStream(HleCtx& ctx);
/// The handler of both flush rows.
void flush_streams(HleCtx& ctx);
void sceMpegMallocAvcEsBuf(HleCtx& ctx);
void sceMpegQueryAtracEsSize(HleCtx& ctx);
void sceMpegInitAu(HleCtx& ctx);
void sceMpegGetAvcAu(HleCtx& ctx);
void sceMpegGetAtracAu(HleCtx& ctx);
void sceMpegAvcDecodeMode(HleCtx& ctx);
void sceMpegAvcDecode(HleCtx& ctx);
void sceMpegAvcDecodeStop(HleCtx& ctx);
void sceMpegAtracDecode(HleCtx& ctx);
void sceMpegAvcQueryYCbCrSize(HleCtx& ctx);
void sceMpegAvcInitYCbCr(HleCtx& ctx);
void sceMpegAvcDecodeYCbCr(HleCtx& ctx);
void sceMpegAvcDecodeStopYCbCr(HleCtx& ctx);
void sceMpegAvcCsc(HleCtx& ctx);
/// Decodes one access unit (possibly empty) with the context's decoder, made on first use; a decode error
/// gives none and is counted in video_errors.
std::optional<h264::Picture> decode_picture(MpegContext& context, std::span<const u8> bytes);

}  // namespace mpeg
}  // namespace tovrane
