// Shows the held buttons: the first pixel of the picture takes the newest controller sample's button
// bits as its colour (red = bits 0-7, green = 8-15, blue = 16-23), every frame.
#include "psp.h"

typedef struct {
  u32 time;
  u32 buttons;
  u8 x, y;
  u8 reserved[6];
} CtrlData;

int sceCtrlPeekBufferPositive(CtrlData* data, int count);

int main(void) {
  volatile u32* vram = (volatile u32*)0x44000000;
  sceDisplaySetFrameBuf((void*)0x04000000, 512, 3, 0);
  for (;;) {
    CtrlData pad;
    sceCtrlPeekBufferPositive(&pad, 1);
    vram[0] = pad.buttons & 0xFFFFFF;
    sceDisplayWaitVblankStart();
  }
}
