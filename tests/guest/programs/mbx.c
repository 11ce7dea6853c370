// Message boxes between threads of different priorities: queue order by message priority or by
// sending, the message chain, receivers by arrival or priority, time-out, cancel, delete, a callback
// during a wait, and the status record.
#include "sync.h"

// The status record for sceKernelReferMbxStatus, with size first. first is the head of the queued
// chain, which is followed through each message's link.
typedef struct {
  u32 size;
  char name[32];
  u32 attr;
  int waiting, count;
  Msg* first;
} BoxInfo;

// Thread body for one waiting receiver. When begin_wait hands back a non-null time-out pointer,
// the word it points to is printed after the call. j->cb picks the CB variant, and on success the
// message's link word shows what the box left in it.
static int receiver(u32 len, void* arg) {
  Waiter* j = arg;
  u32 t;
  u32* tp = begin_wait(j, &t);
  Msg* m = 0;
  say("%s receives\n", j->name);
  const int r = j->cb ? sceKernelReceiveMbxCB(j->id, &m, tp) : sceKernelReceiveMbx(j->id, &m, tp);
  if (r == 0) {
    say("%s got %s, link %x\n", j->name, m->text, (u32)m->link);
  } else {
    say("%s got %08x\n", j->name, r);
  }
  if (tp) say("%s time-out word %d\n", j->name, t);
  return 0;
}

static void receive_on(const char* name, int box, int priority) {
  // The last two fields are zero, so receiver takes the non-CB receive.
  Waiter j = {name, box, 0, 0};
  start_waiter(receiver, priority, &j, sizeof j);
}

// Message i lives at a fixed address; its link word starts out as garbage.
static Msg* msg(int i, u8 priority, const char* text) {
  // The slots are 16 bytes apart, so msg(3) sits at SPARE + 48. Each test reuses low indices,
  // overwriting what an earlier test left there.
  Msg* m = (Msg*)(SPARE + 16 * i);
  m->link = (Msg*)0xAAAAAAAA;
  m->priority = priority;
  m->text = text;
  return m;
}

static void status(int box) {
  BoxInfo info;
  prepare(&info, sizeof info, sizeof info);
  sceKernelReferMbxStatus(box, &info);
  say("waiting %d, queued %d", info.waiting, info.count);
  // The walk stops only at a null link, so it relies on the box ending its chain with one.
  for (Msg* m = info.first; m; m = m->link) say(" %s", m->text);
  say("\n");
}

static void take_all(int box) {
  Msg* m;
  int r;
  while ((r = sceKernelPollMbx(box, &m)) == 0) say("poll: %s, link %x\n", m->text, (u32)m->link);
  say("poll: %08x\n", r);
}

// The priorities 2, 1, 2 include a tie, so the printed order shows both whether priority reorders
// the queue and how equal priorities keep their sending order.
static void queue_order(u32 attr, const char* title) {
  say("%s\n", title);
  const int b = sceKernelCreateMbx("box", attr, 0);
  sceKernelSendMbx(b, msg(0, 2, "two-a"));
  sceKernelSendMbx(b, msg(1, 1, "one"));
  sceKernelSendMbx(b, msg(2, 2, "two-b"));
  status(b);
  u8 record[56];
  // The third argument, 200, differs from the sizeof that status uses, and dump shows all 56 bytes
  // the call may have written.
  prepare(record, sizeof record, 200);
  say("refer: %08x\n", sceKernelReferMbxStatus(b, record));
  dump(record, 56);
  take_all(b);
  sceKernelDeleteMbx(b);
}

static void receivers(u32 attr, const char* title) {
  say("%s\n", title);
  const int b = sceKernelCreateMbx("receivers", attr, 0);
  // A starts waiting first with priority number 40, then B with 36. The box attribute decides
  // which of them receives "first".
  receive_on("A", b, 40);
  receive_on("B", b, 36);
  Msg* m = msg(3, 0, "first");
  const int r = sceKernelSendMbx(b, m);
  say("send: %08x, link %x\n", r, (u32)m->link);
  status(b);
  // The settle lets the woken receiver print before the second send, so each message is matched to
  // a receiver.
  settle();
  sceKernelSendMbx(b, msg(4, 0, "second"));
  settle();
  status(b);
  sceKernelDeleteMbx(b);
}

static void no_result_word(void) {
  say("receive without a result word\n");
  const int b = sceKernelCreateMbx("plain", 0, 0);
  sceKernelSendMbx(b, msg(0, 0, "a"));
  sceKernelSendMbx(b, msg(1, 0, "b"));
  // The result pointer is null while two messages are queued; status then shows how many remain.
  say("receive: %08x\n", sceKernelReceiveMbx(b, 0, 0));
  status(b);
  sceKernelDeleteMbx(b);
}

static void time_out(void) {
  say("time-out\n");
  const int b = sceKernelCreateMbx("timer", 0, 0);
  // The third field is 5000, and main sleeps 10000 microseconds, so T's wait has ended before
  // status runs.
  Waiter j = {"T", b, 5000, 0};
  spawn("T", receiver, 40, &j, sizeof j);
  sceKernelDelayThread(10000);
  status(b);
  sceKernelDeleteMbx(b);
}

static void cancel(void) {
  say("cancel\n");
  const int b = sceKernelCreateMbx("cancel", 0, 0);
  receive_on("P", b, 40);
  receive_on("Q", b, 36);
  int n = -1;
  // n starts at -1 so the output shows whether the call wrote the waiter count. The first cancel
  // has P and Q waiting.
  int r = sceKernelCancelReceiveMbx(b, &n);
  say("cancel: %08x, %d were waiting\n", r, n);
  settle();
  // The second cancel runs with a message queued and no waiters left.
  sceKernelSendMbx(b, msg(0, 0, "kept"));
  r = sceKernelCancelReceiveMbx(b, &n);
  say("cancel: %08x, %d were waiting\n", r, n);
  status(b);
  sceKernelDeleteMbx(b);
}

static void delete_with_waiters(void) {
  say("delete\n");
  const int b = sceKernelCreateMbx("doomed", 0, 0);
  receive_on("R", b, 44);
  receive_on("S", b, 40);
  say("delete: %08x\n", sceKernelDeleteMbx(b));
  settle();
  // The id is used after deletion, so its result is printed.
  say("afterwards: %08x\n", sceKernelSendMbx(b, msg(0, 0, "lost")));
}

static void callback_wait(void) {
  say("callback\n");
  const int b = sceKernelCreateMbx("callback", 0, 0);
  Waiter j = {"W", b, 0, 1};
  // Status runs while W waits with the callback variant, before "late" is sent to it.
  spawn_and_notify("W", receiver, 40, &j, sizeof j, report_callback, 13);
  status(b);
  sceKernelSendMbx(b, msg(0, 0, "late"));
  settle();
  sceKernelDeleteMbx(b);
}

int main(void) {
  queue_order(0x400, "queue by message priority");
  queue_order(0, "queue by sending order");
  receivers(0, "receivers by arrival");
  receivers(0x100, "receivers by priority");
  no_result_word();
  time_out();
  cancel();
  delete_with_waiters();
  callback_wait();
  // Every attribute bit is set. b > 0 prints 1 when creation succeeds, and attr shows which bits
  // the box kept.
  const int b = sceKernelCreateMbx("any", 0xFFFFFFFF, 0);
  BoxInfo info;
  prepare(&info, sizeof info, sizeof info);
  sceKernelReferMbxStatus(b, &info);
  say("every attribute bit: %d, attr %x\n", b > 0, info.attr);
  say("done\n");
  return 0;
}
