/*
 * Minimal C string routines and console printing, writing through sceIoWrite to descriptor 1.
 */
#include "psp.h"

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void* memset(void* dst, int c, size_t n) {
  u8* d = dst;
  while (n--) *d++ = (u8)c;
  return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
  u8* d = dst;
  const u8* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void print(const char* s) { sceIoWrite(1, s, strlen(s)); }

void println(const char* s) {
  print(s);
  print("\n");
}

void print_dec(int v) {
  char buf[12];
  /* Twelve characters hold ten digits, a sign and the terminator. */
  int i = sizeof buf;
  /* Negates in unsigned arithmetic, so -2147483648 becomes 2147483648 without overflowing an int. */
  u32 u = v < 0 ? 0u - (u32)v : (u32)v;
  buf[--i] = 0;
  do {
    buf[--i] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) buf[--i] = '-';
  print(buf + i);
}

void print_hex(u32 v) {
  char buf[11] = "0x";
  /* Takes nibbles from the top down: 0x1F prints as 0x0000001f. */
  for (int i = 0; i < 8; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
  buf[10] = 0;
  print(buf);
}
