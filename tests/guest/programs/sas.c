// Plays the VAG sound ms0:/test.vag through a SAS core, lets it go after a hundred grains, and writes
// every grain it mixed to ms0:/sas.pcm.
#include "media.h"

#define GRAIN 256
#define MAX_GRAINS 256

static u8 vag[96 * 1024] __attribute__((aligned(64)));
static short out[MAX_GRAINS * GRAIN * 2] __attribute__((aligned(64)));
static u32 core[0x4000] __attribute__((aligned(64)));  // the SAS work area: the mixer's, not ours

static void report(const char* what, int value) {
  print(what);
  print(" ");
  print_hex((u32)value);
  print("\n");
}

int main(void) {
  const int in = sceIoOpen("ms0:/test.vag", PSP_O_RDONLY, 0);
  const int size = sceIoRead(in, vag, sizeof vag);
  sceIoClose(in);
  report("vag", (int)vag);
  report("size", size);
  report("core", (int)core);
  report("init", __sceSasInit(core, GRAIN, 32, 0, 44100));
  report("voice", __sceSasSetVoice(core, 0, vag, size, 0));
  report("pitch", __sceSasSetPitch(core, 0, 3000));
  report("volume", __sceSasSetVolume(core, 0, 4096, 2000, 0, 0));
  report("adsr", __sceSasSetSimpleADSR(core, 0, 0x0A0F, 0x1FCD));
  report("key on", __sceSasSetKeyOn(core, 0));
  int grains = 0;
  while (grains < MAX_GRAINS) {
    __sceSasCore(core, out + grains * GRAIN * 2);
    ++grains;
    if (grains == 100) report("key off", __sceSasSetKeyOff(core, 0));
    if (__sceSasGetEndFlag(core) & 1) break;
  }
  report("grains", grains);
  const int fd = sceIoOpen("ms0:/sas.pcm", PSP_O_WRONLY | PSP_O_CREAT | PSP_O_TRUNC, 0777);
  report("written", sceIoWrite(fd, out, grains * GRAIN * 4));
  sceIoClose(fd);
  sceKernelExitGame();
  return 0;
}
