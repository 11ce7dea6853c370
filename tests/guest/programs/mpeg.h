// The MPEG and PSMF calls of the movie programs, and the ring-buffer plumbing they share.
#pragma once
#include "psp.h"

// The ring holds 8 packs of 2048 bytes, so ring_data is 16384 bytes.
#define PACKETS 8
#define PACKET_SIZE 2048
// The movie programs treat this result as "no unit available now"; any other failure is printed as
// an error.
#define ERR_NO_AU 0x80618001

typedef struct {
  u32 pts_hi, pts_lo, dts_hi, dts_lo, es, size;
} Au;

// Returns the number of packs written into data, or a negative error code.
typedef int (*RingCallback)(void* data, int packets, void* arg);

int sceMpegInit(void);
int sceMpegQueryMemSize(int mode);
int sceMpegRingbufferQueryMemSize(int packets);
int sceMpegRingbufferConstruct(void* ring, int packets, void* data, int size, RingCallback cb, void* arg);
int sceMpegRingbufferDestruct(void* ring);
int sceMpegRingbufferAvailableSize(void* ring);
int sceMpegRingbufferPut(void* ring, int packets, int available);
int sceMpegCreate(u32* handle, void* work, int size, void* ring, int frame_width, int mode, int ddr);
int sceMpegDelete(u32* handle);
int sceMpegQueryStreamOffset(u32* handle, void* header, u32* offset);
int sceMpegQueryStreamSize(void* header, u32* size);
int sceMpegRegistStream(u32* handle, int type, int number);
int sceMpegMallocAvcEsBuf(u32* handle);
int sceMpegInitAu(u32* handle, int es, Au* au);
int sceMpegGetAvcAu(u32* handle, int stream, Au* au, int* attr);
int sceMpegGetAtracAu(u32* handle, int stream, Au* au, int* attr);
int sceMpegAtracDecode(u32* handle, Au* au, void* out, int init);
int sceMpegAvcDecodeMode(u32* handle, u32* mode);
int sceMpegAvcDecode(u32* handle, Au* au, int frame_width, u32* frame, u32* status);

int scePsmfSetPsmf(void* psmf, void* header);
int scePsmfGetPsmfVersion(void* psmf);
int scePsmfGetNumberOfStreams(void* psmf);
int scePsmfSpecifyStream(void* psmf, int number);
int scePsmfGetVideoInfo(void* psmf, u32* info);

static inline void show(const char* what, u32 v) {
  print(what);
  print(" ");
  // The cast makes error codes such as ERR_NO_AU print as negative decimals.
  print_dec((int)v);
  print("\n");
}

// Ring-buffer put callback: reads the next packs of the file; arg is the file descriptor.
static inline int fill(void* data, int packets, void* arg) {
  // The byte count is divided down to whole packs, so 5000 bytes read counts as 2. A negative read
  // result is passed through unchanged.
  const int got = sceIoRead((int)arg, data, (u32)packets * PACKET_SIZE);
  return got < 0 ? got : got / PACKET_SIZE;
}
