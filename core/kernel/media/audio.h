#pragma once
// The sceAudio output channels. Nothing plays on the host here: every output call places its samples on
// one timeline of emulated time counted in 44,100 Hz stereo frames, where the channels are summed into
// the mix queue. The frontend drains that queue up to the present after each frame step.

#include <array>
#include <deque>
#include <map>
#include <vector>

#include "base/types.h"
#include "core/kernel/media/sas.h"
#include "core/state/archive.h"

namespace tovrane {

struct HleCtx;

namespace audio {

inline constexpr u32 SAMPLE_RATE = 44'100;
inline constexpr u32 CHANNELS = 8;
/// The sample-rate-converting channel, after the eight ordinary ones.
inline constexpr u32 SRC_CHANNEL = 8;
inline constexpr u32 MIN_SAMPLES = 64;
inline constexpr u32 MAX_SAMPLES = 0xFFC0;
inline constexpr u32 FORMAT_STEREO = 0;
inline constexpr u32 FORMAT_MONO = 0x10;
inline constexpr u32 FULL_VOLUME = 0x8000;
/// The mix queue keeps at most this many frames (two seconds) behind the present.
inline constexpr u64 KEEP_FRAMES = 2 * SAMPLE_RATE;
/// The source rates the converting channel accepts; 0 and 44,100 convert nothing.
inline constexpr u32 SRC_RATES[] = {0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

/// One 44,100 Hz stereo frame of the mix: sums that wrap at 32 bits until drained.
struct Frame {
  i32 left = 0;
  i32 right = 0;
  bool operator==(const Frame&) const = default;
};

template <class Ar>
void fields(Ar& ar, Frame& f) {
  ar(f.left, f.right);
}

struct Channel {
  bool reserved = false;
  u32 sample_count = 0;  ///< frames each output call takes from guest memory
  bool mono = false;     ///< format 0x10: one 16-bit sample per frame
  u32 left_volume = 0;   ///< stored only: the output calls bring their own volumes
  u32 right_volume = 0;
  u64 busy_until = 0;                  ///< sample time at which the samples queued so far end
  u32 frequency = 0;                   ///< source rate; 0 or 44,100 convert nothing
  u64 resample_pos = 0;                ///< converter position, in 1/44,100 of an input frame
  std::array<i32, 2> resample_last{};  ///< the previous call's last input frame, left then right
  bool operator==(const Channel&) const = default;
};

/// True for a rate the converting channel accepts.
bool valid_rate(u32 frequency);

/// A restored channel keeps a sample count and rate that an output call can serve; the output
/// allocates in proportion to both.
template <class Ar>
void fields(Ar& ar, Channel& c) {
  ar(c.reserved, c.sample_count, c.mono, c.left_volume, c.right_volume, c.busy_until, c.frequency);
  ar(c.resample_pos, c.resample_last);
  if constexpr (Ar::loading) {
    if (ar.ok() && c.sample_count > MAX_SAMPLES)
      ar.fail("a channel sample count of " + std::to_string(c.sample_count));
    if (ar.ok() && !valid_rate(c.frequency)) ar.fail("a channel rate of " + std::to_string(c.frequency));
  }
}

/// ⌊clock × 44,100 / 10¹²⌋, exact for every clock.
u64 sample_time(u64 clock_ps);
/// The wake-up time for sample time t: ⌊t × 10¹² / 44,100⌋ + 1, inside sample t.
u64 sample_deadline(u64 t);

}  // namespace audio

/// The machine's sound state: the output channels, their summed mix, and the SAS cores.
struct Audio {
  std::array<audio::Channel, audio::CHANNELS> channels{};
  audio::Channel src_channel;
  std::deque<audio::Frame> mix_queue;  ///< frame i plays at sample time mix_start + i
  u64 mix_start = 0;
  std::map<u32, sas::Core> sas_cores;  ///< by guest address of the core's work area

  /// Channel 0..8 (8 is the converting channel).
  audio::Channel& channel(u32 n) { return n == audio::SRC_CHANNEL ? src_channel : channels[n]; }

  /// Moves the frames up to the sample time of `clock_ps` into `sink` as interleaved 16-bit left and
  /// right samples, saturated; silence where the queue holds nothing. Frames more than two seconds
  /// behind the present are dropped first, as mixing drops them.
  void drain(u64 clock_ps, std::vector<i16>& sink);
  /// Drops the frames before `cutoff` and moves `mix_start` up to it.
  void trim(u64 cutoff);

  bool operator==(const Audio&) const = default;
};

template <class Ar>
void fields(Ar& ar, Audio& a) {
  ar(a.channels, a.src_channel, a.mix_queue, a.mix_start, a.sas_cores);
}

namespace audio {

/// The common body of the output rows on channel 0..8: checks, conversion, mixing, busy time and, for a
/// blocking call on a busy channel, the wait of the calling thread. Writes v0.
void output(HleCtx& ctx, u32 channel, u32 left_volume, u32 right_volume, u32 buffer, bool blocking);

void sceAudioChReserve(HleCtx& ctx);
void sceAudioChRelease(HleCtx& ctx);
void sceAudioOutput(HleCtx& ctx);
void sceAudioOutputBlocking(HleCtx& ctx);
void sceAudioOutputPanned(HleCtx& ctx);
void sceAudioOutputPannedBlocking(HleCtx& ctx);
/// Also sceAudioGetChannelRestLength.
void sceAudioGetChannelRestLen(HleCtx& ctx);
void sceAudioSetChannelDataLen(HleCtx& ctx);
void sceAudioChangeChannelConfig(HleCtx& ctx);
void sceAudioChangeChannelVolume(HleCtx& ctx);
void sceAudioSRCChReserve(HleCtx& ctx);
/// Also sceAudioOutput2Release.
void sceAudioSRCChRelease(HleCtx& ctx);
/// Also sceAudioOutput2OutputBlocking.
void sceAudioSRCOutputBlocking(HleCtx& ctx);
void sceAudioOutput2Reserve(HleCtx& ctx);
void sceAudioOutput2ChangeLength(HleCtx& ctx);
void sceAudioOutput2GetRestSample(HleCtx& ctx);

}  // namespace audio
}  // namespace tovrane
