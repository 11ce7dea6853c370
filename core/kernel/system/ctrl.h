#pragma once
// The controller: one sample of the held buttons and the stick per vertical blank, kept in a ring of 64.

#include <array>

#include "base/types.h"

namespace tovrane {

class Memory;
struct HleCtx;
struct Kernel;

struct CtrlSample {
  u32 time = 0;  ///< system time in microseconds, low 32 bits
  u32 buttons = 0;
  u8 x = 128;
  u8 y = 128;
  bool operator==(const CtrlSample&) const = default;
};

template <class Ar>
void fields(Ar& ar, CtrlSample& s) {
  ar(s.time, s.buttons, s.x, s.y);
}

/// Fields in save order.
struct Ctrl {
  static constexpr u32 RING = 64;
  static constexpr u32 RECORD_SIZE = 16;

  std::array<CtrlSample, RING> samples{};  ///< sample n lives in slot n mod 64
  u64 total = 0;                           ///< samples ever taken
  u64 read_pos = 0;                        ///< samples from here to total - 1 are unread
  u32 cycle = 0;
  u32 mode = 0;  ///< 1: the stick is sampled
  u32 make = 0;  ///< latch: bits pressed since the last latch read
  u32 brk = 0;   ///< latch: bits released since the last latch read
  u32 last = 0;  ///< buttons of the newest sample

  /// Takes one sample and updates the latch.
  void sample(u64 clock_ps, u32 buttons, u8 stick_x, u8 stick_y);
  /// Copies the newest unread samples (at most `count`, at most 64) to the guest, oldest first, as
  /// 16-byte records (buttons inverted when `negative`); marks everything read; the number copied.
  u32 read_samples(Memory& mem, u32 buffer, u32 count, bool negative);
  /// Copies the newest `k` samples (k <= total, k <= 64) to the guest, oldest first; marks nothing read.
  void write_newest(Memory& mem, u32 buffer, u32 k, bool negative) const;

  bool operator==(const Ctrl&) const = default;
};

/// The ring is saved in slot order, as a vector whose length must be 64: 684 bytes.
template <class Ar>
void fields(Ar& ar, Ctrl& c) {
  ar(c.samples, c.total, c.read_pos, c.cycle, c.mode, c.make, c.brk, c.last);
}

namespace ctrl {

/// The vertical blank's part: samples what the frontend holds and serves the reads waiting for it.
void vertical_blank(Kernel& kernel, Memory& mem);

void sceCtrlSetSamplingCycle(HleCtx& ctx);
void sceCtrlGetSamplingCycle(HleCtx& ctx);
void sceCtrlSetSamplingMode(HleCtx& ctx);
void sceCtrlGetSamplingMode(HleCtx& ctx);
void sceCtrlPeekBufferPositive(HleCtx& ctx);
void sceCtrlPeekBufferNegative(HleCtx& ctx);
void sceCtrlReadBufferPositive(HleCtx& ctx);
void sceCtrlReadBufferNegative(HleCtx& ctx);
void sceCtrlPeekLatch(HleCtx& ctx);
void sceCtrlReadLatch(HleCtx& ctx);
void sceCtrlGetIdleCancelThreshold(HleCtx& ctx);

}  // namespace ctrl
}  // namespace tovrane
