// Mutexes and lightweight mutexes between threads of different priorities: hand-over on the last
// unlock, recursion, time-out, cancel, delete, a callback during a wait, the status record and the
// lightweight work area.
#include "sync.h"

// One thread's locking task. mutex selects a kernel mutex, otherwise work is used. try makes the
// thread attempt one non-waiting lock and return.
typedef struct {
  const char* name;
  int mutex;  // 0: the lightweight mutex at `work`
  LwMutexWork* work;
  int want;
  u32 timeout;  // microseconds; 0: none
  int cb;
  int try;
} Job;

// Status record for sceKernelReferMutexStatus, with size first.
typedef struct {
  u32 size;
  char name[32];
  u32 attr;
  int initial, count, owner, waiting;
} MutexInfo;

// Maps thread ids to names for the owner column. main, start and callback_wait append one entry
// per thread.
static struct {
  int id;
  const char* name;
} names[32];
static int named;

// 0 prints as none and -1 is shown literally. Any id never recorded prints as "?".
static const char* who(int id) {
  if (id == 0) return "none";
  if (id == -1) return "-1";
  for (int i = 0; i < named; ++i)
    if (names[i].id == id) return names[i].name;
  return "?";
}

static int locker(u32 len, void* arg) {
  Job* j = arg;
  u32 t = j->timeout;
  // A zero timeout passes a null pointer, so the wait has no limit. Otherwise t is printed
  // afterwards to show what the call left in the word.
  u32* tp = t ? &t : 0;
  int r;
  // The try path returns straight after one attempt, so a lock it gets is still held when the
  // thread ends.
  if (j->try) {
    r = j->mutex ? sceKernelTryLockMutex(j->mutex, j->want) : sceKernelTryLockLwMutex(j->work, j->want);
    say("%s tries %d: %08x\n", j->name, j->want, r);
    return 0;
  }
  if (j->cb) own_callback();
  say("%s locks %d\n", j->name, j->want);
  if (j->mutex) {
    r = j->cb ? sceKernelLockMutexCB(j->mutex, j->want, tp) : sceKernelLockMutex(j->mutex, j->want, tp);
  } else {
    r = j->cb ? sceKernelLockLwMutexCB(j->work, j->want, tp) : sceKernelLockLwMutex(j->work, j->want, tp);
  }
  say("%s locked: %08x\n", j->name, r);
  if (tp) say("%s time-out word %d\n", j->name, t);
  // Unlocks exactly the count locked, and only when the lock succeeded.
  if (r == 0) {
    r = j->mutex ? sceKernelUnlockMutex(j->mutex, j->want) : sceKernelUnlockLwMutex(j->work, j->want);
    say("%s unlocked: %08x\n", j->name, r);
  }
  return 0;
}

// The Job travels by value. The settle lets the new thread reach its lock or wait before the
// caller goes on.
static void start(Job j, int priority) {
  names[named].id = spawn(j.name, locker, priority, &j, sizeof j);
  names[named++].name = j.name;
  settle();
}

static void lock_mutex(const char* name, int m, int want, int priority) {
  Job j = {name, m, 0, want, 0, 0, 0};
  start(j, priority);
}

static void lock_work(const char* name, LwMutexWork* w, int want, int priority) {
  Job j = {name, 0, w, want, 0, 0, 0};
  start(j, priority);
}

static void status(int m) {
  MutexInfo info;
  prepare(&info, sizeof info, sizeof info);
  sceKernelReferMutexStatus(m, &info);
  say("count %d, owner %s, waiting %d\n", info.count, who(info.owner), info.waiting);
}

// Reads the work area's fields straight from memory, without a kernel call.
static void work_status(const LwMutexWork* w) {
  say("count %d, owner %s, waiters %d\n", w->count, who(w->owner), w->waiters);
}

static void hand_over(u32 attr, const char* title) {
  say("%s\n", title);
  // main creates the mutex holding a count of 1. Both attribute values carry the 0x200 bit that
  // recursion tests for counts above one, and A asks for 2.
  const int m = sceKernelCreateMutex("hand-over", attr, 1, 0);
  lock_mutex("A", m, 2, 40);
  lock_mutex("B", m, 1, 36);
  say("unlock: %08x\n", sceKernelUnlockMutex(m, 1));
  status(m);
  // The status calls before and after the settle separate what the unlock did from what the woken
  // thread did.
  settle();
  status(m);
  sceKernelDeleteMutex(m);
}

static void recursion(void) {
  say("recursion\n");
  say("count 2 without 0x200: %08x\n", sceKernelCreateMutex("bad", 0, 2, 0));
  int m = sceKernelCreateMutex("plain", 0, 0, 0);
  say("lock: %08x\n", sceKernelLockMutex(m, 1, 0));
  say("again: %08x\n", sceKernelLockMutex(m, 1, 0));
  say("lock 2: %08x\n", sceKernelTryLockMutex(m, 2));
  // O try-locks while main holds the mutex.
  Job j = {"O", m, 0, 1, 0, 0, 1};
  start(j, 40);
  say("unlock 2: %08x\n", sceKernelUnlockMutex(m, 2));
  say("unlock 0: %08x\n", sceKernelUnlockMutex(m, 0));
  say("unlock: %08x\n", sceKernelUnlockMutex(m, 1));
  say("unlock a free one: %08x\n", sceKernelUnlockMutex(m, 1));
  status(m);
  sceKernelDeleteMutex(m);
  m = sceKernelCreateMutex("recursive", 0x200, 2, 0);
  status(m);
  // If lock 3 succeeds the count is 5, so unlock 6 asks for more than is held, unlock 4 leaves 1,
  // and the final unlock 1 frees it.
  say("lock 3: %08x\n", sceKernelLockMutex(m, 3, 0));
  say("lock 0x7FFFFFFF: %08x\n", sceKernelLockMutex(m, 0x7FFFFFFF, 0));
  say("unlock 6: %08x\n", sceKernelUnlockMutex(m, 6));
  say("unlock 4: %08x\n", sceKernelUnlockMutex(m, 4));
  status(m);
  say("unlock 1: %08x\n", sceKernelUnlockMutex(m, 1));
  status(m);
  sceKernelDeleteMutex(m);
}

static void time_out(void) {
  say("time-out\n");
  const int m = sceKernelCreateMutex("timer", 0, 1, 0);
  // main owns the mutex from creation, so T waits at most 5000 microseconds. main sleeps twice
  // that before reading status.
  Job j = {"T", m, 0, 1, 5000, 0, 0};
  start(j, 40);
  sceKernelDelayThread(10000);
  status(m);
  sceKernelDeleteMutex(m);
}

static void cancel(void) {
  say("cancel\n");
  const int m = sceKernelCreateMutex("cancel", 0x100, 0, 0);
  sceKernelLockMutex(m, 1, 0);
  lock_mutex("P", m, 1, 40);
  lock_mutex("Q", m, 1, 36);
  // prepare is given 56 for a 64-byte buffer, and dump shows 60 bytes, so the output shows how far
  // the call wrote.
  u8 record[64];
  prepare(record, sizeof record, 56);
  say("refer: %08x\n", sceKernelReferMutexStatus(m, record));
  dump(record, 60);
  int n = -1;
  say("cancel to 2: %08x\n", sceKernelCancelMutex(m, 2, &n));
  // -1 asks for the initial count; n reports how many waiters were released.
  int r = sceKernelCancelMutex(m, -1, &n);
  say("cancel to the initial count: %08x, %d were waiting\n", r, n);
  status(m);
  settle();
  // P and Q have finished after the settle, so this cancel finds no waiters.
  r = sceKernelCancelMutex(m, 1, &n);
  say("cancel to 1: %08x, %d were waiting\n", r, n);
  status(m);
  sceKernelDeleteMutex(m);
}

static void delete_with_waiters(void) {
  say("delete\n");
  // main holds the count from creation, so R and S both wait when it is deleted.
  const int m = sceKernelCreateMutex("doomed", 0, 1, 0);
  lock_mutex("R", m, 1, 44);
  lock_mutex("S", m, 1, 40);
  say("delete: %08x\n", sceKernelDeleteMutex(m));
  settle();
  say("afterwards: %08x\n", sceKernelUnlockMutex(m, 1));
}

static void callback_wait(int m, LwMutexWork* w, const char* name) {
  Job j = {name, m, w, 1, 0, 1, 0};
  // The notify argument is 11. main then unlocks the count it holds from creation, so the waiting
  // thread can take the lock.
  names[named].id = spawn_and_notify(name, locker, 40, &j, sizeof j, report_callback, 11);
  names[named++].name = name;
  say("unlock: %08x\n", m ? sceKernelUnlockMutex(m, 1) : sceKernelUnlockLwMutex(w, 1));
  settle();
}

static LwMutexWork work, other, copy;

static void lightweight(void) {
  say("lightweight hand-over\n");
  // Created already holding a count of 1, so A and B both wait. uid is only checked for being
  // non-zero.
  say("create: %08x\n", sceKernelCreateLwMutex(&work, "light", 0x100, 1, 0));
  say("attr %x, uid set %d\n", work.attr, work.uid != 0);
  work_status(&work);
  lock_work("A", &work, 1, 40);
  lock_work("B", &work, 1, 36);
  work_status(&work);
  say("unlock: %08x\n", sceKernelUnlockLwMutex(&work, 1));
  work_status(&work);
  settle();
  work_status(&work);

  say("lightweight errors\n");
  say("count 2 without 0x200: %08x\n", sceKernelCreateLwMutex(&other, "bad", 0, 2, 0));
  say("lock: %08x\n", sceKernelLockLwMutex(&work, 1, 0));
  say("again: %08x\n", sceKernelLockLwMutex(&work, 1, 0));
  say("lock 2: %08x\n", sceKernelTryLockLwMutex(&work, 2));
  Job j = {"O", 0, &work, 1, 0, 0, 1};
  start(j, 40);
  // The copy has the same bytes at another address, so the calls show whether a work area is tied
  // to its location.
  memcpy(&copy, &work, sizeof copy);
  say("a copy: %08x %08x\n", sceKernelTryLockLwMutex(&copy, 1), sceKernelUnlockLwMutex(&copy, 1));
  say("unlock 2: %08x\n", sceKernelUnlockLwMutex(&work, 2));
  say("unlock 0: %08x\n", sceKernelUnlockLwMutex(&work, 0));
  say("unlock: %08x\n", sceKernelUnlockLwMutex(&work, 1));
  say("unlock a free one: %08x\n", sceKernelUnlockLwMutex(&work, 1));
  // other is reused here as a recursive lightweight mutex starting at count 0.
  sceKernelCreateLwMutex(&other, "recursive", 0x200, 0, 0);
  say("lock 2: %08x\n", sceKernelLockLwMutex(&other, 2, 0));
  say("lock 0x7FFFFFFF: %08x\n", sceKernelLockLwMutex(&other, 0x7FFFFFFF, 0));
  work_status(&other);
  say("unlock 1: %08x\n", sceKernelUnlockLwMutex(&other, 1));
  say("unlock 1: %08x\n", sceKernelUnlockLwMutex(&other, 1));
  work_status(&other);

  say("lightweight time-out\n");
  // main retakes the lock so T has to wait.
  sceKernelLockLwMutex(&work, 1, 0);
  Job t = {"T", 0, &work, 1, 5000, 0, 0};
  start(t, 40);
  sceKernelDelayThread(10000);
  work_status(&work);

  say("lightweight delete\n");
  lock_work("R", &work, 1, 44);
  lock_work("S", &work, 1, 40);
  say("delete: %08x\n", sceKernelDeleteLwMutex(&work));
  settle();
  work_status(&work);
  // The uid left in the work area and a lock on it are printed after the delete.
  say("uid %d, afterwards: %08x\n", work.uid, sceKernelLockLwMutex(&work, 1, 0));
}

int main(void) {
  // main is recorded first so who can name it as an owner.
  names[named].id = sceKernelGetThreadId();
  names[named++].name = "main";
  hand_over(0x200, "hand-over by arrival");
  hand_over(0x300, "hand-over by priority");
  recursion();
  time_out();
  cancel();
  delete_with_waiters();
  say("callback\n");
  int m = sceKernelCreateMutex("callback", 0, 1, 0);
  callback_wait(m, 0, "W");
  status(m);
  lightweight();
  say("lightweight callback\n");
  // other is reused a third time, here with an initial count of 1 held by main.
  sceKernelCreateLwMutex(&other, "callback", 0, 1, 0);
  callback_wait(0, &other, "V");
  work_status(&other);
  say("done\n");
  return 0;
}
