/*
 * Keeps the last RING controller samples and the buttons pressed and released since they were last
 * cleared; sample adds one, read_samples copies the newest unread ones into guest records.
 */
#include "kernel/ctrl.h"

#include <algorithm>

#include "mem.h"

namespace tovrane {

void Ctrl::sample(u64 clock_ps, u32 buttons, u8 stick_x, u8 stick_y) {
  // total counts every sample ever taken, so total % RING overwrites the oldest once the ring is
  // full.
  CtrlSample& s = samples[total % RING];
  s.time = static_cast<u32>(clock_ps / 1'000'000);
  s.buttons = buttons;
  s.x = mode == 1 ? stick_x : 128;
  s.y = mode == 1 ? stick_y : 128;
  ++total;
  make |= buttons & ~last;
  brk |= last & ~buttons;
  last = buttons;
}

u32 Ctrl::read_samples(Memory& mem, u32 buffer, u32 count, bool negative) {
  // Takes the smallest of unread, requested and stored; total 70, read_pos 60 and count 4 copy
  // samples 66 to 69.
  const u32 k = static_cast<u32>(std::min<u64>({total - read_pos, count, RING}));
  for (u32 i = 0; i < k; ++i) {
    const CtrlSample& s = samples[(total - k + i) % RING];
    const u32 at = buffer + RECORD_SIZE * i;
    mem.write_u32(at, s.time);
    mem.write_u32(at + 4, negative ? ~s.buttons : s.buttons);
    mem.write_u8(at + 8, s.x);
    mem.write_u8(at + 9, s.y);
    for (u32 b = 10; b < RECORD_SIZE; ++b) mem.write_u8(at + b, 0);
  }
  read_pos = total;
  return k;
}

}  // namespace tovrane
