// Prints without a line break, then runs "lw $t0, 1($zero)" from the start of the scratchpad: an
// address-error fault at a known address.
#include "psp.h"

#define SCRATCHPAD 0x00010000u

int main(void) {
  volatile u32* code = (volatile u32*)SCRATCHPAD;
  code[0] = 0x8C080001;  // lw $t0, 1($zero): unaligned
  code[1] = 0x03E00008;  // jr $ra
  code[2] = 0x00000000;
  print("about to fault");
  ((void (*)(void))SCRATCHPAD)();
  println("not reached");
  return 0;
}
