#pragma once
// The kernel's side of the GE: the display lists queued through sceGe, the callback table their
// signals and finishes report to, and the loop that hands the lists to the GE one at a time.

#include <optional>
#include <vector>

#include "base/types.h"

namespace tovrane {

class Memory;
struct Ge;

/// One queued display list.
struct GeList {
  u32 id = 0;
  u32 pc = 0;
  u32 stall = 0;  ///< 0: none
  std::optional<u32> callback;
  bool done = false;
  bool operator==(const GeList&) const = default;
};

template <class Ar>
void fields(Ar& ar, GeList& l) {
  ar(l.id, l.pc, l.stall, l.callback, l.done);
}

/// The functions a registered GE callback slot reports to.
struct GeCallback {
  u32 signal_func = 0;
  u32 signal_arg = 0;
  u32 finish_func = 0;
  u32 finish_arg = 0;
  bool operator==(const GeCallback&) const = default;
};

template <class Ar>
void fields(Ar& ar, GeCallback& c) {
  ar(c.signal_func, c.signal_arg, c.finish_func, c.finish_arg);
}

/// A guest callback call waiting for delivery.
struct GeCallbackRequest {
  u32 func = 0;
  u32 code = 0;
  u32 arg = 0;
  bool operator==(const GeCallbackRequest&) const = default;
};

struct GeQueue {
  // Saved fields, in save-state order.
  std::vector<GeList> lists;                         ///< the display-list queue, head first
  std::vector<std::optional<GeCallback>> callbacks;  ///< index = callback id; empty = free slot
  u32 last_list_id = 0;                              ///< the last list id handed out

  /// Runs the queued lists on `ge` in order until every one has ended or one stalls, removes the lists
  /// that ended and returns the guest callbacks they asked for, in order.
  std::vector<GeCallbackRequest> run(Ge& ge, Memory& mem);

  bool operator==(const GeQueue&) const = default;
};

template <class Ar>
void fields(Ar& ar, GeQueue& q) {
  ar(q.lists, q.callbacks, q.last_list_id);
}

}  // namespace tovrane
