// Shows the held buttons: the first pixel of the picture takes the newest controller sample's button
// bits as its colour (red = bits 0-7, green = 8-15, blue = 16-23), once per vertical blank.
#include "psp.h"

int main(void) {
  volatile u32* vram = (volatile u32*)0x44000000;
  sceDisplaySetFrameBuf((void*)0x04000000, 512, 3, 0);
  for (;;) {
    CtrlData pad;
    sceCtrlReadBufferPositive(&pad, 1);  // waits for the next blank's sample
    vram[0] = pad.buttons & 0xFFFFFF;
  }
}
