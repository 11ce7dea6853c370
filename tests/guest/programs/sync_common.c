/*
 * Byte dump and record-filling helpers for the synchronisation test programs.
 */
#include "sync.h"

void dump(const void* p, int len) {
  const u8* b = p;
  for (int i = 0; i < len; ++i) {
    /* Ends a line after every 16th byte and after the last, so len 20 prints lines of 16 and 4. */
    say(i % 16 == 15 || i == len - 1 ? "%02x\n" : "%02x ", b[i]);
  }
}

void prepare(void* record, int len, u32 size) {
  memset(record, 0xEE, (size_t)len);
  *(u32*)record = size;
}
