/*
 * Wraps one SDL window whose software surface receives 0x00RRGGBB frames, and turns SDL events
 * into per-update key, mouse, wheel and typed-text state. Window owns a PlatformWindow and a
 * shared CharQueue. Typed text flows from SDL_TEXTINPUT through each_code_point and the installed
 * char sink into on_char, which appends to the queue under its mutex. present converts canvas
 * bytes into the buffer and either shows them or only pumps events; each update first clears the
 * per-update press lists and wheel. toggle_fullscreen builds a replacement PlatformWindow,
 * reinstalls the char sink on it and reapplies the icon, which is built once in memory as an ICO
 * of PNGs and read back at 64 pixels.
 */
#include "frontend/window.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "base/error.h"

namespace tovrane {

using input::KeyCode;

namespace window {

void on_char(CharQueue& queue, u32 code) {
  // Drops C0 controls below 32, DEL (127) and the C1 range 128–159; for example a newline (10)
  // never reaches the queue.
  if (code < 32 || (code >= 127 && code <= 159)) return;
  // Surrogate halves and codes past U+10FFFF are not Unicode scalar values.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return;
  // The lock guards against whoever drains chars while SDL events are being handled.
  std::lock_guard lock(queue.mutex);
  queue.chars.push_back(static_cast<char32_t>(code));
}

KeyCode key_from_sdl(SDL_Keycode key) {
  // Maps a contiguous SDL range onto consecutive KeyCodes, so it relies on each KeyCode range
  // being declared in SDL's order; SDLK_c is 2 past SDLK_a and becomes A + 2.
  auto at = [](KeyCode first, int offset) { return static_cast<KeyCode>(static_cast<int>(first) + offset); };
  if (key >= SDLK_0 && key <= SDLK_9) return at(KeyCode::Key0, key - SDLK_0);
  if (key >= SDLK_a && key <= SDLK_z) return at(KeyCode::A, key - SDLK_a);
  if (key >= SDLK_F1 && key <= SDLK_F12) return at(KeyCode::F1, key - SDLK_F1);
  // SDL does not number F13 right after F12, so F13–F15 need a range of their own.
  if (key >= SDLK_F13 && key <= SDLK_F15) return at(KeyCode::F13, key - SDLK_F13);
  // SDL places KP_0 after KP_9, so NumPad0 is handled in the switch below.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return at(KeyCode::NumPad1, key - SDLK_KP_1);
  switch (key) {
    case SDLK_DOWN:
      return KeyCode::Down;
    case SDLK_LEFT:
      return KeyCode::Left;
    case SDLK_RIGHT:
      return KeyCode::Right;
    case SDLK_UP:
      return KeyCode::Up;
    case SDLK_QUOTE:
      return KeyCode::Apostrophe;
    case SDLK_BACKQUOTE:
      return KeyCode::Backquote;
    case SDLK_BACKSLASH:
      return KeyCode::Backslash;
    case SDLK_COMMA:
      return KeyCode::Comma;
    case SDLK_EQUALS:
      return KeyCode::Equal;
    case SDLK_LEFTBRACKET:
      return KeyCode::LeftBracket;
    case SDLK_MINUS:
      return KeyCode::Minus;
    case SDLK_PERIOD:
      return KeyCode::Period;
    case SDLK_RIGHTBRACKET:
      return KeyCode::RightBracket;
    case SDLK_SEMICOLON:
      return KeyCode::Semicolon;
    case SDLK_SLASH:
      return KeyCode::Slash;
    case SDLK_BACKSPACE:
      return KeyCode::Backspace;
    case SDLK_DELETE:
      return KeyCode::Delete;
    case SDLK_END:
      return KeyCode::End;
    case SDLK_RETURN:
      return KeyCode::Enter;
    case SDLK_ESCAPE:
      return KeyCode::Escape;
    case SDLK_HOME:
      return KeyCode::Home;
    case SDLK_INSERT:
      return KeyCode::Insert;
    case SDLK_MENU:
    // Both SDL menu keys land on the same KeyCode.
    case SDLK_APPLICATION:
      return KeyCode::Menu;
    case SDLK_PAGEDOWN:
      return KeyCode::PageDown;
    case SDLK_PAGEUP:
      return KeyCode::PageUp;
    case SDLK_PAUSE:
      return KeyCode::Pause;
    case SDLK_SPACE:
      return KeyCode::Space;
    case SDLK_TAB:
      return KeyCode::Tab;
    case SDLK_NUMLOCKCLEAR:
      return KeyCode::NumLock;
    case SDLK_CAPSLOCK:
      return KeyCode::CapsLock;
    case SDLK_SCROLLLOCK:
      return KeyCode::ScrollLock;
    case SDLK_LSHIFT:
      return KeyCode::LeftShift;
    case SDLK_RSHIFT:
      return KeyCode::RightShift;
    case SDLK_LCTRL:
      return KeyCode::LeftCtrl;
    case SDLK_RCTRL:
      return KeyCode::RightCtrl;
    case SDLK_KP_0:
      return KeyCode::NumPad0;
    case SDLK_KP_PERIOD:
      return KeyCode::NumPadDot;
    case SDLK_KP_DIVIDE:
      return KeyCode::NumPadSlash;
    case SDLK_KP_MULTIPLY:
      return KeyCode::NumPadAsterisk;
    case SDLK_KP_MINUS:
      return KeyCode::NumPadMinus;
    case SDLK_KP_PLUS:
      return KeyCode::NumPadPlus;
    case SDLK_KP_ENTER:
      return KeyCode::NumPadEnter;
    case SDLK_LALT:
      return KeyCode::LeftAlt;
    case SDLK_RALT:
      return KeyCode::RightAlt;
    case SDLK_LGUI:
      return KeyCode::LeftSuper;
    case SDLK_RGUI:
      return KeyCode::RightSuper;
    default:
      return KeyCode::Unknown;
  }
}

}  // namespace window

namespace {

// File-level storage rather than a member, so one hook serves every PlatformWindow and outlives
// window re-creation.
PlatformWindow::EventHook event_hook = nullptr;
void* event_hook_context = nullptr;

// The message is the label plus SDL's last error, as in "window: " followed by SDL's text.
[[noreturn]] void sdl_failure(const char* what) {
  throw Error(std::string(what) + ": " + SDL_GetError());
}

// Decodes UTF-8 as SDL hands typed text over; a broken sequence ends the text.
void each_code_point(const char* text, void (*sink)(void*, u32), void* context) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    u32 c = *p;
    // The lead byte's high bits give the continuation count: 0xC3 >> 5 is 6, so one byte follows;
    // a stray continuation byte or 0xF8 and above yields -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) return;
    // Strips the lead marker: the mask is 0x1F, 0x0F or 0x07 for 1–3 extra bytes, so 0xC3 0xA9
    // gives 0x03 << 6 | 0x29 = 0xE9.
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // The terminating zero fails the 10xxxxxx test, so a truncated sequence stops here without
      // reading past the string.
      if ((*p & 0xC0) != 0x80) return;
      c = c << 6 | (*p & 0x3F);
    }
    sink(context, c);
  }
}

}  // namespace

std::unique_ptr<PlatformWindow> PlatformWindow::create(const std::string& title, u32 width, u32 height,
                                                       bool fullscreen) {
  // Video is initialised only once; display_size shares the same check.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) sdl_failure("video");
  // The surface is plain memory: SDL would otherwise put a GL renderer behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Full screen is a borderless window the size of the display rather than an SDL full-screen
  // mode; only windowed ones are resizable.
  const Uint32 flags = SDL_WINDOW_SHOWN | (fullscreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE);
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   static_cast<int>(std::min<u32>(width, 1u << 30)),
                                   static_cast<int>(std::min<u32>(height, 1u << 30)), flags);
  if (!w) sdl_failure("window");
  // Without this SDL sends no SDL_TEXTINPUT events.
  SDL_StartTextInput();
  // The constructor is private, so create is the only way to obtain a PlatformWindow.
  return std::unique_ptr<PlatformWindow>(new PlatformWindow(w));
}

PlatformWindow::~PlatformWindow() {
  SDL_DestroyWindow(window_);
}

// Static: the hook is stored for the whole process, not on this window.
void PlatformWindow::set_event_hook(EventHook hook, void* context) {
  event_hook = hook;
  event_hook_context = context;
}

void PlatformWindow::set_char_sink(CharSink sink, void* context) {
  char_sink_ = sink;
  char_context_ = context;
}

u32 PlatformWindow::client_width() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  // A negative reported size is clamped to 0.
  return static_cast<u32>(std::max(w, 0));
}

u32 PlatformWindow::client_height() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return static_cast<u32>(std::max(h, 0));
}

void PlatformWindow::update_with_buffer(std::span<const u32> pixels, u32 width, u32 height) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) sdl_failure("window surface");
  // SDL_GetWindowSurface is fetched on every call because a resize replaces the surface; while the
  // sizes differ the frame is skipped, but events are still handled.
  if (surface->w == static_cast<int>(width) && surface->h == static_cast<int>(height)) {
    // The source pitch is width * 4 because pixels are packed u32s; RGB888 is SDL's 0x00RRGGBB
    // layout with the top byte ignored.
    if (SDL_ConvertPixels(static_cast<int>(width), static_cast<int>(height), SDL_PIXELFORMAT_RGB888,
                          pixels.data(), static_cast<int>(width * 4), surface->format->format,
                          surface->pixels, surface->pitch) != 0) {
      sdl_failure("window surface");
    }
    if (SDL_UpdateWindowSurface(window_) != 0) sdl_failure("window surface");
  }
  update();
}

void PlatformWindow::update() {
  // The press lists and wheel cover one update only, whereas down_ persists until a key-up
  // arrives.
  pressed_.clear();
  pressed_repeat_.clear();
  wheel_ = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

void PlatformWindow::handle(const SDL_Event& event) {
  // Close events for other SDL windows are ignored; SDL_QUIT closes regardless.
  const Uint32 id = SDL_GetWindowID(window_);
  switch (event.type) {
    case SDL_QUIT:
      open_ = false;
      return;
    case SDL_WINDOWEVENT:
      if (event.window.windowID == id && event.window.event == SDL_WINDOWEVENT_CLOSE) open_ = false;
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const KeyCode key = window::key_from_sdl(event.key.keysym.sym);
      const bool down = event.type == SDL_KEYDOWN;
      if (down) {
        // pressed_ takes only the first press, while pressed_repeat_ also takes each OS key
        // repeat.
        if (!event.key.repeat) pressed_.push_back(key);
        pressed_repeat_.push_back(key);
      }
      // All unmapped keys share the Unknown slot.
      down_[static_cast<u8>(key)] = down;
      return;
    }
    case SDL_TEXTINPUT:
      // Without a sink, typed text is discarded.
      if (char_sink_) each_code_point(event.text.text, char_sink_, char_context_);
      return;
    case SDL_MOUSEMOTION:
      mouse_ = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      mouse_ = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
      if (event.button.button == SDL_BUTTON_LEFT) {
        mouse_left_ = event.type == SDL_MOUSEBUTTONDOWN;
        // Only presses count, and they accumulate across updates until take_clicks.
        if (mouse_left_) ++clicks_;
      }
      return;
    case SDL_MOUSEWHEEL:
      // Fractional wheel steps are summed over one update and reset by the next update.
      wheel_ += event.wheel.preciseY;
      return;
    default:
      // Every event type not handled above goes to the hook, when one is set.
      if (event_hook) event_hook(event_hook_context, event);
  }
}

void PlatformWindow::set_title(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
  ++titles_set_;
}

void PlatformWindow::set_icon(SDL_Surface* icon) {
  SDL_SetWindowIcon(window_, icon);
}

void PlatformWindow::move_to(int x, int y) {
  SDL_SetWindowPosition(window_, x, y);
}

std::optional<std::array<u32, 2>> display_size() {
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::nullopt;
  SDL_DisplayMode mode;
  // Display 0 is the primary display; a zero or negative size counts as unknown.
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w < 1 || mode.h < 1) return std::nullopt;
  return std::array<u32, 2>{static_cast<u32>(mode.w), static_cast<u32>(mode.h)};
}

Window::Window(std::unique_ptr<PlatformWindow> platform, std::string title_text, u32 width, u32 height,
               bool is_fullscreen)
    : title(std::move(title_text)),
      windowed_size{width, height},
      fullscreen(is_fullscreen),
      platform_(std::move(platform)),
      chars_(std::make_shared<CharQueue>()) {
  // chars_ is heap-held, so the pointer given to the sink stays valid when platform_ is replaced.
  install_char_sink();
}

void Window::install_char_sink() {
  platform_->set_char_sink(
      [](void* queue, u32 code) { window::on_char(*static_cast<CharQueue*>(queue), code); }, chars_.get());
}

std::array<u32, 2> Window::client_size() const {
  // A zero size, such as from a minimized window, counts as 1.
  return {std::max(platform_->client_width(), 1u), std::max(platform_->client_height(), 1u)};
}

void Window::present(std::span<const u8> rgba, u32 width, u32 height) {
  buffer.clear();
  buffer.reserve(rgba.size() / 4);
  // Stops at the last complete pixel and drops alpha: bytes 12 34 56 FF become 0x00123456.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    buffer.push_back(u32{rgba[i]} << 16 | u32{rgba[i + 1]} << 8 | rgba[i + 2]);
  }
  const auto [w, h] = client_size();
  // Shown only when the pixel count equals the client area and the widths agree; a 640x480 canvas
  // in an 800x600 window (307200 versus 480000 pixels) only pumps events.
  if (buffer.size() != u64{w} * h || width != w) {
    platform_->update();
    return;
  }
  platform_->update_with_buffer(buffer, width, height);
}

void Window::set_title(std::string_view text) {
  if (text == title) return;
  title = std::string(text);
  platform_->set_title(title);
}

void Window::toggle_fullscreen(std::ostream& err) {
  // Kept so a failed create can restore windowed_size.
  const std::array<u32, 2> before = windowed_size;
  std::array<u32, 2> size = windowed_size;
  if (!fullscreen) {
    // On entering full screen, the current client size is remembered for returning; full screen
    // uses the display size or falls back to it.
    windowed_size = client_size();
    size = display_size().value_or(windowed_size);
  }
  std::unique_ptr<PlatformWindow> next;
  try {
    // When leaving full screen, size is the remembered windowed size and the new window is
    // windowed.
    next = PlatformWindow::create(title, size[0], size[1], !fullscreen);
  } catch (const Error& e) {
    windowed_size = before;
    err << "full screen: " << e.text() << "\n";
    return;
  }
  if (fullscreen) {
    // A windowed window goes to 80,60; a full-screen one goes to 0,0 so it covers the display.
    next->move_to(80, 60);
  } else {
    next->move_to(0, 0);
  }
  // The old SDL window is destroyed only after the new one exists.
  platform_ = std::move(next);
  // The sink was installed on the old platform window only.
  install_char_sink();
  fullscreen = !fullscreen;
  drop_clicks = true;
  // A fresh SDL window has no icon, so it is reapplied from the stored icon_dir.
  app::write_icon(*this, icon_dir, err);
}

namespace app {
namespace {

// Our mark: a red rounded square with a cream T, smooth at every size.
std::vector<u8> icon_pixels(u32 size) {
  std::vector<u8> rgba(size_t{size} * size * 4);
  const float s = static_cast<float>(size);
  for (u32 y = 0; y < size; ++y) {
    for (u32 x = 0; x < size; ++x) {
      // Pixel centres are mapped into 0..1, so the shape scales with size.
      const float u = (static_cast<float>(x) + 0.5f) / s;
      const float v = (static_cast<float>(y) + 0.5f) / s;
      const float r = 0.2f;
      // Clamping the point into the inner square [0.2, 0.8] and subtracting r gives the signed
      // distance outside a square with corner radius 0.2.
      const float cx = std::clamp(u, r, 1 - r), cy = std::clamp(v, r, 1 - r);
      const float outside = std::hypot(u - cx, v - cy) - r;
      // Alpha ramps over one pixel across the edge: at size 16 with outside = 0, alpha is 0.5,
      // stored as 128.
      const float alpha = std::clamp(0.5f - outside * s, 0.0f, 1.0f);
      // Letter bounds are in unit coordinates and use half-open ranges.
      const bool bar = v >= 0.22f && v < 0.36f && u >= 0.2f && u < 0.8f;
      const bool stem = u >= 0.42f && u < 0.58f && v >= 0.22f && v < 0.8f;
      u8* p = &rgba[(size_t{y} * size + x) * 4];
      if (bar || stem) {
        p[0] = 0xF4, p[1] = 0xEF, p[2] = 0xE3;
      } else {
        p[0] = 0xC8, p[1] = 0x32, p[2] = 0x2A;
      }
      p[3] = static_cast<u8>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

std::vector<u8> encode_png(const std::vector<u8>& rgba, u32 size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  // The first call with a null buffer only reports the needed length; a row stride of 0 lets
  // libpng derive it from the width.
  if (!png_image_write_to_memory(&image, nullptr, &length, 0, rgba.data(), 0, nullptr)) fatal("icon png");
  std::vector<u8> out(length);
  if (!png_image_write_to_memory(&image, out.data(), &length, 0, rgba.data(), 0, nullptr)) fatal("icon png");
  // The second call reports the length actually written.
  out.resize(length);
  return out;
}

// ICO fields are little-endian.
void put16(std::vector<u8>& out, u32 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}
void put32(std::vector<u8>& out, u32 v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Order matters: load_icon reads directory entry 3, the 64-pixel image.
constexpr std::array<u32, 6> kIconSizes{16, 32, 48, 64, 128, 256};

// The window gets the 64-pixel image of the icon file.
SDL_Surface* load_icon(const std::vector<u8>& ico) {
  // 6 header bytes plus one 16-byte entry for each of the six sizes.
  if (ico.size() < 6 + 16 * kIconSizes.size()) return nullptr;
  const u8* entry = &ico[6 + 16 * 3];
  // Entry bytes 8–11 hold the image length and 12–15 its offset; the top byte is widened to u32
  // first so the shift by 24 stays unsigned.
  const u32 length = entry[8] | entry[9] << 8 | entry[10] << 16 | u32{entry[11]} << 24;
  const u32 offset = entry[12] | entry[13] << 8 | entry[14] << 16 | u32{entry[15]} << 24;
  // The sum is done in u64, so a huge offset cannot wrap past the check.
  if (u64{offset} + length > ico.size()) return nullptr;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, &ico[offset], length)) return nullptr;
  // Set after begin_read so the decoded output is RGBA, whatever the stored PNG's format.
  image.format = PNG_FORMAT_RGBA;
  // RGBA32 stores bytes R, G, B, A in memory, matching PNG_FORMAT_RGBA.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(
      0, static_cast<int>(image.width), static_cast<int>(image.height), 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface || !png_image_finish_read(&image, nullptr, surface->pixels, surface->pitch, nullptr)) {
    png_image_free(&image);
    SDL_FreeSurface(surface);
    return nullptr;
  }
  return surface;
}

}  // namespace

const std::vector<u8>& builtin_icon() {
  // Built once on first use; later calls return the same bytes.
  static const std::vector<u8> ico = [] {
    std::vector<std::vector<u8>> pngs;
    for (u32 size : kIconSizes) pngs.push_back(encode_png(icon_pixels(size), size));
    std::vector<u8> out;
    // ICONDIR header: reserved 0, type 1 (icon), image count.
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<u32>(pngs.size()));
    // Image data starts after the header and all directory entries: 6 + 16 * 6 = 102.
    u32 offset = static_cast<u32>(6 + 16 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
      const u32 size = kIconSizes[i];
      // The width and height bytes hold at most 255, so 256 is written as 0.
      out.push_back(static_cast<u8>(size == 256 ? 0 : size));
      out.push_back(static_cast<u8>(size == 256 ? 0 : size));
      out.push_back(0);  // no palette
      out.push_back(0);
      put16(out, 1);   // planes
      put16(out, 32);  // bits per pixel
      put32(out, static_cast<u32>(pngs[i].size()));
      put32(out, offset);
      offset += static_cast<u32>(pngs[i].size());
    }
    for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
    return out;
  }();
  return ico;
}

void write_icon(Window& window, const std::optional<std::filesystem::path>& dir, std::ostream& err) {
  window.icon_dir = dir;
  if (!dir) return;
  const std::filesystem::path file = *dir / "tovrane.ico";
  const std::vector<u8>& icon = builtin_icon();
  std::vector<u8> current;
  // A missing or unreadable file leaves current empty, so it differs from the icon and gets
  // written.
  if (std::ifstream in{file, std::ios::binary}) {
    current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An identical file is left untouched.
  if (current != icon) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (!ec) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
      out.close();
      // close flushes the stream, and a failed write or flush leaves the stream failed.
      if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (ec) {
      err << "warning: window icon not written: " << ec.message() << "\n";
      return;
    }
  }
  // The icon comes from the in-memory bytes, not from the file read back.
  if (SDL_Surface* surface = load_icon(icon)) {
    window.platform().set_icon(surface);
    SDL_FreeSurface(surface);
  }
}

}  // namespace app
}  // namespace tovrane
