// Plays the pictures of a movie from the memory stick: feeds its packs into an MPEG ringbuffer, decodes
// every video access unit straight into an RGBA frame buffer in VRAM, shows it for a vblank and prints
// a checksum of the picture's area. Audio units are taken out and dropped so the ring keeps moving.
#include "mpeg.h"

#define FRAME_WIDTH 512
#define PICTURE_SIZE 64

static u8 header[PACKET_SIZE];
static u8 ring_data[PACKETS * PACKET_SIZE];
static u8 ring[44];
static u8 work[0x10000];

// 32-bit FNV-1a over the RGBA bytes of the picture's rows, row after row.
static u32 picture_sum(const u8* frame) {
  u32 h = 2166136261u;
  for (int y = 0; y < PICTURE_SIZE; ++y) {
    const u8* row = frame + y * FRAME_WIDTH * 4;
    for (int i = 0; i < PICTURE_SIZE * 4; ++i) h = (h ^ row[i]) * 16777619u;
  }
  return h;
}

int main(void) {
  const int fd = sceIoOpen("ms0:/MOVIE/movie.pmf", PSP_O_RDONLY, 0);
  if (fd < 0) {
    println("no movie");
    sceKernelExitGame();
  }
  sceIoRead(fd, header, sizeof header);
  u32 handle = 0, offset = 0;
  sceMpegQueryStreamOffset(&handle, header, &offset);
  sceIoLseek32(fd, (int)offset, 0);

  sceMpegInit();
  sceMpegRingbufferConstruct(ring, PACKETS, ring_data, sceMpegRingbufferQueryMemSize(PACKETS), fill, (void*)fd);
  show("create", sceMpegCreate(&handle, work, sceMpegQueryMemSize(0), ring, FRAME_WIDTH, 0, 0));
  u32 mode[2] = {0, 3};
  show("mode", sceMpegAvcDecodeMode(&handle, mode));
  const int video = sceMpegRegistStream(&handle, 0, 0);
  const int audio = sceMpegRegistStream(&handle, 1, 0);
  Au vau, aau;
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &vau);
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &aau);

  // Uncached VRAM: the checksum reads what the decode wrote, not a stale cache line.
  u8* const vram = (u8*)0x44000000;
  u32 frame = (u32)vram;
  sceDisplaySetFrameBuf(vram, FRAME_WIDTH, 3, 1);
  int pictures = 0;
  for (int round = 0; round < 100; ++round) {
    const int free = sceMpegRingbufferAvailableSize(ring);
    const int put = sceMpegRingbufferPut(ring, free, free);
    int progress = put > 0;
    int r;
    while ((r = sceMpegGetAvcAu(&handle, video, &vau, 0)) == 0) {
      u32 status = 0;
      const int d = sceMpegAvcDecode(&handle, &vau, FRAME_WIDTH, &frame, &status);
      if (d != 0 || status != 1) show("decode error", (u32)d);
      sceDisplaySetFrameBuf(vram, FRAME_WIDTH, 3, 1);
      // Printed before the wait: a frame that ends with this line ends with this picture on display.
      print("picture ");
      print_dec(pictures++);
      print(" ");
      print_hex(picture_sum(vram));
      print("\n");
      sceDisplayWaitVblankStart();
      progress = 1;
    }
    if (r != (int)ERR_NO_AU) show("video error", (u32)r);
    while ((r = sceMpegGetAtracAu(&handle, audio, &aau, 0)) == 0) progress = 1;
    if (r != (int)ERR_NO_AU) show("audio error", (u32)r);
    if (!progress) break;
  }
  show("pictures", (u32)pictures);
  show("delete", sceMpegDelete(&handle));
  show("destruct", sceMpegRingbufferDestruct(ring));
  sceIoClose(fd);
  sceKernelExitGame();
  return 0;
}
