/*
 * Reports the free bytes of the memory-stick volume, capped at FREE_SPACE_CAP. A missing folder or
 * a failed host query also yields the cap.
 */
#include "kernel/savedata.h"

namespace tovrane::savedata {

u64 free_space(const std::optional<std::filesystem::path>& ms_root) {
  if (!ms_root) return FREE_SPACE_CAP;
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(*ms_root, ec);
  if (ec || info.available >= FREE_SPACE_CAP) return FREE_SPACE_CAP;
  return info.available;
}

}  // namespace tovrane::savedata
