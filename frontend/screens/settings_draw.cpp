// The settings screen's frame: the open book on its desk, the header with the page tabs, the footer or
// the prompt of a running mode, the scrolling page halves and all but the Controls half.

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/screens/settings.h"
#include "frontend/screens/settings_style.h"
#include "veskel-app/library/paths.h"
#include "veskel-ui/text.h"
#include "veskel-ui/widgets.h"

namespace tovrane::screens::settings {
namespace {

using canvas::Canvas;
using input::BindingTarget;
using text::TextStyle;
namespace fs = std::filesystem;

u32 scaled(canvas::Rgb c, float f) {
  auto ch = [f](u8 v) { return static_cast<u8>(std::clamp(std::round(v * f), 0.0f, 255.0f)); };
  return canvas::Rgb{ch(c.r), ch(c.g), ch(c.b)}.value();
}

bool is_selected(const SettingsScreen& screen, const SettingsRow& row) {
  return screen.selected && screen.selected->same(row);
}

// Paints the red marker in the page margin from t + 10 to b − 6 and records the row's rectangle.
// draw reads that record after both halves are drawn to scroll the selection into view.
void selection_bar(SettingsScreen& screen, Canvas& canvas, float page_x, float t, float b, u8 panel,
                   const SettingsRect& target) {
  canvas.fill_rect(page_x + 14, t + 10, 3, b - t - 16, style::kRed.value());
  screen.scroll_target = std::pair{panel, target};
}

// The Screen & sound half of page 0.
float draw_screen_and_sound(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px,
                            float pw, float top) {
  // On the right page the content column starts 28 px in; the left page's halves use 38.
  const float cx = px + 28, cw = pw - 66;
  style::draw_top(canvas, cx, top, "Screen & sound", style::page_title());
  float y =
      draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Picture), 1, "Picture size",
                     "The PSP's screen is 480 \u00d7 272. Whole-number sizes multiply it: at 1280 \u00d7 "
                     "800 the picture fits 2\u00d7.",
                     px, pw, top + 42);
  y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Screen), 2, "Screen",
                     "Integer keeps the size above. Fill makes the picture as large as the window allows, in "
                     "the screen's shape.",
                     px, pw, y);

  const auto [t, g] = draw_number(canvas, cx, y, cw, 3, "Volume", std::nullopt);
  // The track is at most 360 px wide with 11 ticks. Ticks 0, 5 and 10 are longer and labelled.
  const float x0 = cx + 34, tw = std::min(pw - 112, 360.0f);
  const u32 ink = style::kInk.value();
  canvas.fill_rect(x0, g + 12, tw, 1.5f, ink);
  for (int k = 0; k <= 10; ++k) {
    const float x = std::round(x0 + k * tw / 10);
    if (k % 5 == 0) {
      canvas.fill_rect(x, g + 4, 1, 8, ink);
      canvas.draw_text_centered(x, g + 16, std::to_string(k), style::tick());
    } else {
      canvas.fill_rect(x, g + 7, 1, 5, ink);
    }
  }
  // The knob is a downward triangle above the track; volumes above 10 are drawn at 10.
  const float kx = x0 + std::min<float>(context.settings.volume, 10) * tw / 10;
  canvas::PathBuilder knob;
  knob.move_to(kx - 5, g + 1);
  knob.line_to(kx + 5, g + 1);
  knob.line_to(kx, g + 10);
  knob.close();
  if (auto path = knob.finish()) canvas.fill_path(*path, style::kRed.value());
  const SettingsRow volume = SettingsRow::of(RowKind::Volume);
  // The hit reaches 6 px past each end of the track and 34 px down, so clicks just beside the
  // track still land. It carries no value; the click position decides the volume.
  screen.hits.push_back({SettingsHit::Volume, 0, volume, {x0 - 6, g, tw + 12, 34}, 1});
  const float b = g + 42;
  if (is_selected(screen, volume)) selection_bar(screen, canvas, px, t, b, 1, {cx, t, cw, b - t});
  canvas.fill_rect(cx, b, cw, 1, style::kRule.value());

  const float ny = b + 14;
  text::Fonts& fonts = canvas.fonts();
  const std::vector<std::string> lines = text::wrap(
      fonts, style::note(),
      "A game's own saves go on the memory stick as it saves; nothing to write by hand. Save states "
      "belong to this emulator only.",
      pw - 154, 4);
  // The box holds 19.575 px per wrapped line plus 26 of padding, never less than 58; three lines
  // give 84.7. The wrap is limited to four lines.
  const float bh = std::max(static_cast<float>(lines.size()) * 19.575f + 26, 58.0f);
  canvas.fill_rect(cx, ny, 60, bh, ink);
  canvas.draw_text_centered(cx + 30, ny + (bh - 12.6f) / 2, "Note", style::note_tag());
  // The dark tag fills the box's left side, so only the top, bottom and right edges are ruled. The
  // top rule runs from cx + 60 for cw − 60, ending exactly at cx + cw.
  canvas.fill_rect(cx + 60, ny, pw - 126, 1.5f, ink);
  canvas.fill_rect(cx + 60, ny + bh - 1.5f, pw - 126, 1.5f, ink);
  canvas.fill_rect(cx + cw - 1.5f, ny, 1.5f, bh, ink);
  for (size_t i = 0; i < lines.size(); ++i) {
    style::draw_top(canvas, cx + 74, ny + 13 + static_cast<float>(i) * 19.575f, lines[i], style::note());
  }
  return ny + bh + 12;
}

// The Library half of page 1: the folder list, the "Add folder" field and the memory stick.
float draw_library(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px, float pw,
                   float top) {
  const float cx = px + 38, cw = pw - 66, rx = cx + 34, rw = cw - 34;
  text::Fonts& fonts = canvas.fonts();
  style::draw_top(canvas, cx, top, "Library", style::page_title());
  // [1] is the y below the section head.
  float f = draw_number(canvas, cx, top + 42, cw, 1, "Library folders",
                        "Games in these folders appear in the library. The folder of a game opened from the "
                        "command line is always included.")[1];
  const std::vector<fs::path>& folders = context.settings.library_folders;
  if (folders.empty()) {
    style::draw_top(canvas, rx, f, "No folders added yet.", style::explanation());
    f += 26;
  }
  // The Del keycap width comes from its text plus 12, at least 22, rounded to whole pixels.
  const float kw = std::round(std::max(fonts.measure(style::keycap_text(), "Del") + 12, 22.0f));
  for (size_t i = 0; i < folders.size(); ++i) {
    const SettingsRow row = SettingsRow::library_folder(i);
    const bool sel = is_selected(screen, row);
    TextStyle path = style::path();
    if (sel) path.colour = style::kRed.value();
    // The path is shortened in the middle so that it ends 16 px before the keycap.
    const std::string shown =
        text::ellipsize_middle(fonts, path, library::path_text(folders[i]), rw - kw - 16);
    style::draw_centred(canvas, rx, f, 22, shown, path);
    widgets::keycap(canvas, rx + rw - kw, f, "Del", style::kTheme, sel ? 1 : 0);
    // Each folder gets two hits: the path text activates the row, and the keycap removes that
    // folder.
    screen.hits.push_back({SettingsHit::Activate, 0, row, {rx, f, rw - kw - 8, 22}, 0});
    screen.hits.push_back({SettingsHit::RemoveFolder, 0, row, {rx + rw - kw, f, kw, 22}, 0});
    // Folder rows record a scroll target but draw no selection bar; the red path and lit keycap
    // mark them instead.
    if (sel) screen.scroll_target = std::pair{u8{0}, SettingsRect{rx, f, rw, 22}};
    canvas.fill_rect(rx, f + 25, rw, 1, style::kRule.value());
    f += 30;
  }
  f += 6;
  const SettingsRow add = SettingsRow::of(RowKind::AddFolder);
  // Typed text shows only while the edit belongs to the Add folder row. The field is lit while
  // editing or selected.
  const bool editing = screen.path_edit && screen.path_edit_row.kind == RowKind::AddFolder;
  const bool add_selected = is_selected(screen, add);
  widgets::text_field(canvas, rx, f, rw, "Add folder", editing ? *screen.path_edit : "", "/path/to/Games",
                      editing || add_selected);
  screen.hits.push_back({SettingsHit::Activate, 0, add, {rx, f - 2, rw, 26}, 0});
  if (add_selected) screen.scroll_target = std::pair{u8{0}, SettingsRect{rx, f - 2, rw, 26}};
  f += 46;

  style::draw_top(canvas, cx, f, "Memory stick", style::page_title());
  const float g = draw_number(canvas, cx, f + 42, cw, 2, "One stick for every game",
                              "The games' own saves go on Tovrane's memory stick, a folder of yours: "
                              "ms0:/PSP/SAVEDATA is in it. There is no firmware and nothing to set up.")[1];
  const TextStyle path = style::path();
  style::draw_top(canvas, rx, g, text::ellipsize_middle(fonts, path, library::path_text(context.ms_dir), rw),
                  path);
  return g + 38;
}

// The Sound & timing half of page 1.
float draw_sound_and_timing(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px,
                            float pw, float top) {
  style::draw_top(canvas, px + 28, top, "Sound & timing", style::page_title());
  float y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::AudioDevice), 3, "Audio device",
                           "Where the sound goes. Default follows the system's choice.", px, pw, top + 42);
  y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Audio), 4, "Audio",
                     "On plays sound. Muted keeps the device open but plays silence. Off opens no device.",
                     px, pw, y);
  y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Pacing), 5, "Pacing",
                     "Audio-clocked keeps sound and picture in step; wall clock ignores the sound buffer.",
                     px, pw, y);
  // The explanation names whatever key the fast-forward hotkey is bound to.
  const std::string ff = "Normally the sound sets the pace. " +
                         std::string(input::key_name(context.hotkeys.fast_forward)) +
                         " switches fast forward on and off; it runs up to this speed.";
  y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::FfLimit), 6, "Fast-forward limit", ff,
                     px, pw, y);
  return y + 12;
}

// The Saves half of page 2.
float draw_saves(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px, float pw,
                 float top) {
  const float cx = px + 38, cw = pw - 66;
  text::Fonts& fonts = canvas.fonts();
  style::draw_top(canvas, cx, top, "Saves", style::page_title());
  const float g =
      draw_number(canvas, cx, top + 42, cw, 1, "Where things go",
                  "The memory stick is a folder of its own, one for every game. Save states "
                  "(.s1.state \u2026 .s8.state) and the resume point (.s9.state) are written beside "
                  "the game.")[1];
  const TextStyle path = style::path();
  const float room = pw - 200;
  // Labels sit 3 px lower than their values. Values start 100 px to the right of the labels and
  // are shortened in the middle to pw − 200.
  auto line = [&](float dy, std::string_view label, const std::string& value) {
    style::draw_top(canvas, cx + 34, g + dy + 3, label, style::label());
    style::draw_top(canvas, cx + 134, g + dy, text::ellipsize_middle(fonts, path, value, room), path);
  };
  line(0, "Stick", library::path_text(context.ms_dir));
  const std::vector<fs::path>& folders = context.settings.library_folders;
  // The second line prefers the folder of the game that ran when the screen opened, then the first
  // library folder, then a fixed text.
  if (screen.game_folder) {
    line(26, "States", library::path_text(*screen.game_folder));
  } else if (!folders.empty()) {
    line(26, "Library", library::path_text(folders.front()));
  } else {
    line(26, "Library", "Beside each game");
  }
  const float below =
      draw_number(canvas, cx, g + 62, cw, 2, "Saves and states",
                  "A game saves to the memory stick when it says so. Loading a save state never "
                  "takes the stick back in time: the saves on it stay as they are.")[1];
  return below + 12;
}

// The Rewind & resume half of page 2.
float draw_rewind_and_resume(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, float px,
                             float pw, float top) {
  const float cx = px + 28, cw = pw - 66;
  style::draw_top(canvas, cx, top, "Rewind & resume", style::page_title());
  const auto [t, g] = draw_number(canvas, cx, top + 42, cw, 3, "Look at the files",
                                  "Show the folder of the current game, or the first library folder.");
  const TextStyle button_text{14, 0, style::kInk.value(), 2, false};
  // The button is its text width plus 44, at least 140.
  const float bw = std::max(std::round(canvas.fonts().measure(button_text, "Open folder") + 44), 140.0f);
  widgets::button(canvas, cx + 34, g + 2, bw, "Open folder", style::kTheme);
  const SettingsRow open = SettingsRow::of(RowKind::OpenFolder);
  screen.hits.push_back({SettingsHit::Activate, 0, open, {cx + 34, g + 2, bw, 44}, 1});
  const float y1 = g + 58;
  if (is_selected(screen, open)) selection_bar(screen, canvas, px, t, y1, 1, {cx, t, cw, y1 - t});

  // The first hotkey pair bound to Rewind names the key; with none, the generic wording stays.
  std::string key = "the rewind key";
  for (const input::HotkeyPair& p : context.hotkeys.pairs) {
    if (p.action == static_cast<u8>(HotkeyAction::Rewind)) {
      key = input::key_name(p.key);
      break;
    }
  }
  float y =
      draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Rewind), 4, "Rewind",
                     "Hold " + key +
                         " to play the last seconds backwards, a quarter second a step. A PSP's state is "
                         "large: each second kept costs memory, and taking them costs a little speed.",
                     px, pw, y1);
  y = draw_value_row(screen, canvas, context, SettingsRow::of(RowKind::Resume), 5, "Resume",
                     "Quitting mid-game keeps your place. Next time: ask whether to resume, resume straight "
                     "away, or always start fresh.",
                     px, pw, y);
  return y + 12;
}

float draw_half(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, u8 panel, float px,
                float pw, float top, Instant now) {
  // page × 2 + panel picks the half: 0 and 1 are page 0, 2 and 3 page 1, 4 and 5 page 2. draw
  // clamps the page to 2 first, so default only ever meets 5.
  switch (screen.page * 2 + panel) {
    case 0:
      return draw_controls(screen, canvas, context, px, pw, top, now);
    case 1:
      return draw_screen_and_sound(screen, canvas, context, px, pw, top);
    case 2:
      return draw_library(screen, canvas, context, px, pw, top);
    case 3:
      return draw_sound_and_timing(screen, canvas, context, px, pw, top);
    case 4:
      return draw_saves(screen, canvas, context, px, pw, top);
    default:
      return draw_rewind_and_resume(screen, canvas, context, px, pw, top);
  }
}

void draw_footer(const SettingsScreen& screen, Canvas& canvas, const SettingsContext& context) {
  // In normal mode the footer lists the currently bound keys. During a capture or path edit it is
  // emptied, and a prompt is drawn in its place.
  if (!screen.capturing() && !screen.path_edit) {
    auto key = [&](u16 b) { return std::string(input::key_name(context.key_bindings.key_for(b))); };
    using namespace input::button;
    const std::array<widgets::KeyHint, 3> hints{
        {{{key(UP), key(DOWN)}, "Choose"}, {{key(CROSS)}, "Change"}, {{key(L), key(R)}, "Turn the page"}}};
    const std::string back = key(CIRCLE);
    widgets::footer(canvas, hints, widgets::FooterRight{back, "Back"}, style::kTheme);
    return;
  }
  widgets::footer(canvas, {}, std::nullopt, style::kTheme);
  std::string_view prompt = "Type the path \u00b7 Enter confirms \u00b7 Esc cancels";
  if (screen.capturing()) {
    // A capture waiting on the pad side asks for a pad button; any other side asks for a key.
    prompt = screen.capture.side == BindingTarget::kPad ? "Press a pad button \u00b7 Esc cancels"
                                                        : "Press the new key \u00b7 Esc cancels";
  }
  style::draw_top(canvas, 40, static_cast<float>(canvas.height()) - 44 + 15.2f, prompt, style::prompt());
}

}  // namespace

std::array<float, 2> page_size(u32 width, u32 height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // With h = 800, h − 198 = 602 passes the 560 test and is below 720, so the page is 602 tall.
  // With h = 700, 502 fails the test, giving max(566, 200) = 566. With h = 1000 the height caps at
  // 720.
  const float ph = h - 198 >= 560 ? std::min(h - 198, 720.0f) : std::max(h - 134, 200.0f);
  // Two pages at x = 60 and 80 + pw leave 60 px on each side and a 20 px gutter; w = 1280 gives pw
  // = 570.
  const float pw = std::max(std::floor((w - 140) / 2), 200.0f);
  return {pw, ph};
}

std::array<float, 2> draw_number(Canvas& canvas, float x, float y, float width, u32 number,
                                 std::string_view title, std::optional<std::string_view> explanation) {
  canvas.fill_rect(x, y, width, 1, style::kRule.value());
  // Only the last digit of the number is drawn.
  style::draw_top(canvas, x, y + 8, std::to_string(number % 10), style::section_number());
  style::draw_top(canvas, x + 34, y + 9, title, style::section_title());
  // Without an explanation the head is 30 px tall. With one, it is the paragraph's height plus 32.
  if (!explanation) return {y, y + 30};
  const TextStyle e = style::explanation();
  const float h = canvas.draw_paragraph(x + 34, y + 27, width - 34, *explanation, e, 1.34f, 2);
  return {y, y + 27 + h + 5};
}

float draw_value_row(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context,
                     const SettingsRow& row, u32 number, std::string_view title, std::string_view explanation,
                     float px, float pw, float y) {
  const auto [t, g] = draw_number(canvas, px + 28, y, pw - 66, number, title, explanation);
  const std::vector<std::string> labels = value_label(row.kind, context);
  const std::optional<size_t> current = current_choice(row.kind, context);
  const bool sel = is_selected(screen, row);
  const float x0 = px + 62, limit = px + pw - 38;
  float x = x0, line = g;
  const u32 ink = style::kInk.value(), cream = style::kCream.value();
  for (size_t i = 0; i < labels.size(); ++i) {
    TextStyle s = style::choice();
    const float tw = canvas.fonts().measure(s, labels[i]);
    if (x > x0 && x + tw + 22 > limit) {
      x = x0;
      line += 22;
    }
    canvas.fill_rect(x, line + 1, 14, 14, ink);
    canvas.fill_rect(x + 1.5f, line + 2.5f, 11, 11, cream);
    const bool is_current = current == i;
    // The box gets a filled square for the current choice; that label turns red only when the row
    // is also selected.
    if (is_current) canvas.fill_rect(x + 3.5f, line + 4.5f, 7, 7, ink);
    if (is_current && sel) s.colour = style::kRed.value();
    style::draw_centred(canvas, x + 22, line + 1, 14, labels[i], s);
    // The hit covers the box and its label, and its value is the choice's index.
    screen.hits.push_back({SettingsHit::SetChoice, i, row, {x, line, tw + 22, 18}, 1});
    x += tw + 44;
  }
  const float b = line + 26;
  if (sel) selection_bar(screen, canvas, px, t, b, 1, {px + 28, t, pw - 66, b - t});
  return b;
}

void draw(SettingsScreen& screen, Canvas& canvas, const SettingsContext& context, Instant now) {
  const float W = static_cast<float>(canvas.width()), H = static_cast<float>(canvas.height());
  canvas::fill_pixels(canvas.pixmap(), style::kCream.value());
  // Hits and the scroll target are cleared before the halves record this frame's. The page is
  // clamped, and the selection is refreshed against the current folder list.
  screen.hits.clear();
  screen.scroll_target.reset();
  screen.page = std::min<size_t>(screen.page, 2);
  screen.selected = selected_row(screen, context.settings.library_folders);

  canvas.fill_rect(0, 56, W, H - 100, style::kSand.value());
  const auto [pw, ph] = page_size(canvas.width(), canvas.height());
  const std::array<float, 2> xs{60, 80 + pw};
  for (float px : xs) {
    // Fourteen shadow rings, outermost first, 5 px lower than the page. Darkening follows 0.11 ×
    // (1 − i/15)², about 0.0005 at i = 14 and 0.096 at i = 1, so the shadow deepens toward the
    // page.
    for (int i = 14; i >= 1; --i) {
      const float e = 0.11f * (1 - i / 15.0f) * (1 - i / 15.0f);
      canvas.fill_rect(px - i, 74 - i + 5, pw + 2 * i, ph + 2 * i, scaled(style::kSand, 1 - e));
    }
  }
  canvas.fill_rect(60 + pw, 74, 20, ph, style::kGutter.value());
  for (float px : xs) canvas.fill_rect(px, 74, pw, ph, style::kCream.value());
  // Eighteen columns on each side of the gutter, darkest next to it: e = 0.1 at k = 0, down to
  // about 0.0003 at k = 17.
  for (int k = 0; k <= 17; ++k) {
    const float e = 0.1f * (1 - k / 18.0f) * (1 - k / 18.0f);
    const u32 c = scaled(style::kCream, 1 - e);
    canvas.fill_rect(60 + pw - 1 - k, 74, 1, ph, c);
    canvas.fill_rect(80 + pw + k, 74, 1, ph, c);
  }

  // The bottom 30 px of each page is kept for the folio and stays outside the clip.
  const float visible = ph - 30;
  for (u8 panel = 0; panel < 2; ++panel) {
    const float px = xs[panel];
    screen.panels[panel] = {px, 74, pw, ph};
    canvas.set_clip(
        canvas::ClipRect{static_cast<i32>(px), 74, static_cast<i32>(pw), static_cast<i32>(visible)});
    const float top = 74 + 24 - screen.scroll[panel];
    const float end = draw_half(screen, canvas, context, panel, px, pw, top, now);
    canvas.set_clip(std::nullopt);
    // Content height is measured in unscrolled coordinates from the page top. The scroll is then
    // clamped to it, so a clamped value first shows in the next frame.
    screen.content_height[panel] = end + screen.scroll[panel] - 74;
    const float max = std::max(screen.content_height[panel] - visible, 0.0f);
    screen.scroll[panel] = std::min(std::max(screen.scroll[panel], 0.0f), max);
    if (max > 0) {
      const float th = std::max(visible * visible / screen.content_height[panel], 24.0f);
      // The thumb is at least 24 px and travels from y = 80 to 80 + ph − 42.
      const float ty = 80 + (ph - 42 - th) * screen.scroll[panel] / max;
      canvas.fill_rect(px + pw - 8, ty, 3, th, style::kRule.value());
    }
    // Folios are numbered 4 + 2 × page + panel: pages 4 and 5 for page 0, up to 8 and 9 for page
    // 2.
    const std::string folio = "\u2014 " + std::to_string(4 + 2 * screen.page + panel) + " \u2014";
    canvas.draw_text_centered(px + pw / 2, 74 + ph - 28, folio, style::folio());
  }

  // Only after a cursor move, the panel scrolls just enough to bring the selected rectangle
  // between y = 82 and 74 + ph − 40. The rectangle is in this frame's coordinates, so the change
  // shows next frame.
  if (screen.cursor_moved && screen.scroll_target) {
    const auto& [p, r] = *screen.scroll_target;
    const float max = std::max(screen.content_height[p] - visible, 0.0f);
    const float ty = r[1], th = r[3];
    if (ty < 82) {
      screen.scroll[p] = std::min(std::max(screen.scroll[p] - (82 - ty), 0.0f), max);
    } else if (ty + th > 74 + ph - 40) {
      screen.scroll[p] = std::min(std::max(screen.scroll[p] + (ty + th - (74 + ph - 40)), 0.0f), max);
    }
  }
  screen.cursor_moved = false;

  widgets::header(canvas, "04", "Settings", std::nullopt, std::nullopt, style::kTheme);
  static constexpr std::array<std::string_view, 3> kTabs{"Controls \u00b7 Screen & sound", "System", "Saves"};
  std::array<float, 3> widths{};
  for (size_t i = 0; i < 3; ++i) widths[i] = canvas.fonts().measure(style::tab(false), kTabs[i]);
  // Tabs are right-aligned: a 40 px margin plus two 24 px gaps gives 48. They are measured in the
  // unselected style.
  float tx = W - 40 - (widths[0] + widths[1] + widths[2]) - 48;
  for (size_t i = 0; i < 3; ++i) {
    const bool current = i == screen.page;
    style::draw_top(canvas, tx, 20.45f, kTabs[i], style::tab(current));
    if (current) canvas.fill_rect(tx, 54.5f, widths[i], 2.5f, style::kRed.value());
    // Each tab's hit covers the full 56 px header height, padded 6 px on either side.
    screen.tabs[i] = {tx - 6, 0, widths[i] + 12, 56};
    tx += widths[i] + 24;
  }
  draw_footer(screen, canvas, context);
}

}  // namespace tovrane::screens::settings
