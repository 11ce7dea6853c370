// Callbacks run during callback-enabled waits; afterwards the wait is checked again as it stood.
#include "psp.h"

// Lets helper wake main once main sleeps.
static int main_thid;
// Holds the id of the callback created in main, not a count. The helper notifies it by this id.
static int counter;
// Written by the helper thread and read by main after it wakes. It shows which helper step came
// before the wake-up.
static volatile int helper_step;

static int on_notify(int count, int arg, void* common) {
  print("  callback: count ");
  print_dec(count);
  print(", arg ");
  print_dec(arg);
  print(", common ");
  print_hex((u32)common);
  print("\n");
  return 0;
}

// Runs long enough for the caller's time-out to pass while it runs.
static int slow(int count, int arg, void* common) {
  const u32 start = sceKernelGetSystemTimeLow();
  // Busy-waits instead of delaying, so the time runs out while the callback itself is running.
  // Unsigned subtraction stays correct across a wrap of the low time word.
  while (sceKernelGetSystemTimeLow() - start < 3000) {
  }
  println("  slow callback done");
  return 0;
}

static int once(int count, int arg, void* common) {
  println("  callback that deletes itself");
  // Nonzero return; the count query on del at the end of main reports what became of this
  // callback.
  return 1;
}

static int helper(u32 args, void* argp) {
  sceKernelDelayThread(1000);
  helper_step = 1;
  sceKernelNotifyCallback(counter, 9);  // the owner sleeps with callbacks: runs at once
  sceKernelDelayThread(1000);
  helper_step = 2;
  sceKernelWakeupThread(main_thid);
  return 0;
}

static int notifier(u32 args, void* argp) {
  sceKernelDelayThread(500);
  // argp points at slow_cb in main's frame. That stays valid because main is blocked waiting for
  // this thread.
  sceKernelNotifyCallback(*(int*)argp, 0);
  sceKernelSleepThread();  // never ends
  return 0;
}

int main(void) {
  main_thid = sceKernelGetThreadId();
  counter = sceKernelCreateCallback("counter", on_notify, (void*)0x1234);

  println("two notifications before the wait:");
  // Both notifications come while main runs, so neither can run yet; the count printed next shows
  // what is queued.
  sceKernelNotifyCallback(counter, 5);
  sceKernelNotifyCallback(counter, 7);
  print("pending ");
  print_dec(sceKernelGetCallbackCount(counter));
  print("\n");
  sceKernelStartThread(sceKernelCreateThread("helper", helper, 16, 0x1000, 0, 0), 0, 0);
  println("sleep with callbacks:");
  const int slept = sceKernelSleepThreadCB();
  print("sleep returned ");
  print_dec(slept);
  print(" after helper step ");
  print_dec(helper_step);
  print("\n");

  println("a callback outlasts the time-out of the wait:");
  int slow_cb = sceKernelCreateCallback("slow", slow, 0);
  int waiter = sceKernelCreateThread("notifier", notifier, 16, 0x1000, 0, 0);
  sceKernelStartThread(waiter, 4, &slow_cb);
  // The notifier never ends, so only the 2000 time-out can end this wait. The time-out word is
  // printed afterwards to show what was written back.
  u32 timeout = 2000;
  const int ended = sceKernelWaitThreadEndCB(waiter, &timeout);
  print("wait returned ");
  print_hex(ended);
  print(", time-out word ");
  print_dec(timeout);
  print("\n");

  println("check callback:");
  const int del = sceKernelCreateCallback("once", once, 0);
  sceKernelNotifyCallback(del, 1);
  // The first check runs the pending once callback. The second shows the result with nothing left
  // to run.
  const int first = sceKernelCheckCallback();
  print("check returned ");
  print_dec(first);
  print(", then ");
  print_dec(sceKernelCheckCallback());
  print("; count of the deleted one ");
  print_hex(sceKernelGetCallbackCount(del));
  print("\n");
  return 0;
}
