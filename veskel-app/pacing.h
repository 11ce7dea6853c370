#pragma once
// Frame pacing: the GUI loop runs one emulated frame per iteration and must keep the handheld's 59.94 Hz.
// The pacer sleeps most of the way to each deadline and spins the rest, learning how much the system
// oversleeps; a slightly late loop catches up, a far-behind one gives the lost time up.

#include <chrono>

#include "base/types.h"

namespace tovrane {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

/// The handheld's frame period, 59.94 Hz.
inline constexpr Duration frame_period{16'683'350};

/// A monotonic clock with the two ways of waiting on it; tests put a fake in its place.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep(Duration d) = 0;
  /// One step of a spin: a processor pause hint.
  virtual void pause() = 0;
};

/// The steady clock and the thread's sleep.
Clock& system_clock();

class Pacer {
 public:
  explicit Pacer(Clock& clock = system_clock());

  /// Waits until the deadline, then moves it on by `period`.
  void wait(Duration period);

  u64 late_frames = 0;         ///< waits that began after their deadline
  Instant deadline;            ///< end of the current frame; the loop sets it to now while idle
  Duration margin{1'500'000};  ///< the part of a wait that is spun rather than slept

 private:
  Clock* clock_;
};

namespace pacing {

/// The period that keeps the audio queue near its target: up to 2 % longer when fuller, shorter when
/// emptier.
Duration audio_period(u64 fill, u64 target);

}  // namespace pacing

class FpsMeter {
 public:
  explicit FpsMeter(Clock& clock = system_clock());

  /// Counts one frame; once a whole second has passed since `start`, sets `fps` and starts a new sample.
  void tick();

  Instant start;
  double fps = 0.0;
  u32 frames = 0;

 private:
  Clock* clock_;
};

}  // namespace tovrane
