#include "sync.h"

static CallbackFunc planned;
static u32 planned_common;
static int callback_id;

void own_callback(void) { callback_id = sceKernelCreateCallback("cb", planned, (void*)planned_common); }

int spawn_and_notify(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len, CallbackFunc fn,
                     u32 common) {
  planned = fn;
  planned_common = common;
  const int id = spawn(name, entry, priority, arg, len);
  settle();
  say("notify: %08x\n", sceKernelNotifyCallback(callback_id, 5));
  settle();
  return id;
}

int report_callback(int count, int arg, void* common) {
  say("callback: count %d, argument %d, common %d\n", count, arg, (int)common);
  return 0;
}

int spawn(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len) {
  const int id = sceKernelCreateThread(name, entry, priority, 0x1000, 0, 0);
  sceKernelStartThread(id, len, (void*)arg);
  return id;
}

void settle(void) { sceKernelDelayThread(1000); }

void dump(const void* p, int len) {
  const u8* b = p;
  for (int i = 0; i < len; ++i) {
    say(i % 16 == 15 || i == len - 1 ? "%02x\n" : "%02x ", b[i]);
  }
}

void prepare(void* record, int len, u32 size) {
  memset(record, 0xEE, (size_t)len);
  *(u32*)record = size;
}
