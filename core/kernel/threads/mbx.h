#pragma once
// Message boxes: messages stay in guest memory and pass by address. A send hands the message straight
// to a waiting receiver or queues it; the queue is mirrored into the messages' own link words.

#include <string>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct HleCtx;
struct Kernel;

/// A kernel object of kind 7. Fields in save order.
struct Mbx {
  static constexpr u8 KIND = 7;
  std::string name;
  u32 attr = 0;  ///< bit 0x100: a send serves the most urgent receiver; bit 0x400: queue by priority byte
  std::vector<u32> messages;  ///< guest addresses, the next to be received first
  bool operator==(const Mbx&) const = default;

  /// Removes the first queued message of box `uid`, clears its link word and stores its address at
  /// `result_addr` (when not 0); false when the box is empty or gone.
  static bool take_message(Kernel& k, Memory& mem, u32 uid, u32 result_addr);
};

template <class Ar>
void fields(Ar& ar, Mbx& m) {
  ar(m.name, m.attr, m.messages);
}

namespace mbx {

inline constexpr u32 ATTR_PRIORITY = 0x100;
inline constexpr u32 ATTR_MSG_PRIORITY = 0x400;
inline constexpr u32 RECORD_SIZE = 52;
/// Offsets in a message's header.
inline constexpr u32 LINK = 0;
inline constexpr u32 PRIORITY = 4;

void sceKernelCreateMbx(HleCtx& ctx);
void sceKernelDeleteMbx(HleCtx& ctx);
void sceKernelSendMbx(HleCtx& ctx);
void sceKernelReceiveMbx(HleCtx& ctx);
void sceKernelReceiveMbxCB(HleCtx& ctx);
void sceKernelPollMbx(HleCtx& ctx);
void sceKernelCancelReceiveMbx(HleCtx& ctx);
void sceKernelReferMbxStatus(HleCtx& ctx);

}  // namespace mbx
}  // namespace tovrane
