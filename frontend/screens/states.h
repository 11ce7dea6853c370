#pragma once
// The save-states screen: a game's eight slots as frames on three tilted strips of film, a loupe over the
// selected frame, its details and the buttons to load, overwrite and delete it, and the delete dialog.
// Drawing only; the strips are drawn once into images and kept until a slot changes.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "frontend/screens/draw.h"
#include "veskel-app/slots.h"
#include "veskel-ui/canvas.h"
#include "veskel-ui/drawings.h"

namespace tovrane {

/// What a slot's strip frame was drawn from; equal keys draw the same frame.
struct SlotKey {
  u8 state = 2;  // 0 usable, 1 unusable, 2 no slot
  u64 frames = 0;
  u64 play_seconds = 0;
  u64 stamp = 0;  // modification time << 17, xor the file size
  u64 thumb_hash = 0;

  static SlotKey of(const std::optional<Slot>& slot);
  bool operator==(const SlotKey& other) const;
};

/// An RGBA image (premultiplied) with its size.
struct RgbaImage {
  std::vector<u8> rgba;
  u32 width = 0;
  u32 height = 0;
};

/// The screen's state in the App while it is open.
struct StatesScreen {
  drawings::Drawing ring;
  std::vector<RgbaImage> strips;  // slots 1-3, 4-6, 7-8, each over its shadow (792 × 218)
  std::vector<SlotKey> strip_keys;
  std::optional<canvas::Canvas> strip_canvas;
  std::optional<RgbaImage> shadow;
  std::array<float, 2> mouse{-1, -1};
  std::optional<screens::Rect> load_rect, save_over_rect, delete_rect;
  screens::Rect view_rect;
  std::array<screens::Rect, 8> slot_rects{};
  screens::Rect dialog_delete_rect, dialog_keep_rect;
  float scroll = 0;
  u8 confirm = 2;  // 0 dialog with Delete focused, 1 with Keep focused, 2 closed
  u8 confirm_slot = 0;
  bool reveal = true;
  u8 selected = 1;

  /// A fresh record for the App's selected slot (0 taken as 1, above 8 as 8), with the ring parsed.
  static StatesScreen open(u8 slot);
};

/// What one frame of the screen shows.
struct StatesView {
  std::span<const std::optional<Slot>> slots;
  std::string_view title;
  bool in_game = false;
};

namespace screens::states {

/// The built-in selection ring: one open pencil stroke round a 240 × 136 frame centred at (150, 100).
std::string_view ring_svg();

/// The right column's width and the strips' scale for a canvas width.
struct Layout {
  float side;
  float k;
};
Layout layout(float width);

/// The header's right-hand text: "{present} of 8 slots · {size of their files}".
std::string header_text(std::span<const std::optional<Slot>> slots);

/// Draws one frame; updates the scroll, the strip cache and the rectangles.
void draw(StatesScreen& screen, canvas::Canvas& canvas, const StatesView& view);

}  // namespace screens::states
}  // namespace tovrane
