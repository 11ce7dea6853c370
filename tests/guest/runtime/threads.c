/*
 * Starts waiting threads and lets them run until they block, using a 1 ms delay. spawn_and_notify
 * stores the callback it plans in file-level state before the thread starts, and own_callback
 * registers it on that thread.
 */
#include "threads.h"

/* These are set before spawn so that own_callback on the new thread sees them. callback_id is read
   for the notify only after settle. */
static CallbackFunc planned;
static u32 planned_common;
static int callback_id;

u32* begin_wait(const Waiter* w, u32* t) {
  *t = w->timeout;
  if (w->cb) own_callback();
  return *t ? t : 0;
}

void start_waiter(ThreadEntry entry, int priority, const Waiter* job, u32 len) {
  spawn(job->name, entry, priority, job, len);
  settle();
}

void own_callback(void) { callback_id = sceKernelCreateCallback("cb", planned, (void*)planned_common); }

int spawn_and_notify(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len, CallbackFunc fn,
                     u32 common) {
  planned = fn;
  planned_common = common;
  const int id = spawn(name, entry, priority, arg, len);
  settle();
  sceKernelPrintf("notify: %08x\n", sceKernelNotifyCallback(callback_id, 5));
  settle();
  return id;
}

int report_callback(int count, int arg, void* common) {
  sceKernelPrintf("callback: count %d, argument %d, common %d\n", count, arg, (int)common);
  return 0;
}

int spawn(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len) {
  const int id = sceKernelCreateThread(name, entry, priority, 0x1000, 0, 0);
  sceKernelStartThread(id, len, (void*)arg);
  return id;
}

void settle(void) { sceKernelDelayThread(1000); }
