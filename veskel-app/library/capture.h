#pragma once
// The label-art thread: finds a picture for each requested game.

#include <filesystem>
#include <memory>
#include <optional>

#include "veskel-app/library/channel.h"
#include "veskel-app/library/model.h"

namespace tovrane {

/// Everything the label-art thread works with, owned by it.
struct ArtThreadState {
  Receiver<ArtRequest> rx;
  Sender<ArtResult> tx;
  std::optional<std::filesystem::path>
      captures;  ///< where title captures are kept; none without a data folder
  std::shared_ptr<System> system;
};

namespace capture {

/// Answers requests until the request channel closes or the results can no longer be delivered. For
/// now it answers with save-state pictures only; title captures are not made yet.
void label_art_thread(ArtThreadState state);

}  // namespace capture
}  // namespace tovrane
