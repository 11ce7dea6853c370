// CPU-bound work for measuring the interpreter: rounds of ALU work, table loads and stores, branches
// and calls, each round ending with its checksum. Runs until stopped.
#include "psp.h"

static u32 table[256];

__attribute__((noinline)) static u32 mix(u32 a, u32 b) {
  a ^= b << 5;
  a += (a >> 3) | (b << 29);
  return a ^ (a >> 11);
}

__attribute__((noinline)) static u32 one_round(u32 seed) {
  u32 sum = seed;
  for (u32 i = 0; i < 1000000; ++i) {
    const u32 k = (sum ^ i) & 255;
    u32 v = table[k];
    if (v & 1)
      v = mix(v, i);
    else
      v += i << 3;
    table[k] = v;
    sum = (sum << 5) - sum + v;
  }
  return sum;
}

int main(void) {
  for (u32 i = 0; i < 256; ++i) table[i] = i * 2654435761u;
  for (u32 round = 0;; ++round) {
    const u32 sum = one_round(round);
    print("round ");
    print_dec((int)round);
    print(" checksum ");
    print_hex(sum);
    print("\n");
  }
}
