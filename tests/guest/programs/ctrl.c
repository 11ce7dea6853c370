// Controller reads follow the buttons and the stick the host sets before each frame.
#include "psp.h"

static void show(const CtrlData* d) {
  print("time ");
  print_dec(d->time);
  print(" buttons ");
  print_hex(d->buttons);
  print(" stick ");
  print_dec(d->x);
  print(",");
  print_dec(d->y);
  print("\n");
}

int main(void) {
  sceCtrlSetSamplingMode(1);
  CtrlData pad;
  for (int i = 0; i < 5; ++i) {
    // Nothing is unread after the previous read: each read waits for the next blank's sample.
    const int n = sceCtrlReadBufferPositive(&pad, 1);
    print_dec(n);
    print(": ");
    show(&pad);
  }
  CtrlLatch latch;
  const int since = sceCtrlReadLatch(&latch);
  print("latch after ");
  print_dec(since);
  print(": make ");
  print_hex(latch.make);
  print(" break ");
  print_hex(latch.brk);
  print(" press ");
  print_hex(latch.press);
  print("\n");
  sceCtrlPeekBufferNegative(&pad, 1);
  print("negative: ");
  show(&pad);
  return 0;
}
