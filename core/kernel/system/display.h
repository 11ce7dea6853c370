#pragma once
// The display: which framebuffer is shown, in which pixel format, and when a new one takes effect; and
// the 480 x 272 RGBA picture handed to the frontend.

#include <optional>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct HleCtx;

struct DisplayFrameBuf {
  u32 top_addr = 0;  ///< 0: nothing shown
  u32 buffer_width = 0;
  u32 format = 0;  ///< 0 RGB565, 1 RGBA5551, 2 RGBA4444, 3 RGBA8888
  bool operator==(const DisplayFrameBuf&) const = default;
};

template <class Ar>
void fields(Ar& ar, DisplayFrameBuf& f) {
  ar(f.top_addr, f.buffer_width, f.format);
}

struct DisplayState {
  u32 mode = 0;
  u32 width = 0;
  u32 height = 0;
  DisplayFrameBuf framebuffer;
  std::optional<DisplayFrameBuf> pending;  ///< becomes `framebuffer` at the next vertical blank
  bool operator==(const DisplayState&) const = default;
};

template <class Ar>
void fields(Ar& ar, DisplayState& d) {
  ar(d.mode, d.width, d.height, d.framebuffer, d.pending);
}

inline constexpr u32 PICTURE_WIDTH = 480;
inline constexpr u32 PICTURE_HEIGHT = 272;
inline constexpr size_t PICTURE_BYTES = size_t{PICTURE_WIDTH} * PICTURE_HEIGHT * 4;

/// The shown framebuffer as 480 x 272 RGBA bytes, alpha 255; black where no pixel can be read.
std::vector<u8> framebuffer_rgba(const DisplayState& display, const Memory& mem);
/// As above, into `picture` (resized to PICTURE_BYTES; its storage is reused).
void framebuffer_rgba(const DisplayState& display, const Memory& mem, std::vector<u8>& picture);

namespace display {

/// One display line; 286 lines make a frame (190 ps short of the frame period).
inline constexpr u64 LINE_PS = 58'333'391;
inline constexpr u32 LINES_PER_FRAME = 286;
/// 59.94006 rounded to the nearest IEEE single.
inline constexpr u32 FRAMES_PER_SECOND_BITS = 0x426FC29F;

void sceDisplaySetMode(HleCtx& ctx);
void sceDisplayGetMode(HleCtx& ctx);
void sceDisplaySetFrameBuf(HleCtx& ctx);
void sceDisplayGetFrameBuf(HleCtx& ctx);
/// Also sceDisplayWaitVblankStartCB, sceDisplayWaitVblank and sceDisplayWaitVblankCB.
void sceDisplayWaitVblankStart(HleCtx& ctx);
void sceDisplayGetVcount(HleCtx& ctx);
void sceDisplayGetCurrentHcount(HleCtx& ctx);
void sceDisplayGetAccumulatedHcount(HleCtx& ctx);
void sceDisplayGetFramePerSec(HleCtx& ctx);

}  // namespace display
}  // namespace tovrane
