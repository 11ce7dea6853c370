// Saves a slot through the savedata dialog, lists the game's saves, loads the slot back and prints
// what came back.
#include "psp.h"

// The savedata utility runs in the background; callers poll its status rather than blocking on
// InitStart.
int sceUtilitySavedataInitStart(void* param);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataShutdownStart(void);

// The request record handed to InitStart, addressed by byte offset. word(), put() and read_word()
// are the only writers and readers.
static unsigned char block[1536];
static unsigned char data[64];
static unsigned char back[64];
static unsigned char entries[4 * 72];
static u32 list_info[3];

static void put(u32 offset, const char* s) {
  while (*s) block[offset++] = (unsigned char)*s++;
  block[offset] = 0;
}
// Stores v little-endian, so 0x11223344 at offset 48 becomes the bytes 44 33 22 11.
static void word(u32 offset, u32 v) {
  for (int i = 0; i < 4; ++i) block[offset + i] = (unsigned char)(v >> (8 * i));
}
static u32 read_word(u32 offset) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= (u32)block[offset + i] << (8 * i);
  return v;
}
// Zeroes the whole record before setting the three strings every request needs, so fields from the
// previous request cannot leak into the next.
static void clear(void) {
  for (u32 i = 0; i < sizeof(block); ++i) block[i] = 0;
  put(60, "TOVR00001");
  put(76, "SLOT1");
  put(100, "DATA.BIN");
}

/// Runs one request as a game does: start, poll until done, shut down, poll until idle.
static u32 request(u32 mode) {
  // The mode word selects the request; main uses 3 to save, 11 to list and 2 to load.
  word(48, mode);
  // Returns all ones if the start fails, so that case prints differently from any result word.
  if (sceUtilitySavedataInitStart(block) != 0) return 0xFFFFFFFF;
  while (sceUtilitySavedataGetStatus() != 3) {
  }
  // Shutdown is only issued after status 3, and the record is read only once status is back to 0.
  sceUtilitySavedataShutdownStart();
  while (sceUtilitySavedataGetStatus() != 0) {
  }
  return read_word(28);
}

int main(void) {
  // Gives distinct bytes (byte 63 is 189), so the final compare can tell a real load from zeroes.
  for (u32 i = 0; i < sizeof(data); ++i) data[i] = (unsigned char)(i * 3);
  clear();
  word(116, (u32)data);
  // The save puts the data length at 124; the load puts its buffer size at 120 and prints 124
  // afterwards.
  word(124, sizeof(data));
  put(128, "Tovrane test");
  put(256, "Slot one");
  put(384, "Stage 4");
  block[1408] = 3;
  print("save ");
  print_hex(request(3));
  print("\n");

  clear();
  // list_info holds the capacity (4 entries, matching the entries array), the count filled in by
  // the call, and the address of the 72-byte entries. Each entry's name starts at byte 52.
  list_info[0] = 4;
  list_info[2] = (u32)entries;
  word(1524, (u32)list_info);
  print("list ");
  print_hex(request(11));
  print(" ");
  print_dec((int)list_info[1]);
  for (u32 i = 0; i < list_info[1]; ++i) {
    print(" ");
    print((const char*)entries + 72 * i + 52);
  }
  print("\n");

  clear();
  word(116, (u32)back);
  word(120, sizeof(back));
  print("load ");
  print_hex(request(2));
  print(" ");
  print_dec((int)read_word(124));
  print(" ");
  // clear() zeroed offset 256, so any text printed here came back from the load.
  print((const char*)block + 256);
  u32 same = 1;
  for (u32 i = 0; i < sizeof(data); ++i) same &= back[i] == data[i];
  print(same ? " same\n" : " different\n");
  return 0;
}
