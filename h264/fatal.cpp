#include <cstdio>
#include <cstdlib>
#include <utility>

#include "h264/base.h"

namespace tovrane::h264 {

namespace {
thread_local FatalHook tl_hook;
}

FatalHook set_fatal_hook(FatalHook hook) {
  const FatalHook old = tl_hook;
  tl_hook = hook;
  return old;
}

void fatal(std::string_view message) {
  // Taken out first, so a stop inside the hook ends the program instead of recursing.
  const FatalHook hook = std::exchange(tl_hook, FatalHook{});
  if (hook.fn) hook.fn(hook.ctx, message);
  std::fprintf(stderr, "tovrane: h264: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace tovrane::h264
