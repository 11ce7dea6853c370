// Semaphores between threads of different priorities: serving order, a blocked queue head, time-out,
// cancel, delete, a callback during a wait, and the status record.
#include "sync.h"

// The Waiter must stay first: start_waiter receives &j.w together with sizeof j, and waiter treats
// its argument as the whole Job.
typedef struct {
  Waiter w;
  int want;
} Job;

typedef struct {
  u32 size;
  char name[32];
  u32 attr;
  int initial, count, max, waiting;
} SemaInfo;

// begin_wait returns either a timeout pointer into t or null. The wake line prints t only when a
// timeout was passed.
static int waiter(u32 len, void* arg) {
  Job* j = arg;
  u32 t;
  u32* tp = begin_wait(&j->w, &t);
  say("%s waits for %d\n", j->w.name, j->want);
  // The cb flag picks the callback-taking wait, which callback_wait needs.
  const int r = j->w.cb ? sceKernelWaitSemaCB(j->w.id, j->want, tp) : sceKernelWaitSema(j->w.id, j->want, tp);
  if (tp) {
    say("%s woke: %08x, time-out word %d\n", j->w.name, r, t);
  } else {
    say("%s woke: %08x\n", j->w.name, r);
  }
  return 0;
}

static void wait_on(const char* name, int sema, int want, int priority) {
  Job j = {{name, sema, 0, 0}, want};
  start_waiter(waiter, priority, &j.w, sizeof j);
}

static void status(int sema) {
  SemaInfo info;
  // Fills the record with 0xEE and writes its true size into the first word.
  prepare(&info, sizeof info, sizeof info);
  sceKernelReferSemaStatus(sema, &info);
  say("count %d, waiting %d\n", info.count, info.waiting);
}

// The four waiters arrive as A, B, C, D with priorities 40, 36, 44 and 36. Each signal of 1 frees
// one waiter, and settle lets it print before the next signal. By priority, B and D should come
// before A and C.
static void serving_order(u32 attr, const char* title) {
  say("%s\n", title);
  const int s = sceKernelCreateSema("order", attr, 0, 10, 0);
  wait_on("A", s, 1, 40);
  wait_on("B", s, 1, 36);
  wait_on("C", s, 1, 44);
  wait_on("D", s, 1, 36);
  for (int i = 0; i < 4; ++i) {
    sceKernelSignalSema(s, 1);
    settle();
  }
  sceKernelDeleteSema(s);
}

static void queue_head(void) {
  say("the first waiter holds back the rest\n");
  // The name is longer than the record's 32-byte name field.
  const int s = sceKernelCreateSema("a semaphore with a rather long name", 0x100, 1, 5, 0);
  wait_on("X", s, 3, 40);
  wait_on("Y", s, 1, 40);  // the count would cover Y, but X came first
  // The count rises from 1 to 2, still short of X's 3, so Y stays blocked as well.
  sceKernelSignalSema(s, 1);
  settle();
  u8 record[64];
  // The size word claims 100 bytes against a 64-byte buffer, and then 10 against 16 dumped. The
  // 0xEE fill shows which bytes each call actually wrote.
  prepare(record, sizeof record, 100);
  say("refer: %08x\n", sceKernelReferSemaStatus(s, record));
  dump(record, 60);
  prepare(record, sizeof record, 10);
  sceKernelReferSemaStatus(s, record);
  dump(record, 16);
  // The count reaches 3, which is X's want.
  sceKernelSignalSema(s, 1);
  settle();
  status(s);
  // Six is above the maximum of 5 even from a count of zero.
  say("signal 6: %08x\n", sceKernelSignalSema(s, 6));
  status(s);
  // Gives Y its one before the semaphore is deleted.
  sceKernelSignalSema(s, 1);
  settle();
  sceKernelDeleteSema(s);
}

static void time_out(void) {
  say("time-out\n");
  const int s = sceKernelCreateSema("timer", 0, 0, 1, 0);
  Job j = {{"T", s, 5000, 0}, 1};
  spawn("T", waiter, 40, &j, sizeof j);
  // main delays 10000, twice T's 5000, before reading the status.
  sceKernelDelayThread(10000);
  status(s);
  sceKernelDeleteSema(s);
}

static void cancel(void) {
  say("cancel\n");
  const int s = sceKernelCreateSema("cancel", 0, 2, 5, 0);
  // Taking 2 empties the initial count, so P and Q both have to wait.
  say("poll 2: %08x\n", sceKernelPollSema(s, 2));
  wait_on("P", s, 1, 40);
  wait_on("Q", s, 1, 36);
  // Starts at -1 so that an unwritten waiter count stands out.
  int n = -1;
  const int r = sceKernelCancelSema(s, -1, &n);
  say("cancel: %08x, %d were waiting\n", r, n);
  status(s);
  // The status is printed before settle, so it shows the state before the woken waiters run.
  settle();
  sceKernelDeleteSema(s);
}

static void delete_with_waiters(void) {
  say("delete\n");
  const int s = sceKernelCreateSema("doomed", 0, 0, 1, 0);
  wait_on("R", s, 1, 44);
  wait_on("S", s, 1, 40);
  say("delete: %08x\n", sceKernelDeleteSema(s));
  settle();
  u8 record[56];
  prepare(record, sizeof record, sizeof record);
  // Both calls use the id of the semaphore deleted above.
  say("afterwards: %08x %08x\n", sceKernelSignalSema(s, 1), sceKernelReferSemaStatus(s, record));
}

// A global because on_callback receives no semaphore id.
static int cb_sema;

static int on_callback(int count, int arg, void* common) {
  report_callback(count, arg, common);
  // Signals while W is still inside its callback-taking wait.
  say("signal from the callback: %08x\n", sceKernelSignalSema(cb_sema, 1));
  return 0;
}

static void callback_wait(void) {
  say("callback\n");
  cb_sema = sceKernelCreateSema("callback", 0, 0, 1, 0);
  Job j = {{"W", cb_sema, 0, 1}, 1};
  spawn_and_notify("W", waiter, 40, &j, sizeof j, on_callback, 7);
  status(cb_sema);
}

int main(void) {
  serving_order(0, "arrival order");
  serving_order(0x100, "priority order");
  queue_head();
  time_out();
  cancel();
  delete_with_waiters();
  callback_wait();
  say("done\n");
  return 0;
}
