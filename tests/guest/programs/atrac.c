// Plays the two ATRAC files of the memory stick through sceAtrac3plus: whole, whole with a loop played
// once more, and streamed from a copy with that loop through a small ring buffer. Each run writes its
// PCM to ms0:/NAME.pcm and, to ms0:/NAME.log, a record of its set-up and one of every decode call.
#include "psp.h"

int sceAtracGetAtracID(u32 codec);
int sceAtracReleaseAtracID(int id);
int sceAtracSetData(int id, void* buffer, u32 size);
int sceAtracSetDataAndGetID(void* buffer, u32 size);
int sceAtracSetHalfwayBuffer(int id, void* buffer, u32 loaded, u32 size);
int sceAtracDecodeData(int id, short* samples, u32* count, u32* end, u32* remain);
int sceAtracGetRemainFrame(int id, u32* remain);
int sceAtracGetStreamDataInfo(int id, u32* write_addr, u32* bytes, u32* file_offset);
int sceAtracAddStreamData(int id, u32 bytes);
int sceAtracGetChannel(int id, u32* channels);
int sceAtracSetLoopNum(int id, int count);
int sceAtracGetMaxSample(int id, u32* max);
int sceAtracGetSoundSample(int id, u32* end, u32* loop_start, u32* loop_end);

#define MAX_FILE 49152
#define SMPL_CHUNK 68
#define MAX_CALLS 1000

enum Mode { WHOLE, LOOP, STREAM };

static u8 file[MAX_FILE];
static u8 looped[MAX_FILE + SMPL_CHUNK];
static u8 ring[1024];
static short pcm[2 * 2048];

static u32 rd32(const u8* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

static void wr32(u8* p, u32 v) {
  p[0] = v;
  p[1] = v >> 8;
  p[2] = v >> 16;
  p[3] = v >> 24;
}

static int load(const char* path, u8* dst, u32 max) {
  const int fd = sceIoOpen(path, PSP_O_RDONLY, 0);
  if (fd < 0) return fd;
  const int n = sceIoRead(fd, dst, max);
  sceIoClose(fd);
  return n;
}

static int create(const char* path) {
  return sceIoOpen(path, PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
}

// Copies the file with a sampler chunk looping [start, end] put before its "data" chunk.
static u32 add_loop(const u8* src, u32 n, u8* dst, u32 start, u32 end) {
  u32 h = 12;
  while (h + 8 <= n && rd32(src + h) != 0x61746164) h += 8 + ((rd32(src + h + 4) + 1) & ~1u);
  memcpy(dst, src, h);
  u8* s = dst + h;
  memset(s, 0, SMPL_CHUNK);
  memcpy(s, "smpl", 4);
  wr32(s + 4, SMPL_CHUNK - 8);
  wr32(s + 8 + 28, 1);
  wr32(s + 8 + 44, start);
  wr32(s + 8 + 48, end);
  memcpy(dst + h + SMPL_CHUNK, src + h, n - h);
  wr32(dst + 4, rd32(src + 4) + SMPL_CHUNK);
  return n + SMPL_CHUNK;
}

// Loads what the slot asks for from the open file until the ring is full or the file is all loaded.
static void top_up(int id, int fd) {
  for (;;) {
    u32 at = 0, bytes = 0, offset = 0;
    sceAtracGetStreamDataInfo(id, &at, &bytes, &offset);
    if (bytes == 0) return;
    sceIoLseek32(fd, offset, 0);
    sceIoRead(fd, (void*)at, bytes);
    sceAtracAddStreamData(id, bytes);
  }
}

static void run(const char* pcm_path, const char* log_path, const char* stream_path, enum Mode mode, u8* data,
                u32 size, u32 ring_size) {
  const u32 codec =
      (data[20] | data[21] << 8) == 0x0270 ? 0x1001 : 0x1000;  // the tag of the first chunk, "fmt "
  int id = -1, set = 0, fd = -1;
  if (mode == WHOLE) {
    id = set = sceAtracSetDataAndGetID(data, size);
  } else if (mode == LOOP) {
    id = sceAtracGetAtracID(codec);
    set = sceAtracSetData(id, data, size);
  } else {
    fd = sceIoOpen(stream_path, PSP_O_RDONLY, 0);
    sceIoRead(fd, ring, ring_size);
    id = sceAtracGetAtracID(codec);
    set = sceAtracSetHalfwayBuffer(id, ring, ring_size, ring_size);
  }
  if (mode != WHOLE) sceAtracSetLoopNum(id, 1);

  u32 head[9] = {id, set};
  sceAtracGetChannel(id, &head[2]);
  sceAtracGetMaxSample(id, &head[3]);
  sceAtracGetSoundSample(id, &head[4], &head[5], &head[6]);
  head[7] = sceAtracGetRemainFrame(id, &head[8]);
  const int out = create(pcm_path), log = create(log_path);
  sceIoWrite(log, head, sizeof head);

  for (int calls = 0; calls < MAX_CALLS; ++calls) {
    u32 rec[4] = {0, 0xDEAD, 0xDEAD, 0xDEAD};
    rec[0] = sceAtracDecodeData(id, pcm, &rec[1], &rec[2], &rec[3]);
    sceIoWrite(log, rec, sizeof rec);
    if (rec[0] != 0) break;
    sceIoWrite(out, pcm, rec[1] * 4);
    if (mode == STREAM) top_up(id, fd);
  }
  sceIoClose(out);
  sceIoClose(log);
  if (fd >= 0) sceIoClose(fd);
  sceAtracReleaseAtracID(id);
}

// The whole file, then a copy of it with a loop, whole and streamed through a ring of `ring_size`.
static void play(const char* path, const char* loop_path, const char* const names[6], u32 loop_start,
                 u32 loop_end, u32 ring_size) {
  const int n = load(path, file, MAX_FILE);
  if (n <= 0) {
    print("cannot read ");
    println(path);
    return;
  }
  run(names[0], names[1], 0, WHOLE, file, n, 0);
  const u32 m = add_loop(file, n, looped, loop_start, loop_end);
  const int fd = create(loop_path);
  sceIoWrite(fd, looped, m);
  sceIoClose(fd);
  run(names[2], names[3], 0, LOOP, looped, m, 0);
  run(names[4], names[5], loop_path, STREAM, looped, m, ring_size);
}

int main(void) {
  static const char* const plus[6] = {"ms0:/plus_whole.pcm", "ms0:/plus_whole.log",  "ms0:/plus_loop.pcm",
                                      "ms0:/plus_loop.log",  "ms0:/plus_stream.pcm", "ms0:/plus_stream.log"};
  static const char* const mono[6] = {"ms0:/mono_whole.pcm", "ms0:/mono_whole.log",  "ms0:/mono_loop.pcm",
                                      "ms0:/mono_loop.log",  "ms0:/mono_stream.pcm", "ms0:/mono_stream.log"};
  play("ms0:/sample.at3", "ms0:/plus_loop.at3", plus, 10000, 30000, 1024);
  play("ms0:/test_mono.at3", "ms0:/mono_loop.at3", mono, 5000, 20000, 512);
  println("atrac done");
  sceKernelExitGame();
  return 0;
}
