// Event flags between threads of different priorities: one waiter or several, arrival order with
// clearing, polls, time-out, cancel, delete, a callback during a wait, and the status record.
#include "sync.h"

// waiter casts its argument back to Job, but wait_on passes &j.w. Waiter must therefore stay the
// first field.
typedef struct {
  Waiter w;
  u32 bits;
  u32 mode;
} Job;

// Status record of 52 bytes, the size arrival_order also passes when dumping the raw record.
typedef struct {
  u32 size;
  char name[32];
  u32 attr, initial, pattern;
  int waiting;
} FlagInfo;

static int waiter(u32 len, void* arg) {
  Job* j = arg;
  u32 t;
  // tp is null when the job has no time-out, and then t is neither used nor printed.
  u32* tp = begin_wait(&j->w, &t);
  // Preset so that a result the call never writes still shows up in the output.
  u32 result = 0xDEADBEEF;
  say("%s waits for %x in mode %x\n", j->w.name, j->bits, j->mode);
  const int r = j->w.cb ? sceKernelWaitEventFlagCB(j->w.id, j->bits, j->mode, &result, tp)
                        : sceKernelWaitEventFlag(j->w.id, j->bits, j->mode, &result, tp);
  say("%s woke: %08x, result %08x\n", j->w.name, r, result);
  if (tp) say("%s time-out word %d\n", j->w.name, t);
  return 0;
}

static void wait_on(const char* name, int flag, u32 bits, u32 mode, int priority) {
  // Passes the size of the whole Job, though the pointer is to its first field.
  Job j = {{name, flag, 0, 0}, bits, mode};
  start_waiter(waiter, priority, &j.w, sizeof j);
}

static void status(int flag) {
  FlagInfo info;
  prepare(&info, sizeof info, sizeof info);
  sceKernelReferEventFlagStatus(flag, &info);
  say("pattern %x, waiting %d\n", info.pattern, info.waiting);
}

static void single_waiter(void) {
  say("one waiter at a time\n");
  const int f = sceKernelCreateEventFlag("single", 0, 0, 0);
  wait_on("A", f, 1, 0, 40);
  // B joins a flag that A already waits on; its output shows how a second waiter is treated.
  wait_on("B", f, 1, 0, 36);
  sceKernelSetEventFlag(f, 1);
  settle();
  sceKernelDeleteEventFlag(f);
}

static void arrival_order(void) {
  say("set serves in arrival order\n");
  const int f = sceKernelCreateEventFlag("flags", 0x2A1, 0, 0);
  wait_on("A", f, 1, 0x20, 40);
  // B is started after A but with a smaller priority number, so arrival order and priority order
  // differ.
  wait_on("B", f, 1, 0x20, 36);
  wait_on("C", f, 6, 0x01, 44);
  u8 record[56];
  // The same record is read twice: once with size 52, and once with size 0, where only the first 8
  // bytes are dumped.
  prepare(record, sizeof record, 52);
  say("refer: %08x\n", sceKernelReferEventFlagStatus(f, record));
  dump(record, 56);
  prepare(record, sizeof record, 0);
  sceKernelReferEventFlagStatus(f, record);
  dump(record, 8);
  sceKernelSetEventFlag(f, 1);
  // Each set is followed by settle so that woken threads run before the status is read.
  settle();
  status(f);
  sceKernelSetEventFlag(f, 4);
  settle();
  status(f);
  sceKernelSetEventFlag(f, 1);
  settle();
  status(f);
  sceKernelDeleteEventFlag(f);
}

static void polls(void) {
  say("polls\n");
  const int f = sceKernelCreateEventFlag("polls", 0, 7, 0);
  u32 result = 0;
  int r = sceKernelPollEventFlag(f, 3, 0x31, &result);
  say("clear all and matched: %08x, result %x\n", r, result);
  status(f);
  sceKernelSetEventFlag(f, 0x5);
  r = sceKernelPollEventFlag(f, 0xC, 0, &result);
  say("unmet: %08x, result %x\n", r, result);
  sceKernelClearEventFlag(f, 0x4);
  status(f);
  sceKernelDeleteEventFlag(f);
}

static void time_out(void) {
  say("time-out\n");
  const int f = sceKernelCreateEventFlag("timer", 0, 0, 0);
  // T waits for bit 8, which nothing sets, so only its time-out can end the wait before main's
  // 10000 delay is over.
  Job j = {{"T", f, 5000, 0}, 8, 0};
  spawn("T", waiter, 40, &j, sizeof j);
  sceKernelDelayThread(10000);
  status(f);
  sceKernelDeleteEventFlag(f);
}

static void cancel(void) {
  say("cancel\n");
  const int f = sceKernelCreateEventFlag("cancel", 0x200, 0, 0);
  wait_on("P", f, 1, 0, 40);
  wait_on("Q", f, 2, 0, 36);
  int n = -1;
  // n is preset to -1 so that an unwritten count stays visible. 0x55 is passed with the cancel.
  const int r = sceKernelCancelEventFlag(f, 0x55, &n);
  say("cancel: %08x, %d were waiting\n", r, n);
  status(f);
  settle();
  sceKernelDeleteEventFlag(f);
}

static void delete_with_waiters(void) {
  say("delete\n");
  const int f = sceKernelCreateEventFlag("doomed", 0x200, 0, 0);
  wait_on("R", f, 1, 0, 44);
  wait_on("S", f, 1, 0, 40);
  say("delete: %08x\n", sceKernelDeleteEventFlag(f));
  settle();
  // Uses the id after deletion to show the error a stale flag id gives.
  say("afterwards: %08x\n", sceKernelSetEventFlag(f, 1));
}

// Global because the callback needs the flag id and receives only its own arguments.
static int cb_flag;

static int on_callback(int count, int arg, void* common) {
  report_callback(count, arg, common);
  // Sets bit 0x10, the bit W waits for, from inside W's own callback.
  say("set from the callback: %08x\n", sceKernelSetEventFlag(cb_flag, 0x10));
  return 0;
}

static void callback_wait(void) {
  say("callback\n");
  cb_flag = sceKernelCreateEventFlag("callback", 0, 0, 0);
  Job j = {{"W", cb_flag, 0, 1}, 0x10, 0};
  spawn_and_notify("W", waiter, 40, &j, sizeof j, on_callback, 9);
  status(cb_flag);  // the wait is not tried again after the callback
  // Sets no bits, then settles, so the status that follows shows whether W is still waiting.
  sceKernelSetEventFlag(cb_flag, 0);
  settle();
  status(cb_flag);
}

int main(void) {
  single_waiter();
  arrival_order();
  polls();
  time_out();
  cancel();
  delete_with_waiters();
  callback_wait();
  say("done\n");
  return 0;
}
