// Plays the stream side of a movie from the memory stick: reads its PSMF header, feeds the packs into
// a small MPEG ringbuffer through the put callback (so the ring wraps), and prints the time stamp of
// every video and audio access unit it takes out.
#include "psp.h"

#define PACKETS 8
#define PACKET_SIZE 2048
#define ERR_NO_AU 0x80618001

typedef struct {
  u32 pts_hi, pts_lo, dts_hi, dts_lo, es, size;
} Au;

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

int scePsmfSetPsmf(void* psmf, void* header);
int scePsmfGetPsmfVersion(void* psmf);
int scePsmfGetNumberOfStreams(void* psmf);
int scePsmfSpecifyStream(void* psmf, int number);
int scePsmfGetVideoInfo(void* psmf, u32* info);

static u8 header[PACKET_SIZE];
static u8 ring_data[PACKETS * PACKET_SIZE];
static u8 ring[44];
static u8 work[0x10000];
static u8 psmf[64];
static u8 pcm[8192];

static void show(const char* what, u32 v) {
  print(what);
  print(" ");
  print_dec((int)v);
  print("\n");
}

// Reads the next packs of the file: arg is the file descriptor.
static int fill(void* data, int packets, void* arg) {
  const int got = sceIoRead((int)arg, data, (u32)packets * PACKET_SIZE);
  return got < 0 ? got : got / PACKET_SIZE;
}

int main(void) {
  const int fd = sceIoOpen("ms0:/MOVIE/movie.pmf", PSP_O_RDONLY, 0);
  if (fd < 0) {
    println("no movie");
    sceKernelExitGame();
  }
  sceIoRead(fd, header, sizeof header);
  show("set psmf", scePsmfSetPsmf(psmf, header));
  show("version", scePsmfGetPsmfVersion(psmf));
  show("streams", scePsmfGetNumberOfStreams(psmf));
  u32 info[2] = {0, 0};
  scePsmfSpecifyStream(psmf, 0);
  show("video info", scePsmfGetVideoInfo(psmf, info));
  show("width", info[0]);
  show("height", info[1]);

  u32 handle = 0, offset = 0, size = 0;
  sceMpegQueryStreamOffset(&handle, header, &offset);
  sceMpegQueryStreamSize(header, &size);
  show("data offset", offset);
  show("data packets", size / PACKET_SIZE);
  sceIoLseek32(fd, (int)offset, 0);

  sceMpegInit();
  show("construct", sceMpegRingbufferConstruct(ring, PACKETS, ring_data, sceMpegRingbufferQueryMemSize(PACKETS),
                                               fill, (void*)fd));
  show("create", sceMpegCreate(&handle, work, sceMpegQueryMemSize(0), ring, 512, 0, 0));
  const int video = sceMpegRegistStream(&handle, 0, 0);
  const int audio = sceMpegRegistStream(&handle, 1, 0);
  Au vau, aau;
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &vau);
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &aau);

  int put_total = 0;
  for (int round = 0; round < 100; ++round) {
    const int free = sceMpegRingbufferAvailableSize(ring);
    const int put = sceMpegRingbufferPut(ring, free, free);
    int progress = put > 0;
    if (put > 0) put_total += put;
    int r;
    while ((r = sceMpegGetAvcAu(&handle, video, &vau, 0)) == 0) {
      show("video pts", vau.pts_lo);
      progress = 1;
    }
    if (r != (int)ERR_NO_AU) show("video error", (u32)r);
    while ((r = sceMpegGetAtracAu(&handle, audio, &aau, 0)) == 0) {
      sceMpegAtracDecode(&handle, &aau, pcm, 1);
      show("audio pts", aau.pts_lo);
      progress = 1;
    }
    if (r != (int)ERR_NO_AU) show("audio error", (u32)r);
    if (!progress) break;
  }
  show("packets put", (u32)put_total);
  show("delete", sceMpegDelete(&handle));
  show("destruct", sceMpegRingbufferDestruct(ring));
  sceIoClose(fd);
  sceKernelExitGame();
  return 0;
}
