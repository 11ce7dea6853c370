#pragma once
// Lookups shared by the sceMpeg sources.

#include <optional>

#include "core/kernel/media/mpeg.h"

namespace tovrane::mpeg {

Ringbuffer* find_ring(Kernel& k, u32 address);
/// The context named by the word at the handle in a0.
MpegContext* find_context(HleCtx& ctx);
/// Guest address of running packet w; none for a ring of no slots.
std::optional<u32> pack_address(const Ringbuffer& rb, u64 w);
/// The oldest running packet whose slot still holds it: those before were overwritten by later puts.
u64 oldest_packet(const Ringbuffer& rb);

}  // namespace tovrane::mpeg
