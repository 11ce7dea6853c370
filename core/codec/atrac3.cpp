// Frame layouts: one unit per channel in equal shares of the frame, or joint stereo with the second unit
// stored byte-reversed from the frame's end behind a run of 0xF8 fill bytes.

#include "core/codec/atrac3.h"

#include <algorithm>

namespace tovrane::atrac3 {
namespace {

/// A unit's first byte carries the 6-bit id 0x28 in its top bits.
constexpr bool has_unit_id(u8 first) {
  return (first & 0xFC) == 0xA0;
}

}  // namespace

Decoder::Decoder(u32 channels, u32 block_align, bool joint_stereo)
    : channels_(std::clamp<u32>(channels, 1, 2)), block_align_(block_align), joint_stereo_(joint_stereo) {
  tables();  // built here rather than inside the first frame
  if (channels_ == 2 && joint_stereo_) reversed_.resize(block_align_);
}

void Decoder::reset() {
  history_ = JointHistory{};
  units_ = {};
}

u8 Decoder::decode_frame(std::span<const u8> frame, std::span<i16> out) {
  u8 status = STATUS_SHORT;
  if (frame.size() >= block_align_ && out.size() >= size_t{channels_} * SAMPLES_PER_FRAME) {
    frame = frame.first(block_align_);
    status = channels_ == 2 && joint_stereo_ ? decode_joint(frame) : decode_independent(frame);
  }
  if (status != STATUS_OK) {
    std::fill(out.begin(), out.end(), i16{0});
    return status;
  }

  const u32 nch = channels_;
  for (u32 c = 0; c < nch; ++c) {
    f32* x = work_[c].data();
    auto& delay = units_[c].qmf_delay;
    f32 a[512];
    f32 b[512];
    f32 pcm[SAMPLES_PER_FRAME];
    qmf_synth(std::span(x, 256), std::span(x + 256, 256), delay[0], a);
    // The upper pair is fed with band 3 as its low input.
    qmf_synth(std::span(x + 768, 256), std::span(x + 512, 256), delay[1], b);
    qmf_synth(a, b, delay[2], pcm);
    for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) out[i * nch + c] = to_pcm(pcm[i]);
  }
  return STATUS_OK;
}

u8 Decoder::decode_independent(std::span<const u8> frame) {
  const size_t share = frame.size() / channels_;
  for (u32 c = 0; c < channels_; ++c) {
    const auto bytes = frame.subspan(c * share, share);
    if (share == 0 || !has_unit_id(bytes[0])) return STATUS_BAD_ID;
    BitReader reader(bytes, 6);
    if (const u8 st = decode_sound_unit(reader, sound_[0]); st != STATUS_OK) return st;
    // Each channel's state advances as soon as its unit parses, even if a later one fails.
    synth_channel(units_[c], sound_[0], work_[c]);
  }
  return STATUS_OK;
}

u8 Decoder::decode_joint(std::span<const u8> frame) {
  if (frame.empty() || !has_unit_id(frame[0])) return STATUS_BAD_ID;
  BitReader first(frame, 6);
  if (const u8 st = decode_sound_unit(first, sound_[0]); st != STATUS_OK) return st;

  std::reverse_copy(frame.begin(), frame.end(), reversed_.begin());
  size_t fill = 0;
  while (fill < reversed_.size() && reversed_[fill] == 0xF8) ++fill;
  if (fill + 4 >= frame.size()) return STATUS_JOINT_FILL;

  BitReader second(std::span<const u8>(reversed_).subspan(fill));
  Weighting w;
  w.flag = second.read_bits(1) != 0;
  w.level = static_cast<u8>(second.read_bits(3));
  const std::array<u8, 4> selectors = read_matrix_selectors(second);
  history_.weighting = {history_.weighting[1], history_.weighting[2], w};
  history_.selectors = {history_.selectors[1], history_.selectors[2], selectors};

  if (second.read_bits(2) != 3) return STATUS_BAD_ID;
  if (const u8 st = decode_sound_unit(second, sound_[1]); st != STATUS_OK) return st;

  synth_channel(units_[0], sound_[0], work_[0]);
  synth_channel(units_[1], sound_[1], work_[1]);
  unmix_joint_stereo(history_, work_[0], work_[1]);
  return STATUS_OK;
}

}  // namespace tovrane::atrac3
