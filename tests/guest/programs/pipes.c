// Message pipes between threads: receivers and senders that wait, full and partial moves, the try
// calls, a time-out, cancel and delete. Worker threads are more urgent than main, so each runs as soon
// as a call of main makes it ready, and its lines come before main's.
#include "objects.h"

typedef struct {
  u32 size;
  char name[32];
  u32 attr, capacity, free, senders, receivers;
} PipeStatus;

static int pipe;
static u8 out[256];  // what senders send: out[i] = i
static u8 in[4][128];
static u32 moved[4];

static void status(const char* when) {
  PipeStatus s;
  s.size = sizeof s;
  sceKernelReferMsgPipeStatus(pipe, &s);
  sceKernelPrintf("%s: free %d, senders %d, receivers %d\n", when, s.free, s.senders, s.receivers);
}

static void got(const char* who, int ret, u32 n, const u8* data) {
  sceKernelPrintf("%s: %x, %d bytes %d..%d\n", who, ret, n, data[0], data[n - 1]);
}

// Thread arguments: which slot of in and moved to use, and how much to ask for.
typedef struct {
  int slot;
  u32 size;
  int mode;
} Job;

static int receiver(u32 len, void* argp) {
  const Job* job = argp;
  const int ret = sceKernelReceiveMsgPipe(pipe, in[job->slot], job->size, job->mode, &moved[job->slot], 0);
  if (ret != 0) {
    sceKernelPrintf("receiver %d ended: %x\n", job->slot, ret);
    return 0;
  }
  got("receiver", ret, moved[job->slot], in[job->slot]);
  // Then whatever the pipe holds.
  const int more = sceKernelReceiveMsgPipe(pipe, in[job->slot], 64, PIPE_PARTIAL, &moved[job->slot], 0);
  got("receiver, partial", more, moved[job->slot], in[job->slot]);
  return 0;
}

static int sender(u32 len, void* argp) {
  const Job* job = argp;
  moved[job->slot] = 0xFFFF;
  const int ret = sceKernelSendMsgPipe(pipe, out, job->size, job->mode, &moved[job->slot], 0);
  sceKernelPrintf("sender %d: %x, result word %d\n", job->slot, ret, moved[job->slot]);
  return 0;
}

static void start(const char* name, int (*entry)(u32, void*), int slot, u32 size, int mode) {
  Job job = {slot, size, mode};
  const int thid = sceKernelCreateThread(name, entry, 20, 0x1000, 0, 0);
  sceKernelStartThread(thid, sizeof job, &job);
}

int main(void) {
  for (int i = 0; i < 256; ++i) out[i] = (u8)i;
  u32 n = 0;
  pipe = sceKernelCreateMsgPipe("pipe", 2, 0, 64, 0);

  // A receiver waits for 100 bytes; sends hand their bytes straight into its buffer.
  start("reader", receiver, 0, 100, PIPE_FULL);
  status("receiver waits");
  int ret = sceKernelSendMsgPipe(pipe, out, 40, PIPE_FULL, &n, 0);
  sceKernelPrintf("send 40: %x, moved %d\n", ret, n);
  status("40 handed over");
  ret = sceKernelSendMsgPipe(pipe, out + 40, 100, PIPE_FULL, &n, 0);
  sceKernelPrintf("send 100: %x, moved %d\n", ret, n);

  // A full send larger than the pipe leaves what fits and waits for the rest.
  start("writer", sender, 1, 100, PIPE_FULL);
  status("sender waits");
  sceKernelPrintf("try send behind a sender: %x\n", sceKernelTrySendMsgPipe(pipe, out, 1, PIPE_FULL, &n));
  sceKernelPrintf("try send above the size: %x\n", sceKernelTrySendMsgPipe(pipe, out, 65, PIPE_FULL, &n));
  ret = sceKernelReceiveMsgPipe(pipe, in[2], 64, PIPE_FULL, &n, 0);
  got("receive 64", ret, n, in[2]);
  status("sender served");

  ret = sceKernelSendMsgPipe(pipe, out, 100, PIPE_PARTIAL, &n, 0);
  sceKernelPrintf("partial send 100: %x, moved %d\n", ret, n);
  ret = sceKernelTryReceiveMsgPipe(pipe, in[2], 64, PIPE_FULL, &n);
  got("try receive 64", ret, n, in[2]);
  sceKernelPrintf("try receive from empty: %x\n", sceKernelTryReceiveMsgPipe(pipe, in[2], 1, PIPE_PARTIAL, &n));

  // Cancel wakes the senders; the bytes in the pipe are lost.
  start("writer", sender, 1, 100, PIPE_FULL);
  start("writer", sender, 2, 100, PIPE_FULL);
  status("two senders wait");
  u32 senders = 9, receivers = 9;
  ret = sceKernelCancelMsgPipe(pipe, &senders, &receivers);
  sceKernelPrintf("cancel: %x, senders %d, receivers %d\n", ret, senders, receivers);
  status("cancelled");

  // A wait that times out, then delete with a receiver waiting.
  start("reader", receiver, 3, 10, PIPE_FULL);
  u32 timeout = 500;
  ret = sceKernelReceiveMsgPipe(pipe, in[2], 1, PIPE_PARTIAL, &n, &timeout);
  sceKernelPrintf("receive behind a receiver: %x, time-out word %d\n", ret, timeout);
  sceKernelPrintf("delete: %x\n", sceKernelDeleteMsgPipe(pipe));
  PipeStatus s;
  s.size = sizeof s;
  sceKernelPrintf("refer after delete: %x\n", sceKernelReferMsgPipeStatus(pipe, &s));
  return 0;
}
