// The bundled sample: draws a picture into video memory with the CPU, prints a line to the console,
// then moves a square across the picture, one step per frame.
#include "psp.h"

#define WIDTH 480
#define HEIGHT 272
#define STRIDE 512
#define VRAM ((volatile u32*)0x44000000)  // video memory, uncached
#define FORMAT_8888 3

#define SQUARE 40
#define SQUARE_Y 208

static u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | b << 16 | g << 8 | r; }

static u32 background(int x, int y) { return rgb((u32)(x * 17) >> 5, (u32)(y * 15) >> 4, 96); }

static void fill_background(int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) VRAM[y * STRIDE + x] = background(x, y);
  }
}

static void fill(int x0, int y0, int w, int h, u32 colour) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) VRAM[y * STRIDE + x] = colour;
  }
}

// 5x7 glyphs, one row per byte, the leftmost pixel in bit 4.
static const u8 GLYPHS[7][7] = {
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},  // N
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
};

static void draw_title(void) {
  const int scale = 6, advance = 36;
  const int left = (WIDTH - (7 * advance - (advance - 5 * scale))) / 2;
  for (int g = 0; g < 7; ++g) {
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (GLYPHS[g][row] & (0x10 >> col)) {
          fill(left + g * advance + col * scale + 3, 60 + row * scale + 3, scale, scale, rgb(16, 16, 48));
          fill(left + g * advance + col * scale, 60 + row * scale, scale, scale, rgb(255, 240, 200));
        }
      }
    }
  }
}

int main(void) {
  fill_background(0, 0, WIDTH, HEIGHT);
  draw_title();
  sceDisplaySetFrameBuf((void*)0x04000000, STRIDE, FORMAT_8888, 0);
  println("Tovrane sample: drew a 480x272 picture with the CPU");

  int x = 0;
  for (u32 frame = 0;; ++frame) {
    fill_background(x, SQUARE_Y, SQUARE, SQUARE);
    x = (int)(frame * 4 % (WIDTH - SQUARE));
    fill(x, SQUARE_Y, SQUARE, SQUARE, rgb(255, 255, 255));
    if (frame == 59) println("Tovrane sample: 60 frames drawn");
    sceDisplayWaitVblankStart();
  }
}
