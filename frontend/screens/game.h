#pragma once
// The game screen: the running picture scaled between a header and a footer, the status line, and the
// pause panel or the resume prompt over the right-hand 400 px. Drawing only: each frame leaves the
// clickable areas for the controller to test the next frame's clicks against.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "frontend/screens/draw.h"
#include "frontend/settings.h"
#include "veskel-app/slots.h"
#include "veskel-ui/canvas.h"
#include "veskel-ui/fonts.h"

namespace tovrane {

enum class GamePanel : u8 { NoPanel = 0, PauseMenu = 1, ResumePrompt = 2 };

enum class HitKind : u8 {
  BackLink = 0,
  SaveButton = 1,
  PauseButton = 2,
  FullScreenToggle = 3,
  PauseEntry = 4,  // arg: the PauseItem
  SlotThumb = 5,   // arg: slot 1..8
  FitSegment = 6,  // arg: 0 integer, 1 fill
  ResumeButton = 7,
  StartOverButton = 8,
};

/// The pause panel's elements, also the values of `GameScreen::focus`.
enum class PauseItem : u8 {
  Resume = 0,
  SaveState = 1,
  LoadState = 2,
  FastForward = 3,
  Controls = 4,
  StateRow = 5,
  FitRow = 6,
  QuitToLibrary = 7,
};

struct Hit {
  float x = 0, y = 0, w = 0, h = 0;
  HitKind kind = HitKind::BackLink;
  u8 arg = 0;
};

/// The game screen's state in the App: the last frame's hits and picture place, the open panel and the
/// keyboard focus within the pause panel (both set by the controller).
struct GameScreen {
  std::vector<Hit> hits;
  screens::Rect picture_rect;
  GamePanel panel = GamePanel::NoPanel;
  u8 focus = 0;
};

/// What one frame of the game screen shows; built by the loop from the session for every frame and
/// borrowed from it for the draw.
struct GameView {
  std::string_view code;
  std::optional<u32> scale;     // the chosen whole-number scale; none for as large as fits
  std::span<const u32> pixels;  // 0x00RRGGBB, width × height
  std::string_view title;
  std::span<const std::optional<Slot>> slots;  // slots 1..8 in order
  std::string_view ff_label;                   // "2×", "4×" or "max"
  u64 width = 480;
  u64 height = 272;
  double fps = 0;
  std::optional<std::string_view> notice;
  bool ff_active = false;
  ScreenFit fit = ScreenFit::Integer;
  bool is_full_screen = false;
  u8 selected_slot = 1;
};

namespace screens::game {

/// The fast-forward label of the view: "2×", "4×" or "max".
std::string_view ff_label(FfLimit limit);

/// Where and how large the picture goes in an area of aw × ah starting at y 56, with its fit label
/// ("2× integer", "fill").
struct Placement {
  Rect rect;
  std::string label;
};
Placement place_picture(float aw, float ah, ScreenFit fit, std::optional<u32> scale);

/// The header's status line before shortening.
std::string status_text(const GameView& view, GamePanel panel, std::string_view fit_label);

/// The status line as drawn: shortened to the space between the limits, never to less than 40 px, and
/// centred in the canvas width as far as the limits allow.
struct StatusPlace {
  std::string text;
  float x = 0;
};
StatusPlace place_status(text::Fonts& fonts, std::string_view line, float width, float left, float right);

/// The first slot of the four the pause panel shows for the selected slot: 1 or 5.
u8 first_shown_slot(u8 selected);

/// Draws one frame of the game screen and rebuilds `hits` and `picture_rect`.
void draw(GameScreen& screen, canvas::Canvas& canvas, const GameView& view);

}  // namespace screens::game
}  // namespace tovrane
