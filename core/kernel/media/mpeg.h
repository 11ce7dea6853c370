#pragma once
// The movie ringbuffer's put protocol: an HLE call that fills the ring by running the game's callback
// as guest code on the calling thread, once per contiguous run of free packet slots.

#include "types.h"

namespace tovrane {

struct Cpu;
struct Kernel;

/// The host record of a ringbuffer, kept by the guest address of its record.
struct Ringbuffer {
  static constexpr u32 PACKET_SIZE = 2048;

  u32 packets = 0;  ///< packet slots in the ring
  u32 data_addr = 0;
  u32 callback = 0;
  u32 callback_arg = 0;
  u64 written = 0;          ///< running count of packets put into the ring
  bool stream_end = false;  ///< the callback delivered fewer packets than asked
  bool operator==(const Ringbuffer&) const = default;
};

template <class Ar>
void fields(Ar& ar, Ringbuffer& r) {
  ar(r.packets, r.data_addr, r.callback, r.callback_arg, r.written);
  // The access-unit search's positions, time stamps and pending audio bytes join here, before the flag.
  ar(r.stream_end);
}

namespace mpeg {

/// Ends the put with v0 = done, or pushes a guest frame and enters the callback for the next run of slots.
void ringbuffer_put_step(Cpu& cpu, Kernel& kernel, u32 address, u32 total, u32 done);
/// The fill callback returned to GUEST_RETURN: pops the caller's frame, restores its registers and
/// goes on with the put (a stop when no put is waiting).
void guest_return(Cpu& cpu, Kernel& kernel);

}  // namespace mpeg
}  // namespace tovrane
