// Plays a tone through two channels and reports, frame by frame, whether each channel is still busy
// and how many of its frames are left to play.
#include "media.h"

static short tone0[2 * 1024];  // stereo, 1024 frames
static short tone1[512];       // mono, 512 frames

static void report(const char* what, int value) {
  print(what);
  print(" ");
  print_hex((u32)value);
  print("\n");
}

int main(void) {
  for (int i = 0; i < 1024; ++i) {
    tone0[2 * i] = (short)((i / 50) % 2 ? 6000 : -6000);
    tone0[2 * i + 1] = (short)(i * 8 - 4096);
  }
  for (int i = 0; i < 512; ++i) tone1[i] = (short)((i % 100) * 100 - 5000);

  const int ch0 = sceAudioChReserve(-1, 1024, 0);
  const int ch1 = sceAudioChReserve(-1, 512, 0x10);
  report("reserve", ch0);
  report("reserve", ch1);
  report("output", sceAudioOutputPanned(ch0, 0x8000, 0x4000, tone0));
  report("output1", sceAudioOutput(ch1, 0x8000, tone1));
  report("again", sceAudioOutput(ch0, 0x8000, tone0));
  for (int f = 1; f <= 6; ++f) {
    sceDisplayWaitVblankStart();
    print("frame ");
    print_dec(f);
    print(": rest ");
    print_dec(sceAudioGetChannelRestLen(ch0));
    print(" ");
    print_dec(sceAudioGetChannelRestLen(ch1));
    print(", output ");
    print_hex((u32)sceAudioOutput(ch0, 0x8000, tone0));
    print(" ");
    print_hex((u32)sceAudioOutput(ch1, 0x8000, tone1));
    print("\n");
  }
  // A blocking output on a busy channel returns when the earlier buffer has ended: the new one is
  // then all that is left.
  for (int i = 0; i < 2; ++i) {
    const int r = sceAudioOutputBlocking(ch0, 0x8000, tone0);
    print("blocking ");
    print_hex((u32)r);
    print(" at ");
    print_dec((int)sceKernelGetSystemTimeLow());
    print(" us: rest ");
    print_dec(sceAudioGetChannelRestLen(ch0));
    print("\n");
  }
  report("release", sceAudioChRelease(ch0));
  report("release", sceAudioChRelease(ch1));
  report("rest", sceAudioGetChannelRestLen(ch0));
  sceKernelExitGame();
  return 0;
}
