// Code whose relocations cover every kind the loader handles: absolute words, jumps, and high/low
// halves of data addresses, some with a carry from the low half into the high half.
#include "psp.h"

int counter = 5;
int table[4] = {1, 2, 3, 4};
int* pointers[3] = {&counter, &table[2], &table[3]};
char far[0x9000];
const char greeting[] = "loaded\n";

static int helper(int x) { return x * 3 + table[x & 3]; }

int module_start(u32 args, void* argp) {
  (void)argp;
  counter += helper((int)args);
  far[0x8FF0] = (char)counter;
  print(greeting);
  print_dec(*pointers[1] + far[0x8FF0]);
  return *pointers[2];
}

int main(void) { return module_start(0, 0); }
