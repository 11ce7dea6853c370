#include "veskel-app/library/capture.h"

#include <atomic>

namespace tovrane::capture {

u64 next_picture_id() {
  static std::atomic<u64> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

void label_art_thread(ArtThreadState state) {
  while (std::optional<ArtRequest> request = state.rx.recv()) {
    const std::filesystem::path path = std::visit([](const auto& r) { return r.path; }, request->request);
    if (std::optional<RgbImage> picture = state.system->latest_state_picture(path)) {
      if (!state.tx.send(ArtResult{path, std::move(*picture), false})) return;
    }
  }
}

}  // namespace tovrane::capture
