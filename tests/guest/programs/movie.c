// Plays the stream side of a movie from the memory stick: reads its PSMF header, feeds the packs into
// a small MPEG ringbuffer through the put callback (so the ring wraps), and prints the time stamp of
// every video and audio access unit it takes out.
#include "mpeg.h"

// header holds one pack; ring is the ringbuffer's control block. work is sized for sceMpegCreate,
// and pcm receives each decoded audio unit.
static u8 header[PACKET_SIZE];
static u8 ring_data[PACKETS * PACKET_SIZE];
static u8 ring[44];
static u8 work[0x10000];
static u8 psmf[64];
static u8 pcm[8192];

int main(void) {
  const int fd = sceIoOpen("ms0:/MOVIE/movie.pmf", PSP_O_RDONLY, 0);
  if (fd < 0) {
    println("no movie");
    sceKernelExitGame();
  }
  // The first pack serves both the PSMF queries and the stream offset and size.
  sceIoRead(fd, header, sizeof header);
  show("set psmf", scePsmfSetPsmf(psmf, header));
  show("version", scePsmfGetPsmfVersion(psmf));
  show("streams", scePsmfGetNumberOfStreams(psmf));
  // scePsmfGetVideoInfo fills two words, printed as width then height.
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
  // After this seek, fill's first read starts at the stream packs rather than the header.
  sceIoLseek32(fd, (int)offset, 0);

  sceMpegInit();
  // fill receives the file descriptor through its arg, so each put reads the next packs straight
  // from the file.
  show("construct", sceMpegRingbufferConstruct(ring, PACKETS, ring_data, sceMpegRingbufferQueryMemSize(PACKETS),
                                               fill, (void*)fd));
  show("create", sceMpegCreate(&handle, work, sceMpegQueryMemSize(0), ring, 512, 0, 0));
  const int video = sceMpegRegistStream(&handle, 0, 0);
  const int audio = sceMpegRegistStream(&handle, 1, 0);
  Au vau, aau;
  // Video and audio each get their own ES buffer and access unit.
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &vau);
  sceMpegInitAu(&handle, sceMpegMallocAvcEsBuf(&handle), &aau);

  int put_total = 0;
  // There are at most 100 rounds. Each round tops up every free pack, drains video and then audio,
  // and the loop ends early after a round that neither put packs nor took a unit.
  for (int round = 0; round < 100; ++round) {
    const int free = sceMpegRingbufferAvailableSize(ring);
    const int put = sceMpegRingbufferPut(ring, free, free);
    int progress = put > 0;
    if (put > 0) put_total += put;
    int r;
    // Units are taken until the call fails. Only a result other than ERR_NO_AU is reported as an
    // error.
    while ((r = sceMpegGetAvcAu(&handle, video, &vau, 0)) == 0) {
      show("video pts", vau.pts_lo);
      progress = 1;
    }
    if (r != (int)ERR_NO_AU) show("video error", (u32)r);
    while ((r = sceMpegGetAtracAu(&handle, audio, &aau, 0)) == 0) {
      // The decoded audio goes into pcm and is discarded; only its time stamp is printed.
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
