#pragma once
// sceAtrac3plus: six decoder slots, each fed the start of a RIFF/WAVE file of ATRAC3 or ATRAC3plus frames
// in guest memory, whole or streamed through a ring buffer that the game refills, and asked for one
// frame's worth of 16-bit stereo samples per call, with loops from the file's sampler chunk.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/types.h"
#include "core/codec/atrac3.h"
#include "core/codec/atrac3plus.h"

namespace tovrane {

class Memory;
struct HleCtx;

namespace atrac {

inline constexpr u32 CODEC_AT3PLUS = 0x1000;
inline constexpr u32 CODEC_AT3 = 0x1001;
/// The slot table grows to this many entries on first use and never shrinks.
inline constexpr u32 MAX_SLOTS = 6;

}  // namespace atrac

/// The decoder a slot owns; both kinds are large, so they live on the heap.
using AtracDecoder = std::variant<std::unique_ptr<atrac3::Decoder>, std::unique_ptr<atrac3plus::Decoder>>;

/// One slot. Sample positions count samples per channel from the start of the stream; byte positions
/// are offsets into the whole RIFF file, not into the guest buffer.
struct Atrac {
  u32 codec = 0;  ///< CODEC_AT3PLUS or CODEC_AT3
  bool has_data = false;
  u32 buffer_addr = 0;
  u32 buffer_size = 0;  ///< set-up stores 0 as 1; a restored 0 still never divides
  u32 data_offset = 0;  ///< file offset of the first frame
  u32 file_size = 0;
  u32 channels = 0;  ///< as the file says; the decoder decodes at most two
  u32 block_align = 0;
  u32 samples_per_frame = 0;
  u32 sample_count = 0;                            ///< samples after first_sample
  std::optional<std::pair<u32, u32>> loop_points;  ///< start and end sample, end inclusive
  i32 loop_num = 0;                                ///< loops still to play: 0 none, negative for ever
  u32 first_sample = 0;
  u32 sample_pos = 0;   ///< where the next decode starts
  u32 loaded_end = 0;   ///< file offset up to which the game has loaded (exclusive)
  u32 read_pos = 0;     ///< file offset of the frame holding sample_pos, capped by loaded_end
  u32 valid_start = 0;  ///< lowest file offset still in the buffer after a reset or loop back
  bool joint_stereo = false;
  /// The last decoded frame as interleaved stereo, 2 × samples_per_frame values.
  std::optional<std::pair<u32, std::vector<i16>>> last_frame;
  u32 error_count = 0;                  ///< frames the decoder refused
  std::optional<AtracDecoder> decoder;  ///< not saved: rebuilt from the fields

  Atrac() = default;
  /// A copy has the saved fields and a fresh decoder, as a restored slot does: decoder state is not copied.
  Atrac(const Atrac& o) { *this = o; }
  Atrac& operator=(const Atrac& o);
  Atrac(Atrac&&) = default;
  Atrac& operator=(Atrac&&) = default;

  /// first_sample + sample_count, wrapping.
  u32 end_pos() const { return first_sample + sample_count; }
  /// The divisors, never zero.
  u32 spf() const { return samples_per_frame != 0 ? samples_per_frame : 1; }
  u32 ba() const { return block_align != 0 ? block_align : 1; }
  u32 bs() const { return buffer_size != 0 ? buffer_size : 1; }

  /// A fresh decoder for this slot's codec, channels, frame size and joint-stereo flag.
  AtracDecoder make_decoder() const;
  /// The encoded bytes of frame `index` out of the guest ring buffer; none when it is not loaded.
  std::optional<std::vector<u8>> read_frame(const Memory& mem, u32 index) const;

  /// The saved fields are equal; the decoders are not compared.
  bool operator==(const Atrac& o) const;

 private:
  template <class Self>
  static auto saved(Self& a) {
    return std::tie(a.codec, a.has_data, a.buffer_addr, a.buffer_size, a.data_offset, a.file_size, a.channels,
                    a.block_align, a.samples_per_frame, a.sample_count, a.loop_points, a.loop_num,
                    a.first_sample, a.sample_pos, a.loaded_end, a.read_pos, a.valid_start, a.joint_stereo,
                    a.last_frame, a.error_count);
  }
};

inline bool Atrac::operator==(const Atrac& o) const {
  return saved(*this) == saved(o);
}

/// The saved fields in order. The decoder is not saved: a slot with data that is read back gets a fresh
/// one, and keeps its last frame, so decoding goes on without a warm-up. Frames larger than set-up ever
/// makes (a 16-bit frame size, at most 2048 samples) refuse the state: the host would size buffers by them.
template <class Ar>
void fields(Ar& ar, Atrac& a) {
  ar(a.codec, a.has_data, a.buffer_addr, a.buffer_size, a.data_offset, a.file_size, a.channels,
     a.block_align);
  ar(a.samples_per_frame, a.sample_count, a.loop_points, a.loop_num, a.first_sample, a.sample_pos);
  ar(a.loaded_end, a.read_pos, a.valid_start, a.joint_stereo, a.last_frame, a.error_count);
  if constexpr (Ar::loading) {
    a.decoder.reset();
    if (!ar.ok()) return;
    if (a.block_align > 0xFFFF || a.samples_per_frame > atrac3plus::SAMPLES_PER_FRAME)
      return ar.fail("an ATRAC frame of " + std::to_string(a.block_align) + " bytes and " +
                     std::to_string(a.samples_per_frame) + " samples");
    if (a.has_data) a.decoder = a.make_decoder();
  }
}

namespace atrac {

/// Reads the RIFF/WAVE header at `addr` (`loaded` bytes of it in memory, in a buffer of `buffer_size`)
/// into a new record for slot `index`, which must exist. Only on success does the record, with a fresh
/// decoder, replace the slot's old one; on failure the slot is untouched.
bool set_data(std::vector<std::optional<Atrac>>& slots, u32 index, Memory& mem, u32 addr, u32 loaded,
              u32 buffer_size);

void sceAtracGetAtracID(HleCtx& ctx);
void sceAtracReleaseAtracID(HleCtx& ctx);
void sceAtracSetData(HleCtx& ctx);
void sceAtracSetDataAndGetID(HleCtx& ctx);
void sceAtracSetHalfwayBuffer(HleCtx& ctx);
void sceAtracSetHalfwayBufferAndGetID(HleCtx& ctx);
void sceAtracDecodeData(HleCtx& ctx);
void sceAtracGetRemainFrame(HleCtx& ctx);
void sceAtracGetStreamDataInfo(HleCtx& ctx);
void sceAtracAddStreamData(HleCtx& ctx);
void sceAtracGetBitrate(HleCtx& ctx);
void sceAtracGetChannel(HleCtx& ctx);
void sceAtracGetOutputChannel(HleCtx& ctx);
void sceAtracSetLoopNum(HleCtx& ctx);
void sceAtracGetLoopStatus(HleCtx& ctx);
void sceAtracGetNextSample(HleCtx& ctx);
void sceAtracGetMaxSample(HleCtx& ctx);
void sceAtracGetNextDecodePosition(HleCtx& ctx);
void sceAtracGetSoundSample(HleCtx& ctx);
void sceAtracGetBufferInfoForReseting(HleCtx& ctx);
void sceAtracResetPlayPosition(HleCtx& ctx);
void sceAtracGetSecondBufferInfo(HleCtx& ctx);
void sceAtracSetSecondBuffer(HleCtx& ctx);
void sceAtracGetInternalErrorInfo(HleCtx& ctx);

}  // namespace atrac
}  // namespace tovrane
