/*
 * Implements the sceAudio calls on one emulated timeline counted in 44,100 Hz frames. An output
 * call reads guest PCM, applies the call's volumes and, on the converting channel, resamples
 * linearly. It then sums the frames into the shared mix queue at the channel's busy_until, the end
 * of what that channel has already queued, and moves busy_until past them. drain later takes
 * frames from the queue's front up to the present, and both drain and mixing trim anything more
 * than KEEP_FRAMES behind. A channel must be reserved before output, and reserving resets its busy
 * time and converter state.
 */
#include "core/kernel/media/audio.h"

#include <algorithm>
#include <cstring>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/wrap.h"
#include "core/mem.h"

namespace tovrane {

namespace audio {

bool valid_rate(u32 frequency) {
  return std::find(std::begin(SRC_RATES), std::end(SRC_RATES), frequency) != std::end(SRC_RATES);
}

u64 sample_time(u64 clock_ps) {
  // The 128-bit product cannot overflow: a clock of 10¹² ps (one second) gives 44,100.
  return static_cast<u64>(static_cast<unsigned __int128>(clock_ps) * SAMPLE_RATE / 1'000'000'000'000u);
}

u64 sample_deadline(u64 t) {
  // For t = 1, 10¹²/44,100 floors to 22,675,736 and the +1 gives 22,675,737, which sample_time
  // maps back to 1. Results beyond 64 bits clamp to the largest u64.
  const unsigned __int128 ps = static_cast<unsigned __int128>(t) * 1'000'000'000'000u / SAMPLE_RATE + 1;
  return ps > ~u64{0} ? ~u64{0} : static_cast<u64>(ps);
}

}  // namespace audio

void Audio::trim(u64 cutoff) {
  // drop is capped by the queue size, so a cutoff past the queue's end empties it. mix_start still
  // moves to cutoff, which keeps later placement relative to the new start.
  if (mix_start >= cutoff) return;
  const u64 drop = std::min<u64>(mix_queue.size(), cutoff - mix_start);
  mix_queue.erase(mix_queue.begin(), mix_queue.begin() + static_cast<std::ptrdiff_t>(drop));
  mix_start = cutoff;
}

void Audio::drain(u64 clock_ps, std::vector<i16>& sink) {
  const u64 now = audio::sample_time(clock_ps);
  if (mix_start >= now) return;
  // Without this bound a first drain late in a long run would pad hours of silence in one go.
  if (now > audio::KEEP_FRAMES) trim(now - audio::KEEP_FRAMES);
  // With mix_start 100, now 105 and three queued frames, three frames and then two default
  // (silent) frames are pushed, ten samples in all.
  const u64 frames = now - mix_start;
  sink.reserve(sink.size() + 2 * frames);
  for (u64 i = 0; i < frames; ++i) {
    audio::Frame f;
    if (!mix_queue.empty()) {
      f = mix_queue.front();
      mix_queue.pop_front();
    }
    sink.push_back(static_cast<i16>(wrap::sat16(f.left)));
    sink.push_back(static_cast<i16>(wrap::sat16(f.right)));
  }
  mix_start = now;
}

namespace audio {
namespace {

// Accepts multiples of 64 from 64 to 0xFFC0: 1024 passes, 100 fails.
bool valid_count(u32 count) {
  return count >= MIN_SAMPLES && count <= MAX_SAMPLES && count % MIN_SAMPLES == 0;
}
/// The converting channel takes any count the host can serve.
bool valid_src_count(u32 count) {
  return count >= 1 && count <= MAX_SAMPLES;
}

void reset(Channel& c, u32 count, bool mono, u32 frequency) {
  // Assigning a fresh Channel also clears busy_until, resample_pos and resample_last.
  c = Channel{};
  c.reserved = true;
  c.sample_count = count;
  c.mono = mono;
  c.left_volume = FULL_VOLUME;
  c.right_volume = FULL_VOLUME;
  c.frequency = frequency;
}

/// The n input frames at `buffer`, volumes applied; samples that could not be read are 0.
std::vector<Frame> input_frames(Memory& mem, const Channel& c, u32 buffer, i32 left_volume,
                                i32 right_volume) {
  const u32 n = c.sample_count;
  std::vector<Frame> frames(n);
  const u32 per_frame = c.mono ? 2 : 4;
  const std::vector<u8> bytes = mem.read_bytes(buffer, n * per_frame);
  const auto sample = [&bytes](size_t i) -> i32 {
    if (2 * i + 2 > bytes.size()) return 0;
    i16 s;
    std::memcpy(&s, &bytes[2 * i], 2);
    return s;
  };
  for (u32 i = 0; i < n; ++i) {
    // Stereo input interleaves left and right 16-bit samples. A mono sample feeds both sides.
    const i32 l = c.mono ? sample(i) : sample(2 * size_t{i});
    const i32 r = c.mono ? l : sample(2 * size_t{i} + 1);
    // A volume up to 0xFFFF times a 16-bit sample stays inside 32 bits.
    frames[i] = {(left_volume * l) >> 15, (right_volume * r) >> 15};
  }
  return frames;
}

/// Linear conversion from the channel's rate to 44,100 Hz, carrying the position and the last input
/// frame into the next call so that consecutive buffers join without a gap.
std::vector<Frame> resample(Channel& c, const std::vector<Frame>& in) {
  // Positions count in 1/44,100 of an input frame, and each output frame advances by the source
  // rate. At 22,050 Hz with two input frames, b = 88,200 and a steps 0, 22,050, 44,100, 66,150.
  // That gives four outputs: the previous call's last frame, halfway to in[0], in[0], then halfway
  // to in[1].
  const u64 b = u64{c.sample_count} * SAMPLE_RATE;
  u64 a = c.resample_pos;
  std::vector<Frame> out;
  // Reserves ⌈(b − a) / frequency⌉ frames. frequency is nonzero here because output only calls
  // this for a rate other than 0 and 44,100.
  if (a < b) out.reserve((b - a + c.frequency - 1) / c.frequency);
  while (a < b) {
    const u64 k = a / SAMPLE_RATE;
    const i64 r = static_cast<i64>(a % SAMPLE_RATE);
    const Frame prev = k == 0 ? Frame{c.resample_last[0], c.resample_last[1]} : in[k - 1];
    const Frame cur = in[k];
    out.push_back({static_cast<i32>(prev.left + r * (i64{cur.left} - prev.left) / SAMPLE_RATE),
                   static_cast<i32>(prev.right + r * (i64{cur.right} - prev.right) / SAMPLE_RATE)});
    a += c.frequency;
  }
  // The overshoot carries into the next call so that the output spacing stays even across buffers.
  c.resample_pos = a - b;
  if (!in.empty()) c.resample_last = {in.back().left, in.back().right};
  return out;
}

/// Adds `frames` to the mix from sample time `start`; frames whose time was already taken are dropped.
void mix_in(Audio& a, u64 now, u64 start, const std::vector<Frame>& frames) {
  // Trimming first keeps frames more than two seconds behind out of the queue.
  a.trim(now > KEEP_FRAMES ? now - KEEP_FRAMES : 0);
  // The whole batch is skipped even when only its first frames fall before mix_start.
  if (start < a.mix_start) return;
  const u64 offset = start - a.mix_start;
  // Growing the queue fills the gap with zero frames, so the span between channels' outputs is
  // silence.
  if (a.mix_queue.size() < offset + frames.size()) a.mix_queue.resize(offset + frames.size());
  for (size_t j = 0; j < frames.size(); ++j) {
    Frame& q = a.mix_queue[offset + j];
    q.left = wrap::add(q.left, frames[j].left);
    q.right = wrap::add(q.right, frames[j].right);
  }
}

/// The channel number of a0 when it names one of the eight, else the error is answered.
bool check_channel(HleCtx& ctx, u32 n) {
  // On false the error is already in v0 and the caller only returns.
  if (n < CHANNELS) return true;
  ctx.ret(ERR_AUDIO_INVALID_CHANNEL);
  return false;
}

}  // namespace

void output(HleCtx& ctx, u32 channel, u32 left_volume, u32 right_volume, u32 buffer, bool blocking) {
  if (left_volume > 0xFFFF || right_volume > 0xFFFF) return ctx.ret(ERR_AUDIO_INVALID_VOLUME);
  Kernel& k = ctx.kernel;
  Audio& a = k.audio;
  const u64 now = sample_time(k.clock_ps);
  Channel& c = a.channel(channel);
  if (!c.reserved) return ctx.ret(ERR_AUDIO_NOT_RESERVED);
  // Captured before any update: it decides both the busy error and the later wait.
  const u64 old = c.busy_until;
  if (!blocking && old > now) return ctx.ret(ERR_AUDIO_OUTPUT_BUSY);
  // New samples follow the channel's queued ones back to back, or start now when it is idle. With
  // busy_until 1000, now 900 and 256 samples, start is 1000 and busy_until becomes 1256.
  const u64 start = std::max(old, now);

  u64 m = c.sample_count;
  // With no buffer and no conversion, nothing is mixed, but the channel still counts as busy for
  // sample_count frames. With conversion, silent input is run through the converter so that its
  // position and the output length advance.
  if (buffer != 0 || (c.frequency != 0 && c.frequency != SAMPLE_RATE)) {
    std::vector<Frame> frames = buffer != 0 ? input_frames(ctx.mem, c, buffer, static_cast<i32>(left_volume),
                                                           static_cast<i32>(right_volume))
                                            : std::vector<Frame>(c.sample_count);
    if (c.frequency != 0 && c.frequency != SAMPLE_RATE) frames = resample(c, frames);
    m = frames.size();
    if (buffer != 0) mix_in(a, now, start, frames);
  }
  c.busy_until = start + m;
  // v0 is the input count, not the converted length m.
  ctx.ret(c.sample_count);

  // Inside an interrupt handler the interrupted thread must not wait; the samples are queued all the same.
  if (blocking && old > now && k.current_thread() && !k.intr.active)
    thread::wait_until(ctx, WaitReason::of(WaitKind::Audio), sample_deadline(start), false);
}

void sceAudioChReserve(HleCtx& ctx) {
  const u32 count = ctx.arg(1), format = ctx.arg(2);
  if (!valid_count(count)) return ctx.ret(ERR_AUDIO_INVALID_SIZE);
  if (format != FORMAT_STEREO && format != FORMAT_MONO) return ctx.ret(ERR_AUDIO_INVALID_FORMAT);
  Audio& a = ctx.kernel.audio;
  u32 n = ctx.arg(0);
  // A negative channel number asks for the lowest free channel.
  if (static_cast<i32>(n) < 0) {
    n = 0;
    while (n < CHANNELS && a.channels[n].reserved) ++n;
    if (n == CHANNELS) return ctx.ret(ERR_AUDIO_NO_CHANNEL);
  } else if (n >= CHANNELS || a.channels[n].reserved) {
    return ctx.ret(ERR_AUDIO_INVALID_CHANNEL);
  }
  // Rate 0 means the ordinary channels never convert.
  reset(a.channels[n], count, format == FORMAT_MONO, 0);
  ctx.ret(n);
}

void sceAudioChRelease(HleCtx& ctx) {
  const u32 n = ctx.arg(0);
  if (!check_channel(ctx, n)) return;
  Channel& c = ctx.kernel.audio.channels[n];
  if (!c.reserved) return ctx.ret(ERR_AUDIO_NOT_RESERVED);
  c.reserved = false;
  ctx.ret(0);
}

void sceAudioOutput(HleCtx& ctx) {
  // The single volume argument serves both sides.
  if (check_channel(ctx, ctx.arg(0))) output(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(1), ctx.arg(2), false);
}

void sceAudioOutputBlocking(HleCtx& ctx) {
  if (check_channel(ctx, ctx.arg(0))) output(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(1), ctx.arg(2), true);
}

void sceAudioOutputPanned(HleCtx& ctx) {
  if (check_channel(ctx, ctx.arg(0))) output(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(2), ctx.arg(3), false);
}

void sceAudioOutputPannedBlocking(HleCtx& ctx) {
  if (check_channel(ctx, ctx.arg(0))) output(ctx, ctx.arg(0), ctx.arg(1), ctx.arg(2), ctx.arg(3), true);
}

void sceAudioGetChannelRestLen(HleCtx& ctx) {
  const u32 n = ctx.arg(0);
  if (!check_channel(ctx, n)) return;
  const Channel& c = ctx.kernel.audio.channels[n];
  if (!c.reserved) return ctx.ret(ERR_AUDIO_NOT_RESERVED);
  const u64 now = sample_time(ctx.kernel.clock_ps);
  const u64 rest = c.busy_until > now ? c.busy_until - now : 0;
  // Capped at one buffer even when blocking calls have queued more than that.
  ctx.ret(static_cast<u32>(std::min<u64>(c.sample_count, rest)));
}

void sceAudioSetChannelDataLen(HleCtx& ctx) {
  const u32 n = ctx.arg(0), count = ctx.arg(1);
  if (!check_channel(ctx, n)) return;
  if (!valid_count(count)) return ctx.ret(ERR_AUDIO_INVALID_SIZE);
  ctx.kernel.audio.channels[n].sample_count = count;
  ctx.ret(0);
}

void sceAudioChangeChannelConfig(HleCtx& ctx) {
  const u32 n = ctx.arg(0), format = ctx.arg(1);
  if (!check_channel(ctx, n)) return;
  if (format != FORMAT_STEREO && format != FORMAT_MONO) return ctx.ret(ERR_AUDIO_INVALID_FORMAT);
  ctx.kernel.audio.channels[n].mono = format == FORMAT_MONO;
  ctx.ret(0);
}

void sceAudioChangeChannelVolume(HleCtx& ctx) {
  const u32 n = ctx.arg(0);
  if (!check_channel(ctx, n)) return;
  Channel& c = ctx.kernel.audio.channels[n];
  c.left_volume = ctx.arg(1);
  c.right_volume = ctx.arg(2);
  ctx.ret(0);
}

void sceAudioSRCChReserve(HleCtx& ctx) {
  const u32 count = ctx.arg(0), frequency = ctx.arg(1);
  if (!valid_src_count(count)) return ctx.ret(ERR_AUDIO_INVALID_SIZE);
  if (!valid_rate(frequency)) return ctx.ret(ERR_AUDIO_INVALID_FREQUENCY);
  Channel& c = ctx.kernel.audio.src_channel;
  if (c.reserved) return ctx.ret(ERR_AUDIO_INVALID_CHANNEL);
  // A format argument of 1 selects mono, and a rate of 0 is stored as 44,100.
  reset(c, count, ctx.arg(2) == 1, frequency == 0 ? SAMPLE_RATE : frequency);
  ctx.ret(0);
}

void sceAudioSRCChRelease(HleCtx& ctx) {
  // Succeeds whether or not the channel was reserved, and leaves busy_until as it was.
  ctx.kernel.audio.src_channel.reserved = false;
  ctx.ret(0);
}

void sceAudioSRCOutputBlocking(HleCtx& ctx) {
  // Argument 0 is the volume for both sides, and argument 1 is the buffer.
  output(ctx, SRC_CHANNEL, ctx.arg(0), ctx.arg(0), ctx.arg(1), true);
}

void sceAudioOutput2Reserve(HleCtx& ctx) {
  const u32 count = ctx.arg(0);
  if (!valid_src_count(count)) return ctx.ret(ERR_AUDIO_INVALID_SIZE);
  Channel& c = ctx.kernel.audio.src_channel;
  if (c.reserved) return ctx.ret(ERR_AUDIO_INVALID_CHANNEL);
  reset(c, count, false, SAMPLE_RATE);
  ctx.ret(0);
}

void sceAudioOutput2ChangeLength(HleCtx& ctx) {
  const u32 count = ctx.arg(0);
  if (!valid_src_count(count)) return ctx.ret(ERR_AUDIO_INVALID_SIZE);
  ctx.kernel.audio.src_channel.sample_count = count;
  ctx.ret(0);
}

void sceAudioOutput2GetRestSample(HleCtx& ctx) {
  const u64 now = sample_time(ctx.kernel.clock_ps);
  const u64 busy = ctx.kernel.audio.src_channel.busy_until;
  // Unlike sceAudioGetChannelRestLen, the result is not capped at the sample count and the
  // channel's reservation is not checked.
  ctx.ret(static_cast<u32>(busy > now ? busy - now : 0));
}

}  // namespace audio
}  // namespace tovrane
