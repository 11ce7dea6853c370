// A machine with something of every kind in it, for the save-state tests: threads waiting on each kind of
// object (with and without time-outs and callbacks), objects holding queued data, open files on the disc
// and the memory stick (one left mid-read), a partition block, a sub-interrupt handler. It never ends: main waits for the
// vertical blank forever.
#include "io.h"
#include "objects.h"
#include "sync.h"

static int sema, flag, mutex, mbx, pipe, vpl, fpl;
static LwMutexWork lw;
static Msg message = {0, 1, {0}, "queued"};
static volatile u32 blanks;

static int waits_on_sema(u32 len, void* argp) {
  u32 timeout = 5000000;
  return sceKernelWaitSema(sema, 1, &timeout);
}

static int callback_fn(int count, int arg, void* common) { return 0; }

static int waits_on_flag(u32 len, void* argp) {
  sceKernelCreateCallback("flag callback", callback_fn, 0);
  u32 result = 0;
  return sceKernelWaitEventFlagCB(flag, 3, 0, &result, 0);
}

static int waits_on_mutex(u32 len, void* argp) { return sceKernelLockMutex(mutex, 1, 0); }

static int waits_on_lw(u32 len, void* argp) { return sceKernelLockLwMutex(&lw, 1, 0); }

static int sleeps(u32 len, void* argp) { return sceKernelSleepThread(); }

static int delays(u32 len, void* argp) {
  for (;;) sceKernelDelayThread(7000);
  return 0;
}

static int waits_on_pipe(u32 len, void* argp) {
  static u8 big[100];
  u32 got = 0;
  return sceKernelReceiveMsgPipe(pipe, big, sizeof big, PIPE_FULL, &got, 0);
}

static int waits_on_vpl(u32 len, void* argp) {
  u32 block = 0;
  return sceKernelAllocateVpl(vpl, 0x800, &block, 0);
}

static void vblank_handler(int sub, void* arg) { ++blanks; }

static void thread(const char* name, ThreadEntry entry, int priority) {
  sceKernelStartThread(sceKernelCreateThread(name, entry, priority, 0x1000, 0, 0), 0, 0);
}

int main(void) {
  sema = sceKernelCreateSema("sema", 0, 0, 4, 0);
  flag = sceKernelCreateEventFlag("flag", 0x200, 0x10, 0);
  mutex = sceKernelCreateMutex("mutex", 0, 1, 0);
  sceKernelCreateLwMutex(&lw, "lw", 0, 1, 0);
  mbx = sceKernelCreateMbx("mbx", 0, 0);
  sceKernelSendMbx(mbx, &message);
  pipe = sceKernelCreateMsgPipe("pipe", 2, 0, 64, 0);
  u32 sent = 0;
  sceKernelTrySendMsgPipe(pipe, "bytes", 5, PIPE_PARTIAL, &sent);
  vpl = sceKernelCreateVpl("vpl", 2, 0, 0x1000, 0);
  u32 block = 0;
  sceKernelTryAllocateVpl(vpl, 0x900, &block);
  fpl = sceKernelCreateFpl("fpl", 2, 0, 64, 4, 0);
  u32 blocks[3];
  for (int i = 0; i < 3; ++i) sceKernelTryAllocateFpl(fpl, &blocks[i]);
  sceKernelFreeFpl(fpl, blocks[1]);
  sceKernelAllocPartitionMemory(2, "block", 0, 0x2000, 0);

  thread("sema waiter", waits_on_sema, 0x20);
  thread("flag waiter", waits_on_flag, 0x20);
  thread("mutex waiter", waits_on_mutex, 0x21);
  thread("lw waiter", waits_on_lw, 0x21);
  thread("sleeper", sleeps, 0x22);
  thread("delayer", delays, 0x22);
  thread("pipe waiter", waits_on_pipe, 0x23);
  thread("vpl waiter", waits_on_vpl, 0x23);

  sceIoOpen("disc0:/PSP_GAME/USRDIR/BIG.DAT", PSP_O_RDONLY, 0);
  const int ms = sceIoOpen("ms0:/PSP/state.bin", PSP_O_RDWR | PSP_O_CREAT, 0777);
  sceIoWrite(ms, "saved bytes", 11);
  static char head[4];
  sceIoLseek32(ms, 0, 0);
  sceIoRead(ms, head, sizeof head);  // left open mid-read, at byte 4
  sceIoDopen("disc0:/PSP_GAME");

  sceDisplaySetFrameBuf((void*)0x04000000, 512, 3, 1);
  sceKernelRegisterSubIntrHandler(30, 1, vblank_handler, 0);
  sceKernelEnableSubIntr(30, 1);
  println("populated");
  for (;;) sceDisplayWaitVblankStart();
  return 0;
}
