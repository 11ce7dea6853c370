// The window, the frame input and whole GUI runs. Needs a display (the test runner starts Xvfb) and runs
// with SDL's dummy audio driver.

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "core/tests/support/scratch_dir.h"
#include "frontend/app.h"
#include "frontend/frame_input.h"
#include "frontend/window.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using input::KeyCode;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes; a missing file gives an empty string, which the polling in
// run_gui relies on before the child has written anything.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates a real SDL window and wraps it, passing the same title and size both to the platform
// window and to the Window wrapper.
Window make_window(u32 w = 640, u32 h = 400) {
  return Window(PlatformWindow::create("test", w, h, false), "test", w, h, false);
}

// Queues an SDL text-input event as if typed; snprintf truncates to the event's fixed text buffer
// and always terminates it.
void push_text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
  SDL_PushEvent(&e);
}

// Queues a key press or release with only the keycode set; scancode and modifiers stay zero.
void push_key(SDL_Keycode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

// Queues a left, right or middle button event whose type and state field agree, so it reads the
// same whichever field is checked.
void push_mouse(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// One loop iteration's input after the events pushed so far.
FrameInput next_input(Window& window) {
  // update drains the SDL queue into the window before build reads it, with no pads, the default
  // keyboard layout and a fixed instant, so repeat timing never advances through this helper.
  window.platform().update();
  return frame_input::build(window, {}, input::KeyBindings::defaults(input::PSP_LAYOUT), Instant{});
}

TEST(Window, TypedCharactersDropControlsAndC1) {
  Window window = make_window();
  // 31, 127, 128, 159 dropped; 32 and 160 kept.
  push_text("\x1f\x7f\xc2\x80\xc2\x9f a\xc2\xa0");
  window.platform().update();
  // on_char rejects a lone surrogate and a value above U+10FFFF but accepts an astral emoji, and
  // kept characters stay in arrival order.
  window::on_char(window.chars(), 0xD800);
  window::on_char(window.chars(), 0x110000);
  window::on_char(window.chars(), 0x1F600);
  EXPECT_EQ(window.chars().chars, (std::vector<char32_t>{U' ', U'a', U'\u00a0', U'\U0001F600'}));
}

// The window remembers the last title, so the repeated text does not reach SDL and the count of
// titles set stays at one until the text changes.
TEST(Window, SameTitleReachesSdlOnce) {
  Window window = make_window();
  window.set_title("Tovrane - game");
  window.set_title("Tovrane - game");
  EXPECT_EQ(window.platform().titles_set(), 1u);
  EXPECT_STREQ(SDL_GetWindowTitle(window.platform().sdl()), "Tovrane - game");
  window.set_title("other");
  EXPECT_EQ(window.platform().titles_set(), 2u);
}

// A frame whose size differs from the window's must not throw and must leave the last shown frame
// in place: the first pixel stays red after the 32-wide blue frame.
TEST(Window, CanvasOfAnotherSizeIsNotShown) {
  Window window = make_window(64, 48);
  std::vector<u8> red(64 * 48 * 4, 0);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 0xFF;
  window.present(red, 64, 48);
  std::vector<u8> blue(32 * 48 * 4, 0);
  for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 0xFF;
  EXPECT_NO_THROW(window.present(blue, 32, 48));
  SDL_Surface* s = SDL_GetWindowSurface(window.platform().sdl());
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(*static_cast<Uint32*>(s->pixels), s->format, &r, &g, &b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 0, 0}));
}

// Full screen takes the display size; leaving it restores 800x600, places the window at 80,60 and
// leaves drop_clicks set for the next iteration, with no warning on err.
TEST(Window, LeavingFullScreenRestoresSizeAt80x60) {
  Window window = make_window(800, 600);
  std::ostringstream err;
  window.toggle_fullscreen(err);
  ASSERT_TRUE(window.fullscreen);
  EXPECT_EQ(window.client_size(), display_size().value());
  window.toggle_fullscreen(err);
  EXPECT_FALSE(window.fullscreen);
  EXPECT_EQ(window.client_size(), (std::array<u32, 2>{800, 600}));
  int x = 0, y = 0;
  SDL_GetWindowPosition(window.platform().sdl(), &x, &y);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 60);
  EXPECT_TRUE(window.drop_clicks);
  EXPECT_EQ(err.str(), "");
}

// A press the re-created window reports at once is no click; the next press is.
TEST(Window, FullScreenToggleDropsThePressOfTheNextIteration) {
  Window window = make_window(800, 600);
  std::ostringstream err;
  window.toggle_fullscreen(err);
  ASSERT_TRUE(window.fullscreen);
  // This press arrives in the first iteration after the toggle: it counts as held but not as a
  // click, and handling it clears drop_clicks.
  push_mouse(SDL_BUTTON_LEFT, true);
  FrameInput in = next_input(window);
  EXPECT_TRUE(in.mouse_down);
  EXPECT_FALSE(in.clicked);
  EXPECT_FALSE(window.drop_clicks);
  // The button is still held, so no new click.
  EXPECT_FALSE(next_input(window).clicked);
  push_mouse(SDL_BUTTON_LEFT, false);
  // A release then a fresh press within one iteration makes a click.
  push_mouse(SDL_BUTTON_LEFT, true);
  EXPECT_TRUE(next_input(window).clicked);
  // Dropped once only, even when no press came in the iteration after the toggle.
  window.toggle_fullscreen(err);
  push_mouse(SDL_BUTTON_LEFT, false);
  EXPECT_FALSE(next_input(window).clicked);
  push_mouse(SDL_BUTTON_LEFT, true);
  EXPECT_TRUE(next_input(window).clicked);
  EXPECT_EQ(err.str(), "");
}

TEST(Window, IconIsRewrittenOnlyWhenItDiffers) {
  test::ScratchDir dir;
  const fs::path icon_dir = dir.path() / "local" / "tovrane";
  const fs::path file = icon_dir / "tovrane.ico";
  Window window = make_window();
  std::ostringstream err;
  // write_icon creates the missing folders and writes the built-in icon bytes.
  app::write_icon(window, icon_dir, err);
  const std::vector<u8>& icon = app::builtin_icon();
  ASSERT_EQ(read_file(file), std::string(icon.begin(), icon.end()));
  // Six PNG images, 16 to 256 pixels.
  ASSERT_EQ(icon[4], 6);
  // Each 16-byte directory entry after the 6-byte ICO header starts with the width, where 0 stands
  // for 256, and ends with the little-endian offset of its image, whose bytes 1 to 3 spell PNG.
  for (int i = 0; i < 6; ++i) {
    const u8* e = &icon[6 + 16 * i];
    const u32 offset = e[12] | e[13] << 8 | e[14] << 16 | u32{e[15]} << 24;
    EXPECT_EQ(e[0], (std::array<u8, 6>{16, 32, 48, 64, 128, 0})[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&icon[offset + 1]), 3), "PNG");
  }
  // Backdating the file by an hour and writing again shows that an identical file is left
  // untouched, since its modification time does not change.
  const auto old = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(file, old);
  app::write_icon(window, icon_dir, err);
  EXPECT_EQ(fs::last_write_time(file), old);

  // Flipping one bit at byte 100 makes the content differ, and the next call restores the built-in
  // bytes.
  std::string changed = read_file(file);
  changed[100] ^= 1;
  std::ofstream(file, std::ios::binary) << changed;
  app::write_icon(window, icon_dir, err);
  EXPECT_EQ(read_file(file), std::string(icon.begin(), icon.end()));
  EXPECT_EQ(err.str(), "");

  // A folder that cannot be made is a warning.
  app::write_icon(window, file / "below", err);
  EXPECT_EQ(err.str().rfind("warning: window icon not written: ", 0), 0u) << err.str();
}

// Left and Right held together on the keyboard cancel, leaving only Cross in buttons, while
// keys_down still lists all three keys.
TEST(FrameInput, OppositeDirectionsCancel) {
  Window window = make_window();
  const auto keys = input::KeyBindings::defaults(input::PSP_LAYOUT);
  push_key(SDLK_LEFT, true);
  push_key(SDLK_RIGHT, true);
  push_key(SDLK_x, true);
  window.platform().update();
  FrameInput in = frame_input::build(window, {}, keys, Instant{});
  EXPECT_EQ(in.buttons, input::button::CROSS);
  EXPECT_EQ(in.keys_down, (std::vector<KeyCode>{KeyCode::X, KeyCode::Left, KeyCode::Right}));
  // One on the keyboard, the other on a pad.
  push_key(SDLK_RIGHT, false);
  window.platform().update();
  PadSnapshot pads;
  pads.pad_bits = input::button::RIGHT;
  in = frame_input::build(window, pads, keys, Instant{});
  EXPECT_EQ(in.buttons, input::button::CROSS);
}

// A press and release both queued before one update still make a click, though the button is up at
// the end.
TEST(FrameInput, PressAndReleaseBetweenIterationsClickOnce) {
  Window window = make_window();
  push_mouse(SDL_BUTTON_LEFT, true);
  push_mouse(SDL_BUTTON_LEFT, false);
  FrameInput in = next_input(window);
  EXPECT_TRUE(in.clicked);
  EXPECT_FALSE(in.mouse_down);
  in = next_input(window);
  EXPECT_FALSE(in.clicked);
  // Two quick clicks between iterations are one click of that iteration.
  for (int i = 0; i < 2; ++i) {
    push_mouse(SDL_BUTTON_LEFT, true);
    push_mouse(SDL_BUTTON_LEFT, false);
  }
  EXPECT_TRUE(next_input(window).clicked);
  EXPECT_FALSE(next_input(window).clicked);
  // The other buttons do not click.
  push_mouse(SDL_BUTTON_RIGHT, true);
  push_mouse(SDL_BUTTON_RIGHT, false);
  push_mouse(SDL_BUTTON_MIDDLE, true);
  in = next_input(window);
  EXPECT_FALSE(in.clicked);
  EXPECT_FALSE(in.mouse_down);
}

TEST(FrameInput, HeldButtonClicksOnce) {
  Window window = make_window();
  push_mouse(SDL_BUTTON_LEFT, true);
  FrameInput in = next_input(window);
  // A press held across iterations clicks only in the iteration it arrives.
  EXPECT_TRUE(in.clicked);
  EXPECT_TRUE(in.mouse_down);
  for (int i = 0; i < 3; ++i) {
    in = next_input(window);
    EXPECT_FALSE(in.clicked) << i;
    EXPECT_TRUE(in.mouse_down) << i;
  }
  push_mouse(SDL_BUTTON_LEFT, false);
  in = next_input(window);
  EXPECT_FALSE(in.clicked);
  EXPECT_FALSE(in.mouse_down);
  // The count waits for the frame input, however many updates handle events before it.
  push_mouse(SDL_BUTTON_LEFT, true);
  // Two updates run before build, and the click is still counted once, in the build that follows.
  window.platform().update();
  window.platform().update();
  EXPECT_TRUE(
      frame_input::build(window, {}, input::KeyBindings::defaults(input::PSP_LAYOUT), Instant{}).clicked);
}

// A pad table and service of fixed readings.
class FakePads final : public GamepadService, public PadTable {
 public:
  // Left-stick position per pad; size() follows its length.
  std::vector<std::array<float, 2>> left;  // x, y per pad
  // Events handed out by the next drain, which leaves the list empty.
  std::vector<PadEvent> events;

  std::vector<PadEvent> drain() override { return std::exchange(events, {}); }
  const PadTable& table() const override { return *this; }
  // No button is ever held, so pad_bits can come only from stick positions.
  bool held(size_t, input::PadButton) const override { return false; }
  size_t size() const override { return left.size(); }
  bool connected(size_t) const override { return true; }
  // Each pad gets a distinct guid built from its index.
  PadGuid guid(size_t i) const override { return PadGuid{static_cast<u8>(i)}; }
  // Only the left stick reports; every other axis reads zero.
  std::optional<float> axis(size_t i, PadAxis a) const override {
    if (a == PadAxis::LeftX) return left[i][0];
    if (a == PadAxis::LeftY) return left[i][1];
    return 0.0f;
  }
};

TEST(FrameInput, PadSticksAndThreshold) {
  const auto bindings = input::PadBindings::defaults(input::PSP_LAYOUT);
  std::array<i16, 4> sticks{1, 1, 1, 1};
  FakePads pads;
  struct Case {
    std::vector<std::array<float, 2>> left;
    u16 bits;
    i16 stick_x;
  };
  using namespace input::button;
  // A reading of 0.5 sets the direction bit and 0.49 does not, and positive y gives UP. sticks[0]
  // is the x reading times 32768, truncated toward zero: 0.49 gives 16056 and 0.6 gives 19660.
  // With two pads the stick takes the reading farthest from centre, the first on a tie, while each
  // pad past the threshold sets its own bit, so LEFT and RIGHT from different pads both stay set.
  const Case cases[] = {
      {{{0.5f, 0}}, RIGHT, 16384},
      {{{0.49f, 0}}, 0, 16056},
      {{{-0.5f, 0.5f}}, LEFT | UP, -16384},
      {{{-0.3f, 0}, {0.6f, 0}}, RIGHT, 19660},
      {{{-0.6f, 0}, {0.6f, 0}}, LEFT | RIGHT, -19660},
  };
  for (const Case& c : cases) {
    pads.left = c.left;
    const PadSnapshot snap = frame_input::read_pads(&pads, bindings, sticks);
    EXPECT_EQ(snap.pad_bits, c.bits) << c.left[0][0];
    EXPECT_EQ(sticks[0], c.stick_x) << c.left[0][0];
  }
  // Code 19 is pressed on pads 0 and 1 and code 0 on pad 0; pressed holds only 19, once, and
  // connected collects the new pad's name.
  pads.events = {{PadEvent::Kind::Pressed, 0, 19, {}},
                 {PadEvent::Kind::Pressed, 1, 19, {}},
                 {PadEvent::Kind::Pressed, 0, 0, {}},
                 {PadEvent::Kind::Connected, 1, 0, "pad"}};
  const PadSnapshot snap = frame_input::read_pads(&pads, bindings, sticks);
  EXPECT_EQ(snap.pressed, (std::vector<u16>{19}));
  EXPECT_EQ(snap.connected, (std::vector<std::string>{"pad"}));

  // With no service read_pads returns an empty snapshot and zeroes every stick entry, including
  // those set by earlier calls.
  const PadSnapshot none = frame_input::read_pads(nullptr, bindings, sticks);
  EXPECT_EQ(none.pad_bits, 0);
  EXPECT_TRUE(none.pressed.empty());
  EXPECT_EQ(sticks, (std::array<i16, 4>{}));
}

// A virtual game controller that SDL maps like a real one.
struct VirtualPad {
  // Handle opened on the attached virtual device; the tests assert it is not null before going on.
  SDL_Joystick* joystick = nullptr;
  // Device index returned by attaching, -1 until then.
  int device = -1;
  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // Declaring every controller axis and button lets SDL map the device as a game controller.
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Test Pad";
    device = SDL_JoystickAttachVirtualEx(&desc);
    joystick = SDL_JoystickOpen(device);
  }
  // The handle is closed before its virtual device is detached.
  ~VirtualPad() {
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
  }
  // Sets a button and updates joysticks so SDL picks up the change at once.
  void set(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
    SDL_JoystickUpdate();
  }
};

// Event hook that passes each SDL event the window handles to the SdlGamepads given as the opaque
// pointer.
void forward(void* pads, const SDL_Event& e) {
  static_cast<SdlGamepads*>(pads)->handle_event(e);
}

// Simulated time advances 10 ms per iteration for one second with the d-pad held: Right navigation
// fires at 0, then at 350 and every 60 ms up to 950, while pad_pressed reports the press once and
// buttons show RIGHT throughout.
TEST(FrameInput, HeldDpadRepeatsAfter350MsThenEvery60Ms) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
  VirtualPad pad;
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
  SdlGamepads pads;
  // Installed before the first update, so pads sees the device events and can name the pad.
  PlatformWindow::set_event_hook(forward, &pads);
  Window window = make_window();
  window.platform().update();
  EXPECT_EQ(pads.names(), (std::vector<std::string>{"Test Pad"}));
  std::array<i16, 4> sticks{};
  const auto keys = input::KeyBindings::defaults(input::PSP_LAYOUT);
  const auto bindings = input::PadBindings::defaults(input::PSP_LAYOUT);
  pad.set(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  std::vector<int> right_at;
  std::vector<int> pressed_at;
  for (int ms = 0; ms <= 1000; ms += 10) {
    window.platform().update();
    const PadSnapshot snap = frame_input::read_pads(&pads, bindings, sticks);
    const FrameInput in = frame_input::build(window, snap, keys, Instant{} + std::chrono::milliseconds(ms));
    for (u8 a : in.nav) {
      if (a == static_cast<u8>(NavAction::Right)) right_at.push_back(ms);
    }
    if (!in.pad_pressed.empty()) pressed_at.push_back(ms);
    EXPECT_EQ(in.buttons, input::button::RIGHT);
  }
  // Removed while pads still exists, so the hook never points at a destroyed object.
  PlatformWindow::set_event_hook(nullptr, nullptr);
  std::vector<int> want{0};
  for (int ms = 350; ms <= 1000; ms += 60) want.push_back(ms);
  EXPECT_EQ(right_at, want);
  EXPECT_EQ(pressed_at, (std::vector<int>{0}));
}

// app::run with a quit already queued ends in its first iteration; the pad attached beforehand is
// named in the startup output and the default window size is saved.
TEST(App, PadConnectedAtStartIsNamed) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
  VirtualPad pad;
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
  test::ScratchDir home;
  // All four variables point at the scratch folder, so settings land in its tovrane folder.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    setenv(name, home.path().c_str(), 1);
  }
  // The run ends in its first iteration.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  Cli cli;
  cli.fullspeed = true;
  std::ostringstream out, err;
  app::run(cli, out, err);
  EXPECT_EQ(out.str(), "library: 0 folder(s)\nwindow: 1280x800\ngamepad: Test Pad\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Settings::load(home.path() / "tovrane" / "settings.toml").window, (WindowSize{1280, 800}));
  // Balances the subsystem init at the start of this test.
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST(App, DurationsAndWindowSizes) {
  using std::chrono::nanoseconds;
  // The unit is the largest that keeps the number at least 1, with trailing zeros dropped:
  // 1,500,000 ns is 1.5ms and 800,250 ns is 800.25µs.
  EXPECT_EQ(app::duration_text(nanoseconds(1'500'000)), "1.5ms");
  EXPECT_EQ(app::duration_text(nanoseconds(2'000'000'000)), "2s");
  EXPECT_EQ(app::duration_text(nanoseconds(800'250)), "800.25\u00b5s");
  EXPECT_EQ(app::duration_text(nanoseconds(999)), "999ns");
  EXPECT_EQ(app::duration_text(nanoseconds(0)), "0ns");

  // A scale overrides any remembered size, 2 giving 960x644 even with 900x900 remembered; without
  // one, 800x399 is replaced by the default 1280x800 while 480x400 is kept, and together with the
  // 479-wide run below this puts the smallest accepted size at 480x400.
  EXPECT_EQ(app::window_size(1, std::nullopt), (std::array<u32, 2>{640, 372}));
  EXPECT_EQ(app::window_size(2, WindowSize{900, 900}), (std::array<u32, 2>{960, 644}));
  EXPECT_EQ(app::window_size(std::nullopt, WindowSize{800, 399}), (std::array<u32, 2>{1280, 800}));
  EXPECT_EQ(app::window_size(std::nullopt, WindowSize{480, 400}), (std::array<u32, 2>{480, 400}));

  // Configured folders are used as given; with none, a bare file name gives ".".
  EXPECT_EQ(app::library_folders({"/games/"}, fs::path("/games/a.iso")), (std::vector<fs::path>{"/games/"}));
  EXPECT_EQ(app::library_folders({}, fs::path("a.iso")), (std::vector<fs::path>{"."}));
}

// Whole runs of the program, each in its own home.
struct GuiRunResult {
  std::string out;
  std::string err;
  // Exit status, -1 when the child did not exit normally.
  int code = -1;
  // Settings file text after the run, empty when the child exited before its window appeared.
  std::string settings;
  std::optional<WindowSize> window{};  // as read back
};

// Forks and execs the real binary with its own home folders and stdout and stderr sent to files,
// polls the output for the "window:" line up to 500 times 20 ms, then waits 100 ms more and sends
// SIGTERM; a child that exits first is reaped and returned without settings.
GuiRunResult run_gui(const std::vector<std::string>& args, const std::string& settings = "",
                     bool no_home = false) {
  test::ScratchDir home;
  const fs::path config = home.path() / "config" / "tovrane";
  if (!settings.empty()) {
    fs::create_directories(config);
    std::ofstream(config / "settings.toml") << settings;
  }
  const fs::path out_file = home.path() / "out", err_file = home.path() / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    // no_home unsets HOME and every XDG variable, so the program has to choose its own fallback
    // folders.
    if (no_home) {
      unsetenv("HOME");
    } else {
      setenv("HOME", home.path().c_str(), 1);
    }
    for (auto [name, below] :
         {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}}) {
      if (no_home) {
        unsetenv(name);
      } else {
        setenv(name, (home.path() / below).c_str(), 1);
      }
    }
    // TMPDIR points into the scratch home, so a temporary folder made by the program lands there.
    setenv("TMPDIR", home.path().c_str(), 1);
    // Exit code 127 marks a failed redirect or exec, as a shell does.
    if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(127);
    // argv[0] is the binary path, and execv takes a null-terminated array of non-const pointers.
    std::vector<char*> argv{const_cast<char*>(TOVRANE_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TOVRANE_BIN, argv.data());
    _exit(127);
  }
  // Ask the program to close once its window is up.
  for (int i = 0; i < 500 && read_file(out_file).find("window:") == std::string::npos; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return {read_file(out_file), read_file(err_file), WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  // SIGTERM is the normal way to close the run: the tests expect exit code 0 and written settings
  // afterwards.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return {read_file(out_file), read_file(err_file), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          read_file(config / "settings.toml"), Settings::load(config / "settings.toml").window};
}

// --fullspeed keeps the default window, which is written as "window = [" and reads back as
// 1280x800.
TEST(GuiRun, OpensTheLibraryAndRemembersTheWindow) {
  const GuiRunResult r = run_gui({"--fullspeed"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "library: 0 folder(s)\nwindow: 1280x800\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.settings.find("window = ["), std::string::npos) << r.settings;
  EXPECT_EQ(r.window, (WindowSize{1280, 800}));
}

// A size from --scale is not written to settings.
TEST(GuiRun, FixedScaleSizeIsNotRemembered) {
  const GuiRunResult r = run_gui({"--scale", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("window: 640x372\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.settings.find("window"), std::string::npos) << r.settings;
}

// Full screen takes the size of the test display, and no window size is stored.
TEST(GuiRun, FullScreenCoversTheDisplayAndIsNotRemembered) {
  const GuiRunResult r = run_gui({"--fullscreen"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "library: 0 folder(s)\nwindow: 1920x1080 (fullscreen)\n");
  EXPECT_EQ(r.window, std::nullopt);
}

// A width of 479 is replaced by the default with nothing on stderr, while 20000 warns and names
// the size used instead.
TEST(GuiRun, UnusableRememberedSizesOpenAtTheDefault) {
  GuiRunResult r = run_gui({}, "window = [479, 800]\n");
  EXPECT_NE(r.out.find("window: 1280x800\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = run_gui({}, "window = [20000, 800]\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("window: 1280x800\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("warning: window 20000x800: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("; using 1280x800\n"), std::string::npos) << r.err;
}

// With no HOME or XDG variables the memory stick is a folder whose name contains tovrane-ms0-, and
// the warning says saves there may be lost, yet the run still exits 0.
TEST(GuiRun, WithoutHomeTheMemoryStickIsAPrivateTemporaryFolder) {
  const GuiRunResult bare = run_gui({}, "", true);
  EXPECT_EQ(bare.code, 0) << bare.err;
  const std::string prefix = "warning: memory stick ";
  ASSERT_EQ(bare.err.rfind(prefix, 0), 0u) << bare.err;
  EXPECT_NE(bare.err.find("/tovrane-ms0-"), std::string::npos);
  EXPECT_NE(bare.err.find(" is a temporary folder; game saves there may be lost\n"), std::string::npos);
}

// The bundled sample in the loop with keys pushed as SDL events: F5 saves, held Backspace rewinds, F7
// loads, and a quit event ends the run with the summary, the resume point and the play record.
TEST(App, KeysSaveRewindLoadAndQuit) {
  test::ScratchDir home;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    setenv(name, home.path().c_str(), 1);
  }
  // Settings go in home/tovrane because XDG_CONFIG_HOME is the home itself; audio off is what the
  // "no audio" summary checks.
  fs::create_directories(home.path() / "tovrane");
  std::ofstream(home.path() / "tovrane" / "settings.toml") << "rewind_seconds = 5\naudio = \"off\"\n";
  const fs::path game = home.path() / "sample.elf";
  fs::copy_file(fs::path(TOVRANE_SOURCE_DIR) / "samples" / "sample.elf", game);
  // Keys come from a second thread while app::run holds this one: 1.5 s lets the game start, F5
  // saves, 400 ms of Backspace rewinds, F7 loads and a quit event ends the run.
  std::thread keys([] {
    const auto tap = [](SDL_Keycode sym) {
      push_key(sym, true);
      std::this_thread::sleep_for(50ms);
      push_key(sym, false);
      std::this_thread::sleep_for(300ms);
    };
    std::this_thread::sleep_for(1500ms);
    tap(SDLK_F5);
    push_key(SDLK_BACKSPACE, true);
    std::this_thread::sleep_for(400ms);
    push_key(SDLK_BACKSPACE, false);
    std::this_thread::sleep_for(200ms);
    tap(SDLK_F7);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  Cli cli;
  cli.rom = game;
  std::ostringstream out, err;
  try {
    app::run(cli, out, err);
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
  keys.join();
  EXPECT_EQ(out.str().rfind("game: sample [ELF]\n", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("\nSaved to slot 1\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nLoaded slot 1\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nexit after "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("; no audio\n"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");
  // Save states sit beside the game: s1 from F5 and s9 holding the resume point the quit leaves.
  EXPECT_TRUE(fs::exists(home.path() / "sample.s1.state"));
  EXPECT_TRUE(fs::exists(home.path() / "sample.s9.state"));
  // index.toml keeps the play record, which must hold the time played.
  std::ifstream index(home.path() / "tovrane" / "index.toml");
  const std::string text{std::istreambuf_iterator<char>(index), {}};
  EXPECT_NE(text.find("played_secs = "), std::string::npos) << text;
}

// A missing game file ends the run before any window: exit code 2 and the system error on one
// line.
TEST(GuiRun, AGameThatCannotStartEndsTheRunInOneLine) {
  const GuiRunResult r = run_gui({"g.iso"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tovrane: g.iso: No such file or directory\n");
}

// --slot naming an empty slot is reported on stdout and as an error line, and the game boots fresh
// with exit code 0.
TEST(GuiRun, AGameFromTheCommandLineWithAnEmptySlot) {
  test::ScratchDir games;
  const fs::path game = games.path() / "sample.elf";
  fs::copy_file(fs::path(TOVRANE_SOURCE_DIR) / "samples" / "sample.elf", game);
  const GuiRunResult r = run_gui({"--slot", "3", game.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("game: sample [ELF]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nSlot 3 is empty\nwindow: 1280x800\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nexit after "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("error: slot 3: empty slot; starting from a fresh boot\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace tovrane

// SDL video is initialised once for every test and shut down after them; without a display the
// binary returns 1 before any test runs.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no display: %s\n", SDL_GetError());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  SDL_Quit();
  return result;
}
