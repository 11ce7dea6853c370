// Prints without a line break, then runs "teq $zero, $zero" at the start of the scratchpad: a Trap
// fault at a known address.
#include "psp.h"

#define SCRATCHPAD 0x00010000u

int main(void) {
  volatile u32* code = (volatile u32*)SCRATCHPAD;
  code[0] = 0x00000034;  // teq $zero, $zero
  code[1] = 0x00000000;
  print("about to trap");
  ((void (*)(void))SCRATCHPAD)();
  println("not reached");
  return 0;
}
