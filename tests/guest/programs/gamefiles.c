// Files as a booted game sees them: its argument, a file of its disc by an absolute path and by one
// relative to the folder it booted from, and a file it writes on the memory stick and reads back.
#include "psp.h"

static char buf[128];

static void show(const char* what, int fd, u32 len) {
  print(what);
  print(": ");
  if (fd < 0) {
    print_hex((u32)fd);
    print("\n");
    return;
  }
  const int n = sceIoRead(fd, buf, len);
  if (n < 0) {
    print_hex((u32)n);
  } else {
    buf[n] = 0;
    print(buf);
  }
  print("\n");
}

int main(u32 args, const char* argp) {
  print("booted as ");
  print(argp);
  print(" (");
  print_dec((int)args);
  print(" bytes)\n");

  int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/DATA.TXT", PSP_O_RDONLY, 0);
  show("disc", fd, sizeof buf - 1);
  sceIoClose(fd);
  fd = sceIoOpen("../USRDIR/data.txt", PSP_O_RDONLY, 0);
  show("relative", fd, sizeof buf - 1);
  if (fd >= 0) {
    print_dec(sceIoLseek32(fd, 5, 0));
    show(" then", fd, 5);
    sceIoClose(fd);
  }

  fd = sceIoOpen("ms0:/save.txt", PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
  print("write: ");
  print_dec(sceIoWrite(fd, "saved 42", 8));
  print("\n");
  sceIoClose(fd);
  fd = sceIoOpen("ms0:/SAVE.TXT", PSP_O_RDONLY, 0);
  show("stick", fd, sizeof buf - 1);
  sceIoClose(fd);
  return 0;
}
