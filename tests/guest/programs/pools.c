// Variable and fixed pools with waiting threads: a free serves the waiters in arrival or priority
// order and stops at the first that does not fit; an Fpl hands a freed block straight to its waiter;
// delete, cancel and a time-out end waits. Workers are more urgent than main, so each runs as soon as
// a call of main makes it ready, and its lines come before main's.
#include "objects.h"

typedef struct {
  u32 size;
  char name[32];
  u32 attr, pool_size, free, waiting;
} VplStatus;

typedef struct {
  u32 size;
  char name[32];
  u32 attr, block_size, blocks, free, waiting;
} FplStatus;

static int vpl, fpl;
static u32 vbase, fbase;

// Thread arguments: the pool, up to two sizes to allocate one after the other (0 = none).
typedef struct {
  const char* name;
  int* pool;
  u32 sizes[2];
} Job;

static int vpl_worker(u32 len, void* argp) {
  const Job* job = argp;
  for (int i = 0; i < 2 && job->sizes[i] != 0; ++i) {
    u32 block = 0;
    const int ret = sceKernelAllocateVpl(*job->pool, job->sizes[i], &block, 0);
    if (ret != 0) {
      sceKernelPrintf("%s: %x\n", job->name, ret);
      return 0;
    }
    sceKernelPrintf("%s: %d bytes at offset %d\n", job->name, job->sizes[i], block - vbase);
  }
  return 0;
}

static int fpl_worker(u32 len, void* argp) {
  const Job* job = argp;
  u32 block = 0;
  const int ret = sceKernelAllocateFpl(*job->pool, &block, 0);
  if (ret != 0) {
    sceKernelPrintf("%s: %x\n", job->name, ret);
  } else {
    sceKernelPrintf("%s: block at offset %d\n", job->name, block - fbase);
  }
  return 0;
}

static void start(const char* name, int (*entry)(u32, void*), int priority, int* pool, u32 first, u32 second) {
  Job job = {name, pool, {first, second}};
  const int thid = sceKernelCreateThread(name, entry, priority, 0x1000, 0, 0);
  sceKernelStartThread(thid, sizeof job, &job);
}

static void vpl_status(void) {
  VplStatus s;
  s.size = sizeof s;
  sceKernelReferVplStatus(vpl, &s);
  sceKernelPrintf("%s: size %d, free %d, waiting %d\n", s.name, s.pool_size, s.free, s.waiting);
}

static void fpl_status(void) {
  FplStatus s;
  s.size = sizeof s;
  sceKernelReferFplStatus(fpl, &s);
  sceKernelPrintf("%s: block size %d, blocks %d, free %d, waiting %d\n", s.name, s.block_size, s.blocks, s.free,
                  s.waiting);
}

int main(void) {
  u32 a = 0, b = 0;

  // Arrival order: the first waiter is served, the second does not fit and stays.
  vpl = sceKernelCreateVpl("vpl", 2, 0, 1000, 0);
  sceKernelAllocateVpl(vpl, 600, &a, 0);
  vbase = a;
  sceKernelPrintf("try 1000 with 400 left: %x\n", sceKernelTryAllocateVpl(vpl, 1000, &b));
  sceKernelPrintf("allocate above the pool size: %x\n", sceKernelAllocateVpl(vpl, 1001, &b, 0));
  start("w1", vpl_worker, 20, &vpl, 600, 0);
  start("w2", vpl_worker, 20, &vpl, 300, 200);  // the 300 fits at once even while w1 waits
  vpl_status();
  sceKernelPrintf("free inside a block: %x\n", sceKernelFreeVpl(vpl, a + 4));
  sceKernelPrintf("free: %x\n", sceKernelFreeVpl(vpl, a));
  vpl_status();
  sceKernelPrintf("delete: %x\n", sceKernelDeleteVpl(vpl));

  // Priority order: the more urgent waiter came second and is served first; cancel ends the other.
  vpl = sceKernelCreateVpl("by priority", 2, 0x100, 200, 0);
  sceKernelAllocateVpl(vpl, 200, &a, 0);
  vbase = a;
  start("low", vpl_worker, 25, &vpl, 150, 0);
  start("high", vpl_worker, 15, &vpl, 150, 0);
  sceKernelPrintf("free: %x\n", sceKernelFreeVpl(vpl, a));
  u32 count = 9;
  const int ret = sceKernelCancelVpl(vpl, &count);
  sceKernelPrintf("cancel: %x, %d waited\n", ret, count);
  vpl_status();
  sceKernelDeleteVpl(vpl);

  // Fixed blocks of 10 bytes take 12.
  fpl = sceKernelCreateFpl("fpl", 2, 0, 10, 2, 0);
  sceKernelAllocateFpl(fpl, &a, 0);
  fbase = a;
  sceKernelAllocateFpl(fpl, &b, 0);
  sceKernelPrintf("second block at offset %d\n", b - fbase);
  sceKernelPrintf("try when full: %x\n", sceKernelTryAllocateFpl(fpl, &b));
  start("w3", fpl_worker, 20, &fpl, 0, 0);
  fpl_status();
  sceKernelPrintf("free off the grid: %x\n", sceKernelFreeFpl(fpl, fbase + 13));
  sceKernelPrintf("free: %x\n", sceKernelFreeFpl(fpl, fbase + 12));
  fpl_status();
  sceKernelPrintf("free past the end: %x\n", sceKernelFreeFpl(fpl, fbase + 24));
  u32 timeout = 300;
  sceKernelPrintf("allocate with a time-out: %x", sceKernelAllocateFpl(fpl, &b, &timeout));
  sceKernelPrintf(", time-out word %d\n", timeout);
  start("w4", fpl_worker, 20, &fpl, 0, 0);
  start("w5", fpl_worker, 20, &fpl, 0, 0);
  sceKernelPrintf("delete: %x\n", sceKernelDeleteFpl(fpl));
  sceKernelPrintf("free after delete: %x\n", sceKernelFreeFpl(fpl, fbase));
  return 0;
}
