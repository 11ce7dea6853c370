/*
 * Carries the emulated machine's sound to a host device. push resamples each batch of packed
 * stereo frames to the device rate and queues it in a SampleRing, and the stream thread drains the
 * ring through the fill routine for the device's sample format. The ring's ever-growing read and
 * write counters are the only link between the two threads. The fill routines play silence until
 * push sees the fill level reach the start target. open picks a device, derives the ring capacity
 * and the target from its rate, builds and starts the stream, and hands everything to an
 * AudioOutput.
 */
#include "veskel-app/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "base/error.h"

namespace tovrane {

// ---- SampleRing ----

SampleRing::SampleRing(size_t capacity) : buffer_(new std::atomic<u32>[capacity]), capacity_(capacity) {
  // A capacity of 0 would make the slot index w % capacity_ divide by zero.
  if (capacity == 0) fatal("sample ring capacity must be at least 1");
  // Every slot starts as 0, the silent frame.
  for (size_t i = 0; i < capacity; ++i) buffer_[i].store(0, std::memory_order_relaxed);
}

bool SampleRing::push(u32 frame) {
  const u64 w = write_.load(std::memory_order_relaxed);
  // The acquire load pairs with pop's release store, so a slot counted as freed is no longer being
  // read. For example, with capacity 4, w = 6 and r = 2 the ring is full; with r = 3 the frame
  // goes to slot 6 % 4 = 2.
  const u64 r = read_.load(std::memory_order_acquire);
  // A clear racing with a finishing pop can leave read a little behind; the difference may then exceed
  // the capacity for a moment, which still reads as full.
  if (w - r >= capacity_) return false;
  buffer_[w % capacity_].store(frame, std::memory_order_relaxed);
  // The release store publishes the frame before the consumer can see the higher count.
  write_.store(w + 1, std::memory_order_release);
  return true;
}

std::optional<u32> SampleRing::pop() {
  const u64 r = read_.load(std::memory_order_acquire);
  const u64 w = write_.load(std::memory_order_acquire);
  // Equal counters mean the ring is empty.
  if (r >= w) return std::nullopt;
  const u32 frame = buffer_[r % capacity_].load(std::memory_order_relaxed);
  // The release store tells the producer that this slot may be reused.
  read_.store(r + 1, std::memory_order_release);
  return frame;
}

size_t SampleRing::len() const {
  const u64 r = read_.load(std::memory_order_acquire);
  const u64 w = write_.load(std::memory_order_acquire);
  if (r >= w) return 0;
  // The clamp hides the brief excess over capacity that push tolerates. For example, with capacity
  // 4, w = 9 and r = 4 the level reads 4.
  return static_cast<size_t>(std::min<u64>(w - r, capacity_));
}

void SampleRing::clear() {
  // Read jumps to write instead of popping the frames. With playing false, the fill routines emit
  // silence until push primes the ring to its target again.
  read_.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
  playing_.store(false, std::memory_order_release);
}

// ---- Resampler ----

namespace {

i16 left_of(u32 frame) {
  return static_cast<i16>(frame & 0xFFFF);
}
i16 right_of(u32 frame) {
  return static_cast<i16>(frame >> 16);
}
u32 pack(i16 left, i16 right) {
  // Each half is truncated to 16 bits first, so a negative left sample cannot spill into the right
  // half. For example, pack(-1, 1) gives 0x0001FFFF.
  return static_cast<u16>(left) | static_cast<u32>(static_cast<u16>(right)) << 16;
}

i16 interpolate(i16 a, i16 b, double t) {
  const double v = a + t * (b - a);
  // For example, a = -3, b = 0 and t = 0.5 give -1.5, which becomes -2.
  return static_cast<i16>(std::clamp(std::round(v), -32768.0, 32767.0));  // halves away from zero
}

}  // namespace

Resampler::Resampler(double source_rate, double device_rate) {
  if (!(source_rate > 0) || !(device_rate > 0)) fatal("sample rates must be positive");
  // The step is measured in input frames per output frame: 44,100 / 48,000 gives 0.91875.
  step_ = source_rate / device_rate;
}

void Resampler::process(std::span<const u32> input, std::vector<u32>& out) {
  const size_t n = input.size();
  // Returning here also keeps input[n - 1] from being read when n is 0.
  if (n == 0) return;
  double p = phase_;
  while (p < static_cast<double>(n)) {
    const size_t i = static_cast<size_t>(p);
    // Position p interpolates between input[i - 1] and input[i]. When i is 0, the previous batch's
    // last frame takes the place of input[i - 1]. Starting at phase 1.0 with step 0.91875 and two
    // inputs, the outputs come at p = 1 (input 0) and p = 1.91875; the batch stops at 2.8375.
    const u32 a = i == 0 ? last_ : input[i - 1];
    const u32 b = input[i];
    const double t = p - static_cast<double>(i);
    out.push_back(pack(interpolate(left_of(a), left_of(b), t), interpolate(right_of(a), right_of(b), t)));
    p += step_;
  }
  // The fractional position carries over to the next batch: in the example above, 2.8375 - 2 gives
  // 0.8375.
  phase_ = p - static_cast<double>(n);
  last_ = input[n - 1];
}

// ---- Fill callbacks ----

std::string_view format_name(DeviceSampleFormat format) {
  static constexpr std::string_view names[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                               "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  // The table is indexed by the enum's value, so its 15 names must stay in the order of
  // DeviceSampleFormat.
  return names[static_cast<size_t>(format)];
}

namespace {

/// trunc(f * 2^(bits-1)) within the signed range; f is in [-1, 1], so only +1.0 needs the limit.
template <class S, int Bits>
S to_signed(float f) {
  constexpr float scale = static_cast<float>(u64{1} << (Bits - 1));
  constexpr S max = static_cast<S>((u64{1} << (Bits - 1)) - 1);
  const float x = f * scale;  // exact: a power of two
  if (x >= scale) return max;
  // The cast truncates toward zero. With Bits = 16, f = 1.0 gives 32767, f = -1.0 gives -32768 and
  // f = 0.5 gives 16384.
  return static_cast<S>(x);
}

template <class S, int Bits>
struct SignedFormat {
  using Sample = S;
  static constexpr Sample silence = 0;
  static Sample convert(float f) { return to_signed<S, Bits>(f); }
};

/// The signed value plus the midpoint, which is also the silence.
template <class U, class S, int Bits>
struct UnsignedFormat {
  using Sample = U;
  static constexpr Sample silence = static_cast<U>(u64{1} << (Bits - 1));
  static Sample convert(float f) {
    // The arithmetic is done in the unsigned type and wraps. For U8, f = -1.0 gives -128, which is
    // 128 as unsigned; adding 128 makes 256, which wraps to 0. f = 1.0 gives 127 + 128 = 255.
    return static_cast<U>(static_cast<std::make_unsigned_t<S>>(to_signed<S, Bits>(f)) + silence);
  }
};

template <class F>
struct FloatFormat {
  using Sample = F;
  static constexpr Sample silence = 0;
  static Sample convert(float f) { return static_cast<F>(f); }
};

using I8Format = SignedFormat<i8, 8>;
using I16Format = SignedFormat<i16, 16>;
using I24Format = SignedFormat<i32, 24>;
using I32Format = SignedFormat<i32, 32>;
using I64Format = SignedFormat<i64, 64>;
using U8Format = UnsignedFormat<u8, i8, 8>;
using U16Format = UnsignedFormat<u16, i16, 16>;
using U24Format = UnsignedFormat<u32, i32, 24>;
using U32Format = UnsignedFormat<u32, i32, 32>;
using U64Format = UnsignedFormat<u64, i64, 64>;
using F32Format = FloatFormat<float>;
using F64Format = FloatFormat<double>;

float unit(i16 sample, float gain) {
  // 0x1p-15 maps -32768 to exactly -1.0. For example, sample 16384 with gain 3 gives 1.5, which is
  // clamped to 1.0.
  return std::clamp(static_cast<float>(sample) * 0x1p-15f * gain, -1.0f, 1.0f);  // scale first, then gain
}

template <class Format>
void fill(FillState& state, std::span<typename Format::Sample> out) {
  using Sample = typename Format::Sample;
  SampleRing& ring = *state.ring;
  const size_t channels = state.channels;
  // A channel count of 0 would make the loop below step by 0 forever.
  if (!ring.playing() || channels == 0) {
    std::fill(out.begin(), out.end(), Format::silence);
    return;
  }
  float gain = ring.gain();
  // A gain that is not a number would make the conversions undefined; it plays as silence.
  if (!std::isfinite(gain)) gain = 0.0f;
  bool underrun = false;
  for (size_t at = 0; at < out.size(); at += channels) {
    Sample* frame = out.data() + at;
    // The last chunk may be shorter than a frame when the buffer length is not a multiple of the
    // channel count. It still takes a whole packed frame from the ring.
    const size_t n = std::min(channels, out.size() - at);
    const std::optional<u32> packed = ring.pop();
    if (!packed) {
      std::fill(frame, frame + n, Format::silence);
      underrun = true;
      continue;
    }
    frame[0] = Format::convert(unit(left_of(*packed), gain));
    if (n > 1) frame[1] = Format::convert(unit(right_of(*packed), gain));
    for (size_t c = 2; c < n; ++c) frame[c] = Format::silence;  // a mono device hears the left alone
  }
  // The underrun is counted once per buffer, however many frames were missing.
  if (underrun) ring.count_underrun();
}

template <class Format>
void fill_untyped(FillState& state, void* samples, size_t count) {
  // count is a number of samples, not frames.
  fill<Format>(state, std::span(static_cast<typename Format::Sample*>(samples), count));
}

/// The stream's data callback per served format, in DeviceSampleFormat order.
constexpr void (*untyped_fills[])(FillState&, void*, size_t) = {
    fill_untyped<I8Format>,  fill_untyped<I16Format>, fill_untyped<I24Format>, fill_untyped<I32Format>,
    fill_untyped<I64Format>, fill_untyped<U8Format>,  fill_untyped<U16Format>, fill_untyped<U24Format>,
    fill_untyped<U32Format>, fill_untyped<U64Format>, fill_untyped<F32Format>, fill_untyped<F64Format>,
};

void report_stream_error(const StreamError& error) {
  // Xruns are not printed; every other error goes to standard error.
  if (error.kind == StreamError::Kind::Xrun) return;
  const std::string line = "audio stream error: " + error.text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

namespace audio {

// These typed entry points share the same template that the stream's untyped table uses.
void fill_i8(FillState& state, std::span<i8> out) {
  fill<I8Format>(state, out);
}
void fill_i16(FillState& state, std::span<i16> out) {
  fill<I16Format>(state, out);
}
void fill_i24(FillState& state, std::span<i32> out) {
  fill<I24Format>(state, out);
}
void fill_i32(FillState& state, std::span<i32> out) {
  fill<I32Format>(state, out);
}
void fill_i64(FillState& state, std::span<i64> out) {
  fill<I64Format>(state, out);
}
void fill_u8(FillState& state, std::span<u8> out) {
  fill<U8Format>(state, out);
}
void fill_u16(FillState& state, std::span<u16> out) {
  fill<U16Format>(state, out);
}
void fill_u24(FillState& state, std::span<u32> out) {
  fill<U24Format>(state, out);
}
void fill_u32(FillState& state, std::span<u32> out) {
  fill<U32Format>(state, out);
}
void fill_u64(FillState& state, std::span<u64> out) {
  fill<U64Format>(state, out);
}
void fill_f32(FillState& state, std::span<float> out) {
  fill<F32Format>(state, out);
}
void fill_f64(FillState& state, std::span<double> out) {
  fill<F64Format>(state, out);
}

std::vector<std::string> device_names(AudioHost& host) {
  std::vector<std::string> names;
  for (const auto& device : host.output_devices()) {
    // Devices whose name cannot be read are skipped. A failure to list the devices propagates.
    if (std::optional<std::string> name = device->name()) names.push_back(std::move(*name));
  }
  return names;
}

// Truncation of a non-negative double that stays far below the size limit.
size_t ring_capacity(u32 device_rate) {
  // For example, 48,000 Hz gives 12,000 frames (0.25 s), and a rate of 3 gives 0, which is raised
  // to 1.
  return std::max<size_t>(static_cast<size_t>(0.25 * device_rate), 1);
}
size_t start_target(u32 device_rate) {
  // For example, 48,000 Hz gives 2,400 frames (50 ms). A rate below 20 gives 0, so playback starts
  // on the first push.
  return static_cast<size_t>(0.05 * device_rate);
}

}  // namespace audio

// ---- AudioOutput ----

AudioOutput::AudioOutput(std::shared_ptr<SampleRing> ring, u32 device_rate, size_t target, bool muted)
    : ring(std::move(ring)),
      resampler(44100.0, device_rate),
      target(target),
      device_rate(device_rate),
      muted(muted) {
  // scratch is cleared, not freed, on each push, so after this reserve push usually does not
  // allocate.
  scratch.reserve(4096);
}

AudioOutput::~AudioOutput() {
  // stream is declared first, so without this reset it would be destroyed last.
  stream.reset();
}

void AudioOutput::push(std::span<const u32> frames) {
  scratch.clear();
  resampler.process(frames, scratch);
  // Muted sound is still queued, so the fill level and the pacing that follows it behave as with sound.
  if (muted) std::fill(scratch.begin(), scratch.end(), 0u);
  u64 refused = 0;
  for (u32 frame : scratch) {
    if (!ring->push(frame)) ++refused;  // keep trying: the stream thread may free slots meanwhile
  }
  // The count accumulates over the output's life; nothing here resets it.
  dropped += refused;
  // This is the only place that starts playback; clear stops it again.
  if (!ring->playing() && ring->len() >= target) ring->set_playing(true);
}

namespace {

std::unique_ptr<AudioDevice> find_named(AudioHost& host, std::string_view name) {
  std::vector<std::unique_ptr<AudioDevice>> devices;
  try {
    // A listing failure counts as not found, so open falls back to the default device with a
    // warning.
    devices = host.output_devices();
  } catch (const Error&) {
    return nullptr;
  }
  for (auto& device : devices) {
    // A name that cannot be read never matches. When names repeat, the first device in the
    // library's order wins.
    if (device->name() == name) return std::move(device);
  }
  return nullptr;
}

}  // namespace

AudioOutput AudioOutput::open(AudioHost& host, bool muted, std::optional<std::string_view> device_name) {
  std::unique_ptr<AudioDevice> device;
  if (device_name) {
    device = find_named(host, *device_name);
    if (!device) {
      const std::string line =
          "warning: audio device " + std::string(*device_name) + " not found; using the default\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  if (!device) {
    device = host.default_output_device();
    if (!device) throw Error("no default output device");
  }

  OutputConfig config;
  try {
    config = device->default_output_config();
  } catch (const Error& e) {
    throw Error("querying default output config", e);
  }
  if (config.channels == 0) throw Error("output device reports zero channels");
  // A rate of 0 would stop the program in the resampler; the game runs without sound instead.
  if (config.sample_rate == 0) throw Error("output device reports zero sample rate");

  const u32 rate = config.sample_rate;
  const size_t capacity = audio::ring_capacity(rate);
  const size_t target = audio::start_target(rate);
  auto ring = std::make_shared<SampleRing>(capacity);

  const auto format_index = static_cast<size_t>(config.format);
  // untyped_fills has 12 entries, so the three Dsd formats are refused here.
  if (format_index >= std::size(untyped_fills)) {
    throw Error("unsupported device sample format " + std::string(format_name(config.format)));
  }
  // FillState holds its own reference to the ring, which keeps the ring alive for the stream
  // thread.
  StreamParams params{config, FillState{ring, config.channels}, untyped_fills[format_index],
                      report_stream_error};
  std::unique_ptr<AudioStream> stream;
  try {
    stream = host.build_output_stream(*device, std::move(params));
  } catch (const Error& e) {
    throw Error("building output stream", e);
  }
  try {
    stream->play();
  } catch (const Error& e) {
    stream.reset();
    throw Error("starting audio stream", e);
  }

  // The output is built only once the stream plays, so every error above leaves no AudioOutput
  // behind.
  AudioOutput out(std::move(ring), rate, target, muted);
  out.stream = std::move(stream);
  out.device_name = device->name().value_or("<unknown>");
  const std::string line = "audio: " + out.device_name + " @ " + std::to_string(rate) + " Hz, " +
                           std::to_string(config.channels) + " ch, " +
                           std::string(format_name(config.format)) + ", ring " + std::to_string(capacity) +
                           " frames, target " + std::to_string(target) + " frames\n";
  std::fputs(line.c_str(), stdout);
  // The flush makes the line appear at once, even when stdout is buffered.
  std::fflush(stdout);
  return out;
}

}  // namespace tovrane
