#pragma once
// The settings screen: an open book of three pages whose rows the cursor walks through. The row model
// and its operations (choices, activation, clicks, the folder list) do not draw; `draw` paints a frame
// and records where everything clickable landed for the next frame's input.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "frontend/settings.h"
#include "veskel-app/pacing.h"
#include "veskel-ui/canvas.h"
#include "veskel-ui/drawings.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// What a row of the settings screen edits.
enum class RowKind : u16 {
  Binding,
  Picture,
  Screen,
  FfLimit,
  Volume,
  LibraryFolder,
  AddFolder,
  AudioDevice,
  Audio,
  Pacing,
  OpenFolder,
  Rewind,
  Resume,
};

/// One row: its kind, with the keycap of a Binding row and the index of a LibraryFolder row.
struct SettingsRow {
  RowKind kind = RowKind::Picture;
  input::BindingTarget target;  // Binding only
  size_t folder = 0;            // LibraryFolder only

  static SettingsRow of(RowKind kind) { return {kind, {}, 0}; }
  static SettingsRow binding(input::BindingTarget target) { return {RowKind::Binding, target, 0}; }
  static SettingsRow library_folder(size_t index) { return {RowKind::LibraryFolder, {}, index}; }

  /// The same row: equal kinds and, for folders, equal indices, for bindings the same keycap.
  bool same(const SettingsRow& other) const;
};

/// What the row operations borrow from the app for one call.
struct SettingsContext {
  Settings& settings;
  const input::KeyBindings& key_bindings;
  const input::PadBindings& pad_bindings;
  const input::Hotkeys& hotkeys;
  std::span<const std::string> audio_devices;
  const std::filesystem::path& ms_dir;
};

/// The result of a click or an activation.
struct SettingsOutcome {
  enum Kind : u8 { Nothing, Changed, OpenFolder };
  Kind kind = Nothing;
  std::filesystem::path path;  // OpenFolder only

  static SettingsOutcome nothing() { return {}; }
  static SettingsOutcome changed() { return {Changed, {}}; }
  static SettingsOutcome open_folder(std::filesystem::path path) { return {OpenFolder, std::move(path)}; }
};

/// x, y, width and height in canvas pixels.
using SettingsRect = std::array<float, 4>;

/// A clickable area of the last frame.
struct SettingsHit {
  enum Action : u8 { Activate, SetChoice, Volume, RemoveFolder };
  Action action = Activate;
  size_t value = 0;  // the choice, for SetChoice
  SettingsRow row;
  SettingsRect rect{};
  u8 panel = 0;  // 0 the left page, 1 the right one
};

/// A binding moved by a swap, and when.
struct SettingsFlash {
  input::BindingTarget target;
  Instant time;
};

/// The screen's state; lives as long as the app. What a drawing records describes the frame on screen.
struct SettingsScreen {
  SettingsScreen();

  /// The panel and rectangle where the selected row was drawn.
  std::optional<std::pair<u8, SettingsRect>> scroll_target;
  std::vector<SettingsFlash> flashes;
  drawings::Drawing drawing;
  std::vector<SettingsHit> hits;
  std::optional<std::string> path_edit;
  SettingsRow path_edit_row;
  /// The folder of the game that ran when the screen was opened.
  std::optional<std::filesystem::path> game_folder;
  std::optional<SettingsRow> selected;
  size_t page = 0;
  std::array<size_t, 3> cursor{};
  std::array<SettingsRect, 3> tabs{};
  std::array<SettingsRect, 2> panels{};
  std::array<float, 2> scroll{};
  std::array<float, 2> content_height{};
  std::array<float, 2> mouse{};
  /// The keycap waiting for a new key or pad button; side kNone when none does.
  input::BindingTarget capture;
  bool cursor_moved = false;

  bool capturing() const { return capture.side != input::BindingTarget::kNone; }
};

namespace screens::settings {

/// Flashes last this long.
inline constexpr Duration kFlashTime{250'000'000};

/// Whether the point lies in the rectangle (left and top edges in, right and bottom out); NaN never does.
bool contains(const SettingsRect& r, float x, float y);

/// The rows of a page in cursor order; pages past 2 give page 2's.
std::vector<SettingsRow> page_rows(size_t page, const std::vector<std::filesystem::path>& folders);
std::vector<std::string> value_label(RowKind kind, const SettingsContext& context);
std::optional<size_t> current_choice(RowKind kind, const SettingsContext& context);
/// Applies choice n; true when the settings now differ.
bool set_choice(RowKind kind, size_t n, SettingsContext& context);
bool step_choice(RowKind kind, i32 step, bool wrap, SettingsContext& context);
std::optional<SettingsRow> selected_row(const SettingsScreen& screen,
                                        const std::vector<std::filesystem::path>& folders);
void select_row(SettingsScreen& screen, const std::vector<std::filesystem::path>& folders,
                const SettingsRow& row);
SettingsOutcome activate_row(SettingsScreen& screen, const SettingsRow& row, SettingsContext& context);
SettingsOutcome click(SettingsScreen& screen, float x, float y, SettingsContext& context);
bool remove_library_folder(SettingsScreen& screen, size_t index, Settings& settings);
/// Ends a running path edit; true when it added a folder.
bool commit_path_edit(SettingsScreen& screen, std::vector<std::filesystem::path>& folders);
/// Moves to another page: ends a capture, drops a path edit, scrolls both halves to the top.
void turn_page(SettingsScreen& screen, size_t page);

/// The pages' width and height for a canvas.
std::array<float, 2> page_size(u32 width, u32 height);

/// One frame of the screen; `now` times the flashes.
void draw(SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context, Instant now);
/// A section head; returns its top and the y below it.
std::array<float, 2> draw_number(canvas::Canvas& canvas, float x, float y, float width, u32 number,
                                 std::string_view title, std::optional<std::string_view> explanation);
/// A section head and the row's choices as radio buttons; returns the y below.
float draw_value_row(SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context,
                     const SettingsRow& row, u32 number, std::string_view title, std::string_view explanation,
                     float page_x, float page_width, float y);

// The Controls page half.
float keycap_width(const SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context,
                   u16 button, bool stacked);
float draw_keycap(SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context,
                  input::BindingTarget target, float x, float y, bool right_aligned, Instant now);
float draw_controls_row(SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context,
                        u16 button, float x, float y, bool right_aligned, bool stacked, Instant now);
/// Draws the Controls half from `top`; returns its end.
float draw_controls(SettingsScreen& screen, canvas::Canvas& canvas, const SettingsContext& context,
                    float page_x, float page_width, float top, Instant now);
/// The handheld line drawing.
std::string_view controls_svg();

}  // namespace screens::settings
}  // namespace tovrane
