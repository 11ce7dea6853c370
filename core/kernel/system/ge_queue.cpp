/*
 * Drives the queued display lists through the GE in queue order and collects the guest callbacks
 * that their signals and finishes ask for. A stall stops the whole pass, and the stalled list
 * keeps its place and its new pc for the next run.
 */
#include "core/kernel/system/ge_queue.h"

#include <algorithm>

#include "core/ge/ge.h"

namespace tovrane {

std::vector<GeCallbackRequest> GeQueue::run(Ge& ge, Memory& mem) {
  std::vector<GeCallbackRequest> requests;
  bool stalled = false;
  for (size_t i = 0; i < lists.size() && !stalled; ++i) {
    GeList& list = lists[i];
    while (!list.done) {
      const ListExit exit = ge.run_list(mem, list.pc, list.stall);
      list.pc = exit.pc;
      const GeCallback* cb = nullptr;
      // A callback is reported only when the list names a slot that is in range and occupied, and
      // that slot's function address is nonzero.
      if (list.callback && *list.callback < callbacks.size() && callbacks[*list.callback])
        cb = &*callbacks[*list.callback];
      switch (exit.end) {
        case ListEnd::Stalled:
          stalled = true;  // lists behind a stalled one wait for it
          break;
        case ListEnd::Signalled:
          if (cb && cb->signal_func != 0) requests.push_back({cb->signal_func, exit.code, cb->signal_arg});
          continue;  // re-entered after its End
        case ListEnd::Finished:
          if (cb && cb->finish_func != 0) requests.push_back({cb->finish_func, exit.code, cb->finish_arg});
          list.done = true;
          break;
        case ListEnd::Ended:
          list.done = true;
          break;
      }
      if (stalled) break;
    }
  }
  std::erase_if(lists, [](const GeList& l) { return l.done; });
  return requests;
}

}  // namespace tovrane
