// A callback that waits itself, frames long, inside another wait, for the save-state tests: the main
// thread sleeps with callbacks on, a helper notifies its callback, and the callback delays three times
// before it returns; the main thread sleeps on until the helper wakes it, then the game ends.
#include "psp.h"

static int main_thid;

static int slow(int count, int arg, void* common) {
  print("callback runs, arg ");
  print_dec(arg);
  print("\n");
  for (int i = 0; i < 3; ++i) {
    sceKernelDelayThread(40000);
    print("  callback step ");
    print_dec(i);
    print("\n");
  }
  return 0;
}

static int helper(u32 args, void* argp) {
  sceKernelDelayThread(1000);
  sceKernelNotifyCallback(*(int*)argp, 7);
  sceKernelDelayThread(200000);
  println("helper wakes main");
  sceKernelWakeupThread(main_thid);
  return 0;
}

int main(void) {
  main_thid = sceKernelGetThreadId();
  int cb = sceKernelCreateCallback("slow", slow, 0);
  sceKernelStartThread(sceKernelCreateThread("helper", helper, 16, 0x1000, 0, 0), 4, &cb);
  const int slept = sceKernelSleepThreadCB();
  print("sleep returned ");
  print_dec(slept);
  print("\n");
  return 0;
}
