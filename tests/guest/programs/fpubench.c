// FPU-bound work for measuring the interpreter: single-precision arithmetic, compares and their
// branches, conversions, and float loads and stores in a table beside the code; each round ends with a
// checksum of the table's bits. Runs until stopped.
#include "psp.h"

static float table[256];

__attribute__((noinline)) static float step(float x, float y) {
  const float m = x * 0.75f + y * 0.25f;
  return m < 1000.0f ? m + 0.5f : m * 0.001f;
}

__attribute__((noinline)) static u32 one_round(u32 seed) {
  float acc = (float)(seed & 255);
  for (int i = 0; i < 200000; ++i) {
    const int k = (i * 7 + (int)seed) & 255;
    float v = table[k];
    if (v > acc)
      v = v - acc * 0.5f;
    else
      v = v + (float)i * 0.125f;
    v = step(v, acc);
    table[k] = v;
    acc = acc * 0.9f + v / 3.0f;
    if (acc > 1.0e6f) acc = (float)(int)(acc * 1.0e-3f);
  }
  u32 sum = 0;
  for (int i = 0; i < 256; ++i) {
    u32 b;
    __builtin_memcpy(&b, &table[i], 4);
    sum = sum * 31 + b;
  }
  return sum;
}

int main(void) {
  for (int i = 0; i < 256; ++i) table[i] = (float)i * 1.5f;
  for (u32 round = 0;; ++round) {
    const u32 sum = one_round(round);
    print("round ");
    print_dec((int)round);
    print(" checksum ");
    print_hex(sum);
    print("\n");
  }
}
