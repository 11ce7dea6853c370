#pragma once
// The desktop window: an SDL window whose surface shows the canvas (no GL, no vsync, so only the loop's
// pacing sets the pace), the keys, mouse and typed text it saw, the per-button times of pad auto-repeat,
// and the switch between full screen and windowed.

#include <SDL.h>

#include <array>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/types.h"
#include "veskel-app/pacing.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// Typed characters between the window's event handling and the loop, which takes them all each
/// iteration.
struct CharQueue {
  std::mutex mutex;
  std::vector<char32_t> chars;
};

namespace window {
/// Queues one typed character; control characters, delete, the C1 controls and codes that are no
/// Unicode scalar value are dropped.
void on_char(CharQueue& queue, u32 code);
/// The window key for an SDL key; Unknown for keys without a code of their own.
input::KeyCode key_from_sdl(SDL_Keycode key);
}  // namespace window

/// One SDL window and what its events said since the last update.
class PlatformWindow {
 public:
  /// A window of that client size: windowed (title bar, resizable) or full screen (border-less). Starts
  /// SDL's video on first use. Throws Error with SDL's message.
  static std::unique_ptr<PlatformWindow> create(const std::string& title, u32 width, u32 height,
                                                bool fullscreen);
  ~PlatformWindow();
  PlatformWindow(const PlatformWindow&) = delete;
  PlatformWindow& operator=(const PlatformWindow&) = delete;

  /// Events the window does not handle itself (pads, audio devices) go here.
  using EventHook = void (*)(void* context, const SDL_Event& event);
  static void set_event_hook(EventHook hook, void* context);
  using CharSink = void (*)(void* context, u32 code);
  void set_char_sink(CharSink sink, void* context);

  u32 client_width() const;
  u32 client_height() const;
  bool is_open() const { return open_; }
  /// Shows width x height pixels 0x00RRGGBB, then handles pending events. Throws Error.
  void update_with_buffer(std::span<const u32> pixels, u32 width, u32 height);
  /// Handles pending events.
  void update();

  bool key_down(input::KeyCode key) const { return down_[static_cast<u8>(key)]; }
  const std::vector<input::KeyCode>& keys_pressed(bool with_repeat) const {
    return with_repeat ? pressed_repeat_ : pressed_;
  }
  std::array<float, 2> mouse() const { return mouse_; }
  bool mouse_left() const { return mouse_left_; }
  /// The left-button presses seen since the last call, which starts the count again.
  u32 take_clicks() { return std::exchange(clicks_, 0); }
  float wheel() const { return wheel_; }
  u32 scale_factor() const { return 1; }

  void set_title(const std::string& title);
  /// Number of titles handed to SDL, for the tests.
  u32 titles_set() const { return titles_set_; }
  void set_icon(SDL_Surface* icon);
  void move_to(int x, int y);
  SDL_Window* sdl() const { return window_; }

 private:
  explicit PlatformWindow(SDL_Window* window) : window_(window) {}
  void handle(const SDL_Event& event);

  SDL_Window* window_;
  bool open_ = true;
  std::array<bool, static_cast<size_t>(input::KeyCode::Count)> down_{};
  std::vector<input::KeyCode> pressed_;
  std::vector<input::KeyCode> pressed_repeat_;
  std::array<float, 2> mouse_{};
  bool mouse_left_ = false;
  u32 clicks_ = 0;
  float wheel_ = 0;
  CharSink char_sink_ = nullptr;
  void* char_context_ = nullptr;
  u32 titles_set_ = 0;
};

/// The GUI's window.
class Window {
 public:
  Window(std::unique_ptr<PlatformWindow> platform, std::string title, u32 width, u32 height, bool fullscreen);

  /// Shows the canvas's RGBA bytes; a canvas whose size no longer matches the window is skipped, which
  /// is no error. Throws Error when SDL cannot show it.
  void present(std::span<const u8> rgba, u32 width, u32 height);
  /// Hands the title to SDL only when it changed.
  void set_title(std::string_view title);
  /// Re-creates the window full screen or windowed; on failure prints "full screen: ..." and keeps the
  /// old one.
  void toggle_fullscreen(std::ostream& err);
  /// The client size, 0 counting as 1.
  std::array<u32, 2> client_size() const;

  PlatformWindow& platform() { return *platform_; }
  const PlatformWindow& platform() const { return *platform_; }
  CharQueue& chars() { return *chars_; }

  std::vector<u32> buffer;
  std::array<std::optional<Instant>, 12> pressed_at{};
  std::array<std::optional<Instant>, 12> repeated_at{};
  u16 held = 0;
  std::string title;
  std::optional<std::filesystem::path> icon_dir;
  std::array<u32, 2> windowed_size{};
  /// The next frame input drops the presses its platform window counted: set when the window is re-created,
  /// so a press the new window reports at once (the button of the click that toggled full screen still
  /// held) is no click.
  bool drop_clicks = false;
  bool fullscreen = false;

 private:
  void install_char_sink();

  std::unique_ptr<PlatformWindow> platform_;
  std::shared_ptr<CharQueue> chars_;
};

/// The primary display's size, or none when SDL reports less than 1 pixel.
std::optional<std::array<u32, 2>> display_size();

namespace app {
/// The program's icon: an ICO of six PNGs, 16 to 256 pixels square.
const std::vector<u8>& builtin_icon();
/// Writes "tovrane.ico" into the folder unless it is already the built-in icon, then sets it as the
/// window's icon. Nothing without a folder; a write failure is a warning and leaves the window without
/// an icon.
void write_icon(Window& window, const std::optional<std::filesystem::path>& dir, std::ostream& err);
}  // namespace app

}  // namespace tovrane
