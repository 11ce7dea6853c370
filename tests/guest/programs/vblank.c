// A vertical-blank interrupt handler counts frames; one that is only registered never runs.
#include "psp.h"

// Volatile because the handler writes these and main reads them between blanks.
static volatile int frames;
static volatile int seen_sub;
static volatile void* seen_arg;
static volatile int never_ran;
// Starts at 1 so that an unchanged value shows the handler never made the call.
static volatile int delay_result = 1;

static void count_frame(int sub, void* arg) {
  ++frames;
  seen_sub = sub;
  seen_arg = arg;
  // Handlers may not wait: the call answers at once.
  if (frames == 1) delay_result = sceKernelDelayThread(100);
}

static void not_enabled(int sub, void* arg) { never_ran = 1; }

static void wait_blanks(int n) {
  for (int i = 0; i < n; ++i) sceDisplayWaitVblankStart();
}

int main(void) {
  print("register: ");
  // Registers sub 2 with argument 0x40 and sub 5 with not_enabled. It then repeats sub 2 to see
  // the answer to a duplicate, and tries interrupt 68.
  print_hex(sceKernelRegisterSubIntrHandler(30, 2, count_frame, (void*)0x40));
  print(" ");
  print_hex(sceKernelRegisterSubIntrHandler(30, 5, not_enabled, 0));
  print(" ");
  print_hex(sceKernelRegisterSubIntrHandler(30, 2, count_frame, 0));
  print(" ");
  print_hex(sceKernelRegisterSubIntrHandler(68, 0, count_frame, 0));
  print("\n");

  // Two blanks with the handler registered but not enabled; frames shows whether it ran anyway.
  wait_blanks(2);
  print("before enabling: ");
  print_dec(frames);
  print("\n");
  // Only sub 2 is enabled, so not_enabled on sub 5 is never switched on.
  sceKernelEnableSubIntr(30, 2);
  wait_blanks(10);
  print("counted ");
  print_dec(frames);
  print(" frames; sub ");
  print_dec(seen_sub);
  print(", arg ");
  print_hex((u32)seen_arg);
  print(", delay in the handler ");
  print_hex(delay_result);
  print("\n");

  // Nested suspend: both return values are printed, and only the first is used to resume.
  const u32 flags = sceKernelCpuSuspendIntr();
  const u32 again = sceKernelCpuSuspendIntr();
  wait_blanks(3);
  sceKernelCpuResumeIntr(flags);
  print("suspend ");
  print_dec(flags);
  print(" then ");
  print_dec(again);
  print(": still counting, ");
  print_dec(frames);
  print("\n");

  // After disabling, three blanks should leave frames unchanged. The second release targets a
  // handler already released.
  sceKernelDisableSubIntr(30, 2);
  wait_blanks(3);
  print("disabled: ");
  print_dec(frames);
  print("; release ");
  print_hex(sceKernelReleaseSubIntrHandler(30, 2));
  print(" ");
  print_hex(sceKernelReleaseSubIntrHandler(30, 2));
  print("; the other ran ");
  print_dec(never_ran);
  print("\n");

  DateTime now;
  sceRtcGetCurrentClockLocalTime(&now);
  print_dec(now.year);
  print("-");
  print_dec(now.month);
  print("-");
  print_dec(now.day);
  print(" ");
  print_dec(now.hour);
  print(":");
  print_dec(now.minute);
  print(":");
  print_dec(now.second);
  print("\n");
  return 0;
}
