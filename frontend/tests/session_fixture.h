#pragma once
// A game copied into a scratch folder, so that slot files land beside it, and an App around it whose
// lines go to string streams.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/tests/support/scratch_dir.h"
#include "frontend/app.h"
#include "frontend/session.h"

namespace tovrane::test {

/// A library system that knows no games.
class NoSystem final : public System {
 public:
  std::vector<std::string> extensions() override { return {}; }
  Identity probe(const std::filesystem::path&) override { return {}; }
  Identity identify(const std::filesystem::path&) override { return {}; }
  std::optional<RgbImage> latest_state_picture(const std::filesystem::path&) override { return std::nullopt; }
  RgbImage capture_title_picture(const std::filesystem::path&, const std::filesystem::path&) override {
    return {};
  }
};

struct GameFixture {
  explicit GameFixture(const std::string& program) {
    game = dir.path() / program;
    std::filesystem::copy_file(std::filesystem::path(TOVRANE_GUEST_DIR) / program, game);
  }

  Session open_session() {
    Session s = Session::open(game, dir.path() / "ms0");
    s.path = game;
    s.out = &out;
    s.err = &err;
    return s;
  }

  /// An App without a window: no sound, the stick in the scratch folder.
  App app() {
    App a{.library = Library::open({}, std::nullopt, std::make_shared<NoSystem>())};
    a.ms_dir = dir.path() / "ms0";
    a.out = &out;
    a.err = &err;
    a.settings.audio = SoundMode::Off;
    a.hotkeys = Settings::resolve_keymap(a.settings.hotkeys);
    return a;
  }

  ScratchDir dir;
  std::filesystem::path game;
  std::ostringstream out;
  std::ostringstream err;
};

}  // namespace tovrane::test
