#pragma once
// Lookups shared by the sceMpeg sources.

#include <optional>

#include "kernel/media/mpeg.h"

namespace tovrane::mpeg {

Ringbuffer* find_ring(Kernel& k, u32 address);
/// The context named by the word at the handle in a0.
MpegContext* find_context(HleCtx& ctx);
/// Guest address of running packet w; none for a ring of no slots.
std::optional<u32> pack_address(const Ringbuffer& rb, u64 w);

}  // namespace tovrane::mpeg
