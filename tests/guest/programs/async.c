// Asynchronous reads and writes with their callbacks, disc controls and memory-stick queries. Every
// asynchronous call is done at once; the callback runs at the owner's next callback wait, or at once
// when its owner already sleeps in one.
#include "io.h"

static u8 data[4096];

static int on_io(int count, int arg, void* common) {
  print("  callback: count ");
  print_dec(count);
  print(", arg ");
  print_hex((u32)arg);
  print("\n");
  return 0;
}

static void show_result(const char* what, int r, i64 result) {
  print(what);
  print(": ");
  print_hex((u32)r);
  print(", result ");
  print_hex((u32)(result >> 32));
  print(" ");
  print_hex((u32)result);
  print("\n");
}

static int listener_cb;

// Sleeps with callbacks enabled: io callbacks it owns run on it as soon as they are notified.
static int listener(u32 args, void* argp) {
  listener_cb = sceKernelCreateCallback("listener", on_io, 0);
  sceKernelSleepThreadCB();
  println("listener woken");
  return 0;
}

int main(void) {
  const int cb = sceKernelCreateCallback("io", on_io, 0);
  i64 result = 0;

  const int fd = sceIoOpenAsync("disc0:/PSP_GAME/USRDIR/BIG.DAT", PSP_O_RDONLY, 0);
  show("open async", fd);
  show_result("poll", sceIoPollAsync(fd, &result), result);
  show("set callback", sceIoSetAsyncCallback(fd, cb, (void*)0x1234));
  show("read async", sceIoReadAsync(fd, data, 3000));
  show("pending", sceKernelGetCallbackCount(cb));
  println("delay with callbacks:");
  sceKernelDelayThreadCB(100);
  show_result("wait", sceIoWaitAsync(fd, &result), result);
  show_result("wait again", sceIoWaitAsync(fd, &result), result);
  u32 sum = 0;
  for (int i = 0; i < 3000; ++i) sum += data[i];
  print("sum of the bytes read: ");
  print_dec((int)sum);
  print("\n");

  show("seek async", sceIoLseekAsync(fd, 19990, 0));
  show_result("wait with callbacks", sceIoWaitAsyncCB(fd, &result), result);
  show("read async past the end", sceIoReadAsync(fd, data, 100));
  show_result("status", sceIoGetAsyncStat(fd, 1, &result), result);
  sceKernelCheckCallback();

  u32 word = 0;
  show("ioctl position", sceIoIoctl(fd, 0x01020004, 0, 0, &word, 4));
  show("  position", word);
  show("ioctl descriptor, short buffer", sceIoIoctl(fd, 0x01020001, 0, 0, data, 2047));
  show("ioctl descriptor", sceIoIoctl(fd, 0x01020001, 0, 0, data, 2048));
  data[6] = 0;
  print("  identifier ");
  println((const char*)data + 1);

  show("close async", sceIoCloseAsync(fd));
  sceIoLseek32(fd, 0, 0);
  show("read while closing", sceIoRead(fd, data, 4));
  show_result("wait", sceIoWaitAsync(fd, &result), result);
  show("read after", sceIoRead(fd, data, 4));
  sceKernelCheckCallback();

  // A listener more urgent than main sleeps with callbacks; its callback runs the moment a write is done.
  const int t = sceKernelCreateThread("listener", listener, 16, 0x4000, 0, 0);
  sceKernelStartThread(t, 0, 0);
  const int out = sceIoOpen("ms0:/async.txt", PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
  show("listener's callback", sceIoSetAsyncCallback(out, listener_cb, (void*)0xBEEF));
  println("write async:");
  show("  write async returned", sceIoWriteAsync(out, "written later? no, now", 22));
  show_result("wait", sceIoWaitAsync(out, &result), result);
  sceIoClose(out);
  sceKernelWakeupThread(t);
  sceKernelWaitThreadEnd(t, 0);

  show("devctl stick present", sceIoDevctl("ms0:", 0x02025806, 0, 0, &word, 4));
  show("  present", word);
  u32 space[5];
  u32* space_addr = space;
  show("devctl free space", sceIoDevctl("fatms0:", 0x02425818, &space_addr, 4, 0, 0));
  print("  clusters ");
  print_hex(space[0]);
  print(", sector ");
  print_dec((int)space[3]);
  print(" bytes, ");
  print_dec((int)space[4]);
  print(" sectors a cluster, free twice alike ");
  print_dec(space[1] == space[2] && space[1] <= space[0]);
  print("\n");
  show("devctl on the disc", sceIoDevctl("disc0:", 0x02025806, 0, 0, &word, 4));
  return 0;
}
