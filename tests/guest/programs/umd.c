// The disc drive: a thread waits for the drive to become ready, the game activates it, the drive
// callback hears of each change, and a wait for a state that never comes is cancelled.
#include "io.h"

// Prints each drive notification; state is the drive state the callback received.
static int on_umd(int count, int state, void* common) {
  print("  drive callback: count ");
  print_dec(count);
  print(", state ");
  print_hex((u32)state);
  print("\n");
  return 0;
}

static int waiter(u32 args, void* argp) {
  const int wanted = *(const int*)argp;
  print("waiter for ");
  print_hex((u32)wanted);
  println(": waiting");
  const int r = sceUmdWaitDriveStat(wanted);
  print("waiter for ");
  print_hex((u32)wanted);
  print(": ");
  print_hex((u32)r);
  print(", state ");
  print_hex((u32)sceUmdGetDriveStat());
  print("\n");
  return 0;
}

// Priority 16 with a 0x4000 stack. The thread id is returned so main can wait for the waiter's end
// before going on.
static int start_waiter(int wanted) {
  const int t = sceKernelCreateThread("waiter", waiter, 16, 0x4000, 0, 0);
  sceKernelStartThread(t, sizeof wanted, &wanted);
  return t;
}

int main(void) {
  show("medium", sceUmdCheckMedium());
  show("state", sceUmdGetDriveStat());
  const int cb = sceKernelCreateCallback("drive", on_umd, 0);
  show("register", sceUmdRegisterUMDCallBack(cb));
  // A size word of 12 first, to see how the call answers a wrong size; then the real size.
  UmdInfo info = {12, 0};
  show("disc info, wrong size", sceUmdGetDiscInfo(&info));
  info.size = sizeof info;
  show("disc info", sceUmdGetDiscInfo(&info));
  show("  type", info.type);

  // These waits come before any activation: the thread waits for 0x20 while main tries a timed
  // wait and a wait for 0x02.
  const int ready = start_waiter(0x20);
  show("wait for ready, 1000 us", sceUmdWaitDriveStatWithTimer(0x20, 1000));
  show("wait for present", sceUmdWaitDriveStat(0x02));
  println("activate:");
  show("activate returned", sceUmdActivate(1, "disc0:"));
  // The waiter must finish before the second activation, so its lines come first.
  sceKernelWaitThreadEnd(ready, 0);
  show("activate again", sceUmdActivate(1, "disc0:"));
  println("wait for ready with callbacks:");
  show("wait returned", sceUmdWaitDriveStatCB(0x20, 0));

  // Waits for state 0, which is ended only by the cancel below; main then waits for the thread's
  // end.
  const int never = start_waiter(0);
  println("cancel:");
  show("cancel returned", sceUmdCancelWaitDriveStat());
  sceKernelWaitThreadEnd(never, 0);

  show("deactivate", sceUmdDeactivate(1, "disc0:"));
  show("state", sceUmdGetDriveStat());
  show("unregister", sceUmdUnRegisterUMDCallBack(cb));
  // Activates after unregistering, then reads the pending count and runs any queued callbacks.
  show("activate", sceUmdActivate(1, "disc0:"));
  show("pending", sceKernelGetCallbackCount(cb));
  sceKernelCheckCallback();
  return 0;
}
