/*
 * Implements the pacer, the audio-adjusted period and the frame-rate meter on the Clock interface;
 * the real clock uses steady_clock and sleep_for. Pacer::wait sleeps until `margin` before the
 * deadline and spins out the rest. It then adapts `margin` from how far the sleep overran, and
 * moves the deadline on by one period.
 */
#include "veskel-app/pacing.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovrane {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(Duration d) override { std::this_thread::sleep_for(d); }
  void pause() override {
#if defined(__x86_64__) || defined(__i386__)
    // This is the x86 spin-wait hint; ARM64 uses yield, and other targets spin with no hint.
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

// The margin stays between 0.8 ms and 16 ms. Another 0.2 ms is added to each measured oversleep.
constexpr Duration margin_floor{800'000};
constexpr Duration margin_ceiling{16'000'000};
constexpr Duration margin_headroom{200'000};

Duration from_seconds(double seconds) {
  return Duration(std::llround(seconds * 1e9));
}
double to_seconds(Duration d) {
  return static_cast<double>(d.count()) / 1e9;
}

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// ---- Pacer ----

Pacer::Pacer(Clock& clock) : deadline(clock.now()), clock_(&clock) {}

void Pacer::wait(Duration period) {
  const Instant now = clock_->now();
  if (now > deadline) {
    ++late_frames;
    // Up to four periods late the deadline stays, and the next waits return at once until caught up.
    if (now - deadline > 4 * period) deadline = now;
  }

  const Instant t = clock_->now();
  Duration oversleep{0};
  // The wait is slept only when more than `margin` remains. For example, 10 ms left with a 1.5 ms
  // margin sleeps 8.5 ms, then spins 1.5 ms.
  if (deadline > t + margin) {
    const Instant wake = deadline - margin;
    clock_->sleep(wake - t);
    const Instant w = clock_->now();
    // oversleep stays 0 when there was no sleep, so the margin then decays.
    if (w > wake) oversleep = w - wake;
  }
  while (clock_->now() < deadline) clock_->pause();

  // Rise at once to the observed oversleep plus headroom; otherwise decay by 0.5 % a frame.
  const Duration m = oversleep + margin_headroom;
  // An oversleep of 2 ms gives 2.2 ms, which exceeds 1.5 ms and becomes the margin. An oversleep
  // of 0.1 ms gives 0.3 ms, so the margin decays to 1.4925 ms.
  const Duration next = m > margin ? m : from_seconds(to_seconds(margin) * 0.995);
  margin = std::clamp(next, margin_floor, margin_ceiling);

  deadline += period;
}

// ---- pacing::audio_period ----

Duration pacing::audio_period(u64 fill, u64 target) {
  if (target == 0) return frame_period;
  const double f = static_cast<double>(fill);
  const double t = static_cast<double>(target);
  const double x = std::clamp((f - t) / t, -1.0, 1.0);
  // 0.01668335 s is the frame period. For example, fill 1200 with target 1000 gives x = 0.2 and a
  // period 0.4 % longer. A fill of twice the target or more gives the full 2 %.
  return from_seconds((1.0 + 0.02 * x) * 0.01668335);
}

// ---- FpsMeter ----

FpsMeter::FpsMeter(Clock& clock) : start(clock.now()), clock_(&clock) {}

void FpsMeter::tick() {
  ++frames;
  const Duration e = clock_->now() - start;
  if (e >= std::chrono::seconds(1)) {
    fps = frames / to_seconds(e);
    frames = 0;
    start = clock_->now();
  }
}

}  // namespace tovrane
