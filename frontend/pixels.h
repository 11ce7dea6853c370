#pragma once
// The frontend's pictures are u32 pixels 0x00RRGGBB, row by row: 480 x 272 for the game, 240 x 136 for
// thumbnails. Here they are made from the machine's picture, halved, packed for PNG files and widened
// from the 15-bit thumbnails of slot files.

#include <span>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Machine;

namespace pixels {

inline constexpr size_t kWidth = 480;
inline constexpr size_t kHeight = 272;
inline constexpr size_t kPixels = kWidth * kHeight;
inline constexpr size_t kThumbWidth = 240;
inline constexpr size_t kThumbHeight = 136;
inline constexpr size_t kThumbPixels = kThumbWidth * kThumbHeight;

/// Replaces `picture` with the machine's shown frame; alpha is dropped.
void copy_picture(const Machine& machine, std::vector<u32>& picture);
/// The same from 480 x 272 RGBA bytes.
void from_rgba(std::span<const u8> rgba, std::vector<u32>& picture);

/// The 240 x 136 picture whose every pixel is the rounded mean of a 2 x 2 block, channel by channel; all
/// black when `picture` is shorter than 480 x 272.
std::vector<u32> thumbnail(std::span<const u32> picture);
/// The thumbnail of `picture` as R, G, B bytes.
std::vector<u8> to_rgb24(std::span<const u32> picture);
/// Every pixel of `picture` as R, G, B bytes, at full size.
std::vector<u8> full_rgb24(std::span<const u32> picture);
/// A thumbnail packed into 15 bits a pixel, red in the low bits, each channel's top five bits.
std::vector<u16> to_rgb15(std::span<const u32> thumb);

/// 0x00RRGGBB of every 15-bit pixel; built on first use, once for the whole run (the screens' table).
std::span<const u32> rgb15_table();
/// A 15-bit thumbnail widened through the table; bit 15 is ignored.
std::vector<u32> from_rgb15(std::span<const u16> thumb);

}  // namespace pixels
}  // namespace tovrane
