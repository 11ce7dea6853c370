// The settings screen's rows: which rows each page holds, their choices, and what the cursor, a click or
// an activation does to them. Nothing here draws.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "frontend/screens/settings.h"
#include "veskel-app/library/paths.h"

namespace tovrane {

using input::BindingTarget;
namespace fs = std::filesystem;

// Two rows match when they share a kind and, for library folders, the same folder index, or for
// bindings, the same slot by same_slot; any other kind matches on kind alone, which suffices
// because page_rows puts each such kind on a page at most once.
bool SettingsRow::same(const SettingsRow& other) const {
  if (kind != other.kind) return false;
  if (kind == RowKind::LibraryFolder) return folder == other.folder;
  if (kind == RowKind::Binding) return target.same_slot(other.target);
  return true;
}

namespace screens::settings {
namespace {

// The Binding rows of page 0, button by button: keyboard first, then pad.
constexpr std::array<u16, 12> kRowButtons{
    input::button::L,     input::button::R,      input::button::TRIANGLE, input::button::CIRCLE,
    input::button::CROSS, input::button::SQUARE, input::button::UP,       input::button::DOWN,
    input::button::LEFT,  input::button::RIGHT,  input::button::START,    input::button::SELECT};
// The emulator actions with a row, in row order; dump_io has none.
constexpr std::array<u8, 9> kRowActions{0, 1, 3, 6, 8, 4, 5, 7, 9};

// The fields a choice can change.
bool same_choices(const Settings& a, const Settings& b) {
  // Covers the fields that set_choice and the volume click write; library_folders is not compared,
  // so folder edits never count here.
  return a.picture == b.picture && a.screen == b.screen && a.ff_limit == b.ff_limit &&
         a.audio_device == b.audio_device && a.audio == b.audio && a.pacing == b.pacing &&
         a.rewind_seconds == b.rewind_seconds && a.resume == b.resume && a.volume == b.volume;
}

}  // namespace

// The rect is x, y, width, height; the test is half-open, so a point on the right or bottom edge
// is outside and a zero-size rect contains nothing.
bool contains(const SettingsRect& r, float x, float y) {
  return r[0] <= x && x < r[0] + r[2] && r[1] <= y && y < r[1] + r[3];
}

// Rebuilds the page's rows on every call, so a cursor is just an index into this list. Page 0
// holds 24 binding rows (key then pad for each of the 12 buttons), one fast-forward key, 9
// emulator actions, then Picture, Screen and Volume: 37 rows. Page 1 holds one row per folder then
// five fixed rows, so 2 folders give 7. Any page past 1 gets page 2's three rows.
std::vector<SettingsRow> page_rows(size_t page, const std::vector<fs::path>& folders) {
  std::vector<SettingsRow> rows;
  if (page == 0) {
    for (u16 b : kRowButtons) {
      rows.push_back(SettingsRow::binding({BindingTarget::kKey, 0, b}));
      rows.push_back(SettingsRow::binding({BindingTarget::kPad, 0, b}));
    }
    rows.push_back(SettingsRow::binding({BindingTarget::kFastForwardKey, 0, 0}));
    for (u8 a : kRowActions) rows.push_back(SettingsRow::binding({BindingTarget::kEmulatorKey, a, 0}));
    for (RowKind k : {RowKind::Picture, RowKind::Screen, RowKind::Volume}) rows.push_back(SettingsRow::of(k));
  } else if (page == 1) {
    for (size_t i = 0; i < folders.size(); ++i) rows.push_back(SettingsRow::library_folder(i));
    for (RowKind k :
         {RowKind::AddFolder, RowKind::AudioDevice, RowKind::Audio, RowKind::Pacing, RowKind::FfLimit}) {
      rows.push_back(SettingsRow::of(k));
    }
  } else {
    for (RowKind k : {RowKind::OpenFolder, RowKind::Rewind, RowKind::Resume})
      rows.push_back(SettingsRow::of(k));
  }
  return rows;
}

// The labels are the choices: their count bounds step_choice, and each index matches
// current_choice and set_choice. Kinds without choices get an empty list.
std::vector<std::string> value_label(RowKind kind, const SettingsContext& context) {
  switch (kind) {
    case RowKind::Picture:
      return {"1\u00d7", "2\u00d7", "3\u00d7", "4\u00d7", "5\u00d7", "6\u00d7", "Largest that fits"};
    case RowKind::Screen:
      return {"Integer", "Fill"};
    case RowKind::FfLimit:
      return {"2\u00d7", "4\u00d7", "No limit"};
    case RowKind::AudioDevice: {
      std::vector<std::string> labels{"Default"};
      labels.insert(labels.end(), context.audio_devices.begin(), context.audio_devices.end());
      const auto& set = context.settings.audio_device;
      // A saved device missing from the current list gets one extra label after all the others.
      // With devices A and B and a saved C the labels are Default, A, B, C (not found), and
      // current_choice reports 3.
      if (set && std::find(context.audio_devices.begin(), context.audio_devices.end(), *set) ==
                     context.audio_devices.end()) {
        labels.push_back(*set + " (not found)");
      }
      return labels;
    }
    case RowKind::Audio:
      return {"On", "Muted", "Off"};
    case RowKind::Pacing:
      return {"Audio-clocked", "Wall clock"};
    case RowKind::Rewind:
      return {"Off", "5 s", "10 s"};
    case RowKind::Resume:
      return {"Ask", "Always", "Off"};
    default:
      return {};
  }
}

// Maps the settings to an index into value_label's list, or nullopt when the stored value matches
// no label.
std::optional<size_t> current_choice(RowKind kind, const SettingsContext& context) {
  const Settings& s = context.settings;
  switch (kind) {
    case RowKind::Picture:
      // Largest is the seventh label; scales 1 to 6 map to 0 to 5, and any other scale has no
      // label.
      if (s.picture.kind == PictureSize::Largest) return 6;
      if (s.picture.n >= 1 && s.picture.n <= 6) return s.picture.n - 1;
      return std::nullopt;
    case RowKind::Screen:
      return s.screen.value;
    case RowKind::FfLimit:
      return s.ff_limit.value;
    case RowKind::AudioDevice: {
      // No saved device means Default at 0. A device not in the list gives end minus begin plus
      // one, the index of the extra not-found label.
      if (!s.audio_device) return 0;
      const auto& devices = context.audio_devices;
      const auto it = std::find(devices.begin(), devices.end(), *s.audio_device);
      return static_cast<size_t>(it - devices.begin()) + 1;
    }
    case RowKind::Audio:
      return s.audio.value;
    case RowKind::Pacing:
      return s.pacing.value;
    case RowKind::Rewind:
      // Only 0, 5 and 10 seconds have labels.
      if (s.rewind_seconds == 0) return 0;
      if (s.rewind_seconds == 5) return 1;
      if (s.rewind_seconds == 10) return 2;
      return std::nullopt;
    case RowKind::Resume:
      return s.resume.value;
    default:
      return std::nullopt;
  }
}

// Applies choice n to the row's setting and reports whether any choice field differs from the copy
// taken first.
bool set_choice(RowKind kind, size_t n, SettingsContext& context) {
  Settings& s = context.settings;
  const Settings before = s;
  // The three-choice rows take n clamped to 2, so any n past the last label picks the last one.
  const u8 up_to_2 = static_cast<u8>(std::min<size_t>(n, 2));
  switch (kind) {
    case RowKind::Picture:
      // n from 0 to 5 gives scales 1 to 6; every larger n gives Largest.
      s.picture = n <= 5 ? PictureSize::scale(static_cast<u32>(n + 1)) : PictureSize::largest();
      break;
    case RowKind::Screen:
      // 0 gives Integer and any other n gives Fill; Pacing below works the same way.
      s.screen = n == 0 ? ScreenFit::Integer : ScreenFit::Fill;
      break;
    case RowKind::FfLimit:
      s.ff_limit = static_cast<FfLimit::Value>(up_to_2);
      break;
    case RowKind::AudioDevice:
      if (n == 0) {
        s.audio_device.reset();
      } else if (n <= context.audio_devices.size()) {
        s.audio_device = context.audio_devices[n - 1];
      }
      break;
    case RowKind::Audio:
      s.audio = static_cast<SoundMode::Value>(up_to_2);
      break;
    case RowKind::Pacing:
      s.pacing = n == 0 ? Pacing::AudioClocked : Pacing::WallClock;
      break;
    case RowKind::Rewind:
      // n of 0, 1 and 2 gives 0, 5 and 10 seconds.
      s.rewind_seconds = std::array<u32, 3>{0, 5, 10}[up_to_2];
      break;
    case RowKind::Resume:
      s.resume = static_cast<ResumePolicy::Value>(up_to_2);
      break;
    default:
      break;
  }
  return !same_choices(before, s);
}

// With no current choice, a negative step picks the last label and any other step the first. With
// wrap the choice advances by one and goes round, whatever step is; without it the move stops at
// the ends, so Rewind at 10 s stepped by +1 gives 3, clamped to 2, and returns false.
bool step_choice(RowKind kind, i32 step, bool wrap, SettingsContext& context) {
  const size_t count = value_label(kind, context).size();
  if (count == 0) return false;
  const std::optional<size_t> current = current_choice(kind, context);
  size_t next;
  if (!current) {
    next = step < 0 ? count - 1 : 0;
  } else if (wrap) {
    next = (*current + 1) % count;
  } else {
    const i64 moved = static_cast<i64>(*current) + step;
    next = static_cast<size_t>(std::clamp<i64>(moved, 0, static_cast<i64>(count - 1)));
  }
  return set_choice(kind, next, context);
}

// Takes the page's cursor, pages past 2 sharing slot 2, and clamps it to the last row, so a cursor
// left past the end after folders shrink still yields a row.
std::optional<SettingsRow> selected_row(const SettingsScreen& screen, const std::vector<fs::path>& folders) {
  const std::vector<SettingsRow> rows = page_rows(screen.page, folders);
  if (rows.empty()) return std::nullopt;
  return rows[std::min(screen.cursor[std::min<size_t>(screen.page, 2)], rows.size() - 1)];
}

// cursor_moved is set only when the index really changes; if no row matches, nothing changes.
void select_row(SettingsScreen& screen, const std::vector<fs::path>& folders, const SettingsRow& row) {
  const std::vector<SettingsRow> rows = page_rows(screen.page, folders);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].same(row)) continue;
    if (screen.cursor[screen.page] != i) {
      screen.cursor[screen.page] = i;
      screen.cursor_moved = true;
    }
    return;
  }
}

// Only choice rows and OpenFolder can return anything but nothing.
SettingsOutcome activate_row(SettingsScreen& screen, const SettingsRow& row, SettingsContext& context) {
  switch (row.kind) {
    case RowKind::Binding:
      // Binding rows only start capture of their target here.
      screen.capture = row.target;
      return SettingsOutcome::nothing();
    case RowKind::Volume:
    case RowKind::LibraryFolder:
      return SettingsOutcome::nothing();
    case RowKind::AddFolder:
      // Opens an empty path editor and records the row, which commit_path_edit checks before
      // adding anything.
      screen.path_edit = std::string();
      screen.path_edit_row = row;
      return SettingsOutcome::nothing();
    case RowKind::OpenFolder:
      // The game's own folder wins, then the first library folder; with neither there is nothing
      // to open.
      if (screen.game_folder) return SettingsOutcome::open_folder(*screen.game_folder);
      if (!context.settings.library_folders.empty()) {
        return SettingsOutcome::open_folder(context.settings.library_folders.front());
      }
      return SettingsOutcome::nothing();
    default:
      // Choice rows cycle forward one label, wrapping from last to first.
      return step_choice(row.kind, 1, true, context) ? SettingsOutcome::changed()
                                                     : SettingsOutcome::nothing();
  }
}

// Switching page drops the old page's capture, path edit, scroll and hit areas; each page's cursor
// is kept.
void turn_page(SettingsScreen& screen, size_t page) {
  screen.page = page;
  screen.capture = {};
  screen.path_edit.reset();
  screen.scroll = {0, 0};
  screen.hits.clear();
}

SettingsOutcome click(SettingsScreen& screen, float x, float y, SettingsContext& context) {
  // Tabs are tested first; a click on the current tab does nothing.
  for (size_t i = 0; i < screen.tabs.size(); ++i) {
    if (!contains(screen.tabs[i], x, y)) continue;
    if (i != screen.page) turn_page(screen, i);
    return SettingsOutcome::nothing();
  }
  const SettingsHit* hit = nullptr;
  // Searches from the back, so of overlapping hits the one added last wins, and the point must
  // also lie in the hit's panel, chosen by the low bit of panel.
  for (auto it = screen.hits.rbegin(); it != screen.hits.rend(); ++it) {
    if (contains(it->rect, x, y) && contains(screen.panels[it->panel & 1], x, y)) {
      hit = &*it;
      break;
    }
  }
  if (!hit) return SettingsOutcome::nothing();
  const SettingsHit taken = *hit;  // the activation below may empty the list
  std::vector<fs::path>& folders = context.settings.library_folders;
  // The cursor moves to the clicked row before the action runs.
  select_row(screen, folders, taken.row);
  switch (taken.action) {
    case SettingsHit::Activate:
      return activate_row(screen, taken.row, context);
    case SettingsHit::SetChoice:
      return set_choice(taken.row.kind, taken.value, context) ? SettingsOutcome::changed()
                                                              : SettingsOutcome::nothing();
    case SettingsHit::Volume: {
      // The click's fraction across the bar times 10, rounded: at 34% this is 3.4, so 3; at 96%,
      // 10. A NaN from a zero-width bar or any result under 1 gives 0, and anything above 10 is
      // capped.
      float v = std::round((x - taken.rect[0]) / taken.rect[2] * 10);
      if (std::isnan(v) || v < 1) v = 0;
      if (v > 10) v = 10;
      const u8 old = context.settings.volume;
      context.settings.volume = static_cast<u8>(v);
      return old != context.settings.volume ? SettingsOutcome::changed() : SettingsOutcome::nothing();
    }
    case SettingsHit::RemoveFolder:
      // Only folder rows can be removed.
      if (taken.row.kind != RowKind::LibraryFolder) return SettingsOutcome::nothing();
      return remove_library_folder(screen, taken.row.folder, context.settings) ? SettingsOutcome::changed()
                                                                               : SettingsOutcome::nothing();
  }
  // Reached only for an action value the switch does not list.
  return SettingsOutcome::nothing();
}

// An index past the list is refused. After the erase the rows are recounted, and a cursor now past
// the last row is pulled back onto it.
bool remove_library_folder(SettingsScreen& screen, size_t index, Settings& settings) {
  if (index >= settings.library_folders.size()) return false;
  settings.library_folders.erase(settings.library_folders.begin() + static_cast<std::ptrdiff_t>(index));
  const size_t count = page_rows(screen.page, settings.library_folders).size();
  size_t& cursor = screen.cursor[std::min<size_t>(screen.page, 2)];
  cursor = count == 0 ? 0 : std::min(cursor, count - 1);
  return true;
}

bool commit_path_edit(SettingsScreen& screen, std::vector<fs::path>& folders) {
  if (!screen.path_edit) return false;
  // The edit is taken and closed first, so it ends whatever the result.
  std::string text = std::move(*screen.path_edit);
  screen.path_edit.reset();
  auto trim = [](std::string& s) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    s.erase(0, start);
  };
  // Surrounding spaces go, then any run of double quotes at each end, then spaces again: '
  // "/games/roms" ' becomes /games/roms. Quotes inside the text stay.
  trim(text);
  while (!text.empty() && text.back() == '"') text.pop_back();
  size_t quotes = 0;
  while (quotes < text.size() && text[quotes] == '"') ++quotes;
  text.erase(0, quotes);
  trim(text);
  // Only an edit opened from the AddFolder row may add, and blank text adds nothing.
  if (screen.path_edit_row.kind != RowKind::AddFolder || text.empty()) return false;
  const fs::path path(text);
  // A path that library::same_path matches to a listed folder is not added again.
  if (std::any_of(folders.begin(), folders.end(),
                  [&](const fs::path& f) { return library::same_path(f, path); })) {
    return false;
  }
  folders.push_back(path);
  const std::vector<SettingsRow> rows = page_rows(screen.page, folders);
  // The new folder row pushes AddFolder down by one, so the cursor is set to follow it.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == RowKind::AddFolder) screen.cursor[std::min<size_t>(screen.page, 2)] = i;
  }
  return true;
}

}  // namespace screens::settings
}  // namespace tovrane
