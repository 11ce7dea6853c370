/*
 * Prints one greeting line, then -42 and 0xC0FFEE together on a second line.
 */
#include "psp.h"

int main(void) {
  println("hello from the guest");
  print_dec(-42);
  print(" ");
  print_hex(0xC0FFEE);
  print("\n");
  return 0;
}
