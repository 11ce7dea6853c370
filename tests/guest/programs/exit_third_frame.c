// Prints, lets two vertical blanks pass, then exits the game during its third frame.
#include "psp.h"

int main(void) {
  println("frame 1");
  sceDisplayWaitVblankStart();
  println("frame 2");
  sceDisplayWaitVblankStart();
  println("frame 3");
  return 0;
}
