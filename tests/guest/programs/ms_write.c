// Writes one file to the root of the memory stick and says whether the open worked.
#include "psp.h"

int main(void) {
  const int fd = sceIoOpen("ms0:/bench.txt", PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
  if (fd < 0) {
    println("no memory stick");
  } else {
    sceIoWrite(fd, "written by the guest\n", 21);
    sceIoClose(fd);
    println("wrote ms0:/bench.txt");
  }
  for (;;) sceDisplayWaitVblankStart();
}
