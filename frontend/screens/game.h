#pragma once
// What the game screen leaves for the controller: the clickable areas of its last draw, the open panel
// and the pause panel's keyboard focus.

#include <array>
#include <vector>

#include "base/types.h"

namespace tovrane {

enum class HitKind : u8 {
  BackLink,
  SaveButton,
  PauseButton,
  FullScreenToggle,
  PauseEntry,  ///< arg: the PauseItem
  SlotThumb,   ///< arg: the slot, 1 to 8
  FitSegment,  ///< arg: 0 integer, 1 fill
  ResumeButton,
  StartOverButton,
};

/// A clickable area in canvas pixels.
struct Hit {
  float x = 0, y = 0, w = 0, h = 0;
  HitKind kind = HitKind::BackLink;
  u8 arg = 0;
};

enum class GamePanel : u8 { NoPanel, PauseMenu, ResumePrompt };

/// The pause panel's elements, in focus order.
enum class PauseItem : u8 {
  Resume,
  SaveState,
  LoadState,
  FastForward,
  Controls,
  StateRow,
  FitRow,
  QuitToLibrary
};

struct GameScreen {
  std::vector<Hit> hits;
  std::array<float, 4> picture_rect{};
  GamePanel panel = GamePanel::NoPanel;
  u8 focus = 0;  ///< a PauseItem
};

}  // namespace tovrane
