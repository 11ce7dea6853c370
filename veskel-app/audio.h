#pragma once
// Sound output: the emulated machine's 44,100 Hz stereo frames are resampled to the device rate on the
// main thread and queued in a lock-free single-producer single-consumer ring; the audio library's stream
// thread drains the ring through the fill callback of the device's sample format.
//
// Packed frame: one stereo frame in a u32, left sample in bits 0-15, right in bits 16-31 (signed 16-bit
// each). The word 0 is silence.

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// The ring of packed frames shared by the main thread (producer) and the stream thread (consumer).
/// The counters only grow; frame k lives in slot k mod capacity.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity);
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  /// Producer side: false, and the frame is not stored, when the ring is full.
  bool push(u32 frame);
  /// Consumer side: the oldest queued frame, or none when the ring is empty.
  std::optional<u32> pop();
  /// Fill level: min(write - read, capacity).
  size_t len() const;
  /// Discards everything queued and stops playback until the queue primes again.
  void clear();
  void set_gain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
  float gain() const { return gain_.load(std::memory_order_relaxed); }
  u64 underruns() const { return underruns_.load(std::memory_order_relaxed); }
  void count_underrun() { underruns_.fetch_add(1, std::memory_order_relaxed); }
  bool playing() const { return playing_.load(std::memory_order_acquire); }
  void set_playing(bool playing) { playing_.store(playing, std::memory_order_release); }
  size_t capacity() const { return capacity_; }
  /// Frames taken out so far.
  u64 read_count() const { return read_.load(std::memory_order_acquire); }
  /// Frames put in so far.
  u64 write_count() const { return write_.load(std::memory_order_acquire); }

 private:
  // Relaxed atomic words: a pop finishing while clear() lets the producer reuse its slot reads a stale
  // or a fresh frame, never a torn one.
  std::unique_ptr<std::atomic<u32>[]> buffer_;
  size_t capacity_;
  std::atomic<u64> read_{0};
  std::atomic<u64> write_{0};
  std::atomic<u64> underruns_{0};
  std::atomic<float> gain_{1.0f};
  std::atomic<bool> playing_{false};
};

/// Linear interpolation from the source rate to the device rate, batch after batch without seams.
class Resampler {
 public:
  /// Both rates must be positive.
  Resampler(double source_rate, double device_rate);

  /// Appends the converted frames of one input batch to `out`.
  void process(std::span<const u32> input, std::vector<u32>& out);

  double step() const { return step_; }
  double phase() const { return phase_; }
  u32 last() const { return last_; }

 private:
  double step_;
  double phase_ = 1.0;  // output trails input by one frame; the first output is the first input
  u32 last_ = 0;
};

/// Sample formats of the fill callbacks, then three that none serves.
enum class DeviceSampleFormat : u8 {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32
};

/// The format's name as printed ("I8" ... "DsdU32").
std::string_view format_name(DeviceSampleFormat format);

/// What the stream thread needs: the ring and the device's channel count (at least 1).
struct FillState {
  std::shared_ptr<SampleRing> ring;
  u16 channels = 2;
};

namespace audio {

/// Fills one device buffer of interleaved samples from the ring (one routine per sample format). Runs on
/// the stream thread: no allocation, no lock, no system call.
void fill_i8(FillState& state, std::span<i8> out);
void fill_i16(FillState& state, std::span<i16> out);
void fill_i24(FillState& state, std::span<i32> out);
void fill_i32(FillState& state, std::span<i32> out);
void fill_i64(FillState& state, std::span<i64> out);
void fill_u8(FillState& state, std::span<u8> out);
void fill_u16(FillState& state, std::span<u16> out);
void fill_u24(FillState& state, std::span<u32> out);
void fill_u32(FillState& state, std::span<u32> out);
void fill_u64(FillState& state, std::span<u64> out);
void fill_f32(FillState& state, std::span<float> out);
void fill_f64(FillState& state, std::span<double> out);

}  // namespace audio

// ---- The audio library's operations, as AudioOutput::open uses them ----

/// A device's default output configuration, used unchanged.
struct OutputConfig {
  u16 channels = 0;
  u32 sample_rate = 0;
  DeviceSampleFormat format = DeviceSampleFormat::F32;
};

struct StreamError {
  enum class Kind { Xrun, Other };  // Xrun: a buffer underrun or overrun
  Kind kind = Kind::Other;
  std::string text;
};

/// What a stream is built from. The stream keeps `state` and calls `data` with it on its own thread,
/// `count` interleaved samples of `config.format` at `samples`; it reports playback errors to `error`.
struct StreamParams {
  OutputConfig config;
  FillState state;
  void (*data)(FillState& state, void* samples, size_t count) = nullptr;
  void (*error)(const StreamError& error) = nullptr;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  /// None when the library cannot read the name.
  virtual std::optional<std::string> name() const = 0;
  /// Throws Error with the library's reason.
  virtual OutputConfig default_output_config() const = 0;
};

/// A built output stream; destroying it stops the callbacks and ends the stream's thread.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  /// Starts the data callbacks. Throws Error with the library's reason.
  virtual void play() = 0;
};

/// The host's audio output library.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  /// Active output devices in the library's order. Throws Error when they cannot be listed.
  virtual std::vector<std::unique_ptr<AudioDevice>> output_devices() = 0;
  /// The system's default output device, or null when there is none.
  virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
  /// Throws Error with the library's reason.
  virtual std::unique_ptr<AudioStream> build_output_stream(const AudioDevice& device,
                                                           StreamParams params) = 0;
};

/// The host side of the machine's sound: a playing stream on one device and the queue that feeds it.
class AudioOutput {
 public:
  /// Opens the named device (the default when absent or not found) with its default configuration,
  /// starts the stream and prints one line describing it. Throws Error with the chain of causes.
  static AudioOutput open(AudioHost& host, bool muted, std::optional<std::string_view> device_name);

  /// An output around a ring without a stream: the queueing side alone.
  AudioOutput(std::shared_ptr<SampleRing> ring, u32 device_rate, size_t target, bool muted);
  AudioOutput(AudioOutput&&) = default;
  AudioOutput& operator=(AudioOutput&&) = default;
  /// Stops the stream first, so no callback runs once the rest goes.
  ~AudioOutput();

  /// Queues one batch of 44,100 Hz packed frames (any length, 0 included); starts playback once the
  /// fill level reaches `target`.
  void push(std::span<const u32> frames);

  std::unique_ptr<AudioStream> stream;
  std::vector<u32> scratch;
  std::string device_name;
  std::shared_ptr<SampleRing> ring;
  Resampler resampler;
  size_t target = 0;  ///< fill level at which playback starts
  u64 dropped = 0;    ///< frames that found the ring full
  u32 device_rate = 0;
  bool muted = false;
};

namespace audio {

/// Names of the host's output devices in the library's order; devices whose name cannot be read are
/// left out. Throws Error when the devices cannot be listed.
std::vector<std::string> device_names(AudioHost& host);

/// Ring capacity for a device rate: max(floor(0.25 r), 1) frames.
size_t ring_capacity(u32 device_rate);
/// Start threshold for a device rate: floor(0.05 r) frames.
size_t start_target(u32 device_rate);

}  // namespace audio

}  // namespace tovrane
