// The list panel: a dark tray of game cases, the console slot first.

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "frontend/screens/library_parts.h"
#include "veskel-app/library/capture.h"
#include "veskel-ui/text.h"
#include "veskel-ui/unicase.h"

namespace tovrane::screens::library {
namespace {

namespace fs = std::filesystem;

// Top-left of the tray in canvas pixels: the panel pixmap is drawn at (14, 56) and its tray starts
// 38 px inside it, so 14 + 38 = 52 and 56 + 38 = 94. card_hit, the shown test and the clip all use
// this corner.
constexpr float kTrayX = 52;
constexpr float kTrayY = 94;
// Size of a scaled cover. The cover cache scales art to it, blit_rgb draws at it, and the
// placeholder rectangle in draw_game_cell has the same 52 × 90.
constexpr u32 kCoverW = 52;
constexpr u32 kCoverH = 90;

// The panel with its soft shadow, tray and dot texture, for a rounded panel size.
canvas::Canvas make_case_pixmap(u32 w, u32 h) {
  // Panel sizes under 220 × 214 go to fatal rather than yielding a pixmap.
  if (w < 220 || h < 214) fatal("case pixmap");
  // A 26 px margin on each side holds the shadow, so the panel itself sits at (26, 26).
  canvas::Canvas pixmap(w + 52, h + 52);
  canvas::fill_pixels(pixmap.pixmap(), rgb(0xF4EFE3));
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // Twelve rounded rects, outermost first, all 10 px lower than the panel (36 against 26). At i =
  // 12 the rect is at (14, 24) with size w + 24 × h + 24 and radius 38. Inner ones are painted
  // over outer ones.
  for (int i = 12; i >= 1; --i) {
    const float f = static_cast<float>(i);
    pixmap.fill_round_rect_paint(26 - f, 36 - f, fw + 2 * f, fh + 2 * f, 26 + f, canvas::Paint::solid(0, 3));
  }
  pixmap.fill_round_rect_paint(26, 26, fw, fh, 26, canvas::Paint::solid(rgb(0x262420)));
  // The dark tray is inset 12 px from the panel edge (38 = 26 + 12, size w − 24 × h − 24), with a
  // smaller radius.
  pixmap.fill_round_rect_paint(38, 38, fw - 24, fh - 24, 16, canvas::Paint::solid(rgb(0x1C1B19)));
  const std::span<u8> px = pixmap.pixmap();
  // Bytes per row of the whole pixmap, which is w + 52 wide, not w.
  const size_t stride = static_cast<size_t>(pixmap.width()) * 4;
  // Dots are 2 × 2 squares on a 4 px grid, starting 4 px inside the tray's top-left at 38. They
  // stop before w + 10 and h + 10, short of the tray's far edges at w + 14 and h + 14. Every index
  // therefore stays inside the w + 52 × h + 52 pixmap.
  for (u32 y = 42; y < h + 10; y += 4) {
    for (u32 x = 42; x < w + 10; x += 4) {
      for (u32 dy = 0; dy < 2; ++dy) {
        for (u32 dx = 0; dx < 2; ++dx) {
          u8* p = &px[(y + dy) * stride + (x + dx) * 4];
          p[0] = 0x28, p[1] = 0x26, p[2] = 0x22, p[3] = 0xFF;
        }
      }
    }
  }
  return pixmap;
}

// A colour part of the way from one 0xRRGGBB colour to another.
u32 mix(u32 from, u32 to, float t) {
  // Each of the three low bytes is interpolated on its own, rounded and clamped; the top byte of
  // the inputs is dropped. For example, from 0x000000 to 0xFFFFFF at t = 0.12 gives 255 × 0.12 =
  // 30.6, which rounds to 0x1F, so the result is 0x1F1F1F.
  u32 out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const float b = static_cast<float>(from >> shift & 0xFF);
    const float e = static_cast<float>(to >> shift & 0xFF);
    out |= static_cast<u32>(std::clamp(std::round(b + (e - b) * t), 0.0f, 255.0f)) << shift;
  }
  return out;
}

// The title sizes at which no single word is wider than the label's text column.
std::vector<float> title_sizes(text::Fonts& fonts, const std::string& title, u32 colour) {
  // Splits the title into words at white space. Runs of spaces and leading or trailing spaces
  // yield no empty words.
  std::vector<std::string> words;
  {
    const std::u32string chars = unicase::decode(title);
    std::u32string word;
    for (const char32_t c : chars) {
      if (unicase::is_white_space(c)) {
        if (!word.empty()) words.push_back(unicase::encode(word));
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(unicase::encode(word));
  }
  std::vector<float> sizes;
  // Sizes are tried largest first, so the result is in descending order. A size is kept only when
  // every word measures at most 77, the width of the title column in draw_game_cell. An empty
  // title keeps all four sizes.
  for (const float size : {13.0f, 12.0f, 11.0f, 10.0f}) {
    const text::TextStyle s = style(size, 0.3f, colour, 0, true);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return fonts.measure(s, w) <= 77; })) {
      sizes.push_back(size);
    }
  }
  // Falls back to 10 so that draw_game_cell can always take sizes.front().
  if (sizes.empty()) sizes.push_back(10);
  return sizes;
}

// Right and bottom edges of the tray's inner area in canvas pixels; its left and top are kTrayX
// and kTrayY.
struct Tray {
  float right = 0;
  float bottom = 0;
};

// The card's rectangle cut to the tray; none when nothing of it shows.
std::optional<tovrane::Rect> card_hit(float x, float y, const Tray& tray) {
  // Intersects the 156 × 108 card with the tray. A card at y = 80 gives y0 = 94 and y1 = 188, so
  // the clickable height is 94.
  const float x0 = std::max(x, kTrayX);
  const float y0 = std::max(y, kTrayY);
  const float x1 = std::min(x + 156, tray.right);
  const float y1 = std::min(y + 108, tray.bottom);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return std::nullopt;
  return tovrane::Rect{x0, y0, x1 - x0, y1 - y0};
}

void draw_game_cell(LibraryScreen& screen, canvas::Canvas& canvas, const ScanResult& game, float x, float y,
                    bool is_selected) {
  text::Fonts& fonts = canvas.fonts();
  const auto lift_at = screen.card_lift.find(game.path);
  // Cards without a card_lift entry are not lifted.
  const float t = lift_at == screen.card_lift.end() ? 0 : lift_at->second.t;
  // Ease-out lift of up to 4 px: at t = 0.5 the card rises 4 × (1 − 0.25) = 3 px, and at t = 1 it
  // rises 4 px.
  const float top = y - 4 * (1 - (1 - t) * (1 - t));

  // The shadow stays at the unlifted y, so more of it shows as the case rises.
  canvas.fill_round_rect(x, y + 3, 156, 108, {3, 3, 3, 3}, rgb(0x0D0C0B));
  draw_case(canvas, x, top, 156, 108);
  canvas.fill_rect(x + 3, top + 106, 150, 2, rgb(0x8B8B95));
  if (is_selected) {
    // The ring sits 1 px outside the case; nothing is stroked if the path cannot be built.
    if (auto ring = canvas::round_rect_path(x - 1, top - 1, 158, 110, {4, 4, 4, 4})) {
      canvas.stroke_path(*ring, 2, rgb(0xC8322A), false);
    }
  }
  const bool unreadable = game.unreadable.has_value();
  const auto [background, ink] =
      unreadable ? std::array<u32, 2>{0x6E6E74, 0xE8E8E8} : label_colours(game.code);
  // The label starts 12 px in, past the 9 px spine that draw_case paints.
  canvas.fill_round_rect(x + 12, top + 9, 138, 90, {3, 3, 3, 3}, rgb(background));

  if (unreadable) {
    // An unreadable entry shows its file name in up to three lines of width 126, plus an
    // "UNREADABLE" tag. It then returns early, so it gets no cover, title or code line.
    static constexpr float kSizes[]{12, 11, 10};
    const text::Fitted fit = text::fit_wrapped(fonts, style(12, 0.3f, ink, 0, true),
                                               tovrane::library::file_name_string(game.path), 126, 3, kSizes);
    const text::TextStyle s = style(fit.size, 0.3f, ink, 0, true);
    for (size_t i = 0; i < fit.lines.size(); ++i) {
      canvas.draw_text(x + 18,
                       top + 15 + static_cast<float>(i) * 0.95f * fit.size + fonts.ascent(0, fit.size),
                       fit.lines[i], s);
    }
    canvas.draw_text(x + 18, top + 82 + fonts.ascent(4, 9.5f), "UNREADABLE", style(9.5f, 0, ink, 4, false));
    return;
  }

  // draw_grid fills screen.covers before drawing cells. Without an entry, a placeholder of the
  // same 52 × 90 is drawn, 12 % of the way from the label colour toward the ink, with only its
  // left corners rounded.
  if (const auto cover = screen.covers.find(game.path); cover != screen.covers.end()) {
    canvas.blit_rgb(cover->second.pixels, kCoverW, kCoverH, static_cast<i32>(x + 12),
                    static_cast<i32>(top + 9));
  } else {
    canvas.fill_round_rect(x + 12, top + 9, 52, 90, {3, 0, 0, 3}, rgb(mix(background, ink, 0.12f)));
  }
  const std::vector<float> sizes = title_sizes(fonts, game.title, ink);
  // Starts at the largest size whose words each fit on one line, wrapping into at most three lines
  // of width 77.
  const text::Fitted fit =
      text::fit_wrapped(fonts, style(sizes.front(), 0.3f, ink, 0, true), game.title, 77, 3, sizes);
  const text::TextStyle title = style(fit.size, 0.3f, ink, 0, true);
  for (size_t i = 0; i < fit.lines.size(); ++i) {
    canvas.draw_text(x + 70, top + 14 + static_cast<float>(i) * 0.9f * fit.size + fonts.ascent(0, fit.size),
                     fit.lines[i], title);
  }
  // y1 is 3 px below the last title line. The subtitle is drawn only if its 10 px end above top +
  // 83, so it cannot collide with the code line at top + 85.
  const float y1 = top + 14 + static_cast<float>(fit.lines.size()) * 0.9f * fit.size + 3;
  if (!game.subtitle.empty() && y1 + 10 < top + 83) {
    const text::TextStyle s = style(8.5f, 0, ink, 2, false);
    canvas.draw_text(x + 70, y1 + fonts.ascent(2, 8.5f), text::ellipsize_end(fonts, s, game.subtitle, 77), s);
  }
  const text::TextStyle bottom = style(8.4f, 0, ink, 4, false);
  canvas.draw_text(x + 70, top + 85 + fonts.ascent(4, 8.4f),
                   text::ellipsize_end(fonts, bottom, "PSP \u00b7 " + game.code, 77), bottom);
}

}  // namespace

void draw_case(canvas::Canvas& canvas, float x, float y, float w, float h) {
  // A silver body with a light line along the top edge and a darker 9 px spine on the left.
  canvas.fill_round_rect(x, y, w, h, {3, 3, 3, 3}, rgb(0xA9A9B3));
  canvas.fill_rect(x + 4, y, w - 8, 1.5f, rgb(0xCFCFD6));
  canvas.fill_rect(x, y + 3, 9, h - 6, rgb(0x8B8B95));
  // Two hinge tabs, centred at a quarter and three quarters of the height, each 12 px tall with a
  // 2 px light stripe through its middle.
  for (const float c : {y + 0.25f * h, y + 0.75f * h}) {
    canvas.fill_rect(x + 2, c - 6, 5, 12, rgb(0x9C9CA6));
    canvas.fill_rect(x + 2, c - 1, 5, 2, rgb(0xB4B4BD));
  }
}

void draw_grid(LibraryScreen& screen, canvas::Canvas& canvas, const Library& library,
               const VisibleEntries& visible, const Layout& l, std::optional<size_t> selected) {
  text::Fonts& fonts = canvas.fonts();
  // The tray is the panel less 12 px on each side, clamped at zero for tiny layouts.
  const float iw = std::max(l.list_width - 24, 0.0f);
  const float ih = std::max(l.viewport_height - 24, 0.0f);
  const Tray tray{kTrayX + iw, kTrayY + ih};
  const float s = screen.scroll;

  // Panel background, remade only for a new panel size.
  const std::array<u32, 2> size{static_cast<u32>(std::lround(l.list_width)),
                                static_cast<u32>(std::lround(l.viewport_height))};
  // The panel pixmap is rebuilt only when the rounded panel size changes, so sub-pixel layout
  // changes reuse it. The rounded size also goes through make_case_pixmap's minimum check.
  if (!screen.case_pixmap || screen.case_size != size) {
    screen.case_pixmap = make_case_pixmap(size[0], size[1]);
    screen.case_size = size;
  }
  const canvas::Canvas& pixmap = *screen.case_pixmap;
  canvas.draw_image({pixmap.pixmap(), pixmap.width(), pixmap.height()}, 14, 56);

  const bool has_games = !library.games.empty();
  // Cell n sits in column n % columns and row n / columns. Rows are 154 px apart, starting at 135
  // minus the scroll. With 3 columns, cell 4 is in column 1 at y = 289 − s.
  const auto cell_x = [&](u64 n) { return l.grid_x + static_cast<float>(n % l.columns) * l.pitch; };
  const auto cell_y = [&](u64 n) { return static_cast<float>(n / l.columns) * 154 + 135 - s; };
  // A cell counts as shown when its span from y − 8 to y + 116 reaches into the tray vertically.
  const auto shown = [&](u64 n) {
    const float y = cell_y(n);
    return y + 116 >= kTrayY && y - 8 <= tray.bottom;
  };
  // The game of a cell, when it holds one.
  const auto game_of = [&](u64 n) -> const ScanResult* {
    // Cell 0 is the console slot; cell n ≥ 1 holds visible.list[n − 1]. Returns null for an empty
    // console slot and for cells past the list.
    if (n == 0) return visible.console ? &library.games[*visible.console] : nullptr;
    return n - 1 < visible.list.size() ? &library.games[visible.list[n - 1]] : nullptr;
  };

  // Covers first, for the cells that show.
  for (u64 n = 0; n < l.cells; ++n) {
    if (!shown(n)) continue;
    const ScanResult* game = game_of(n);
    if (!game) continue;
    const RgbImage* art = tovrane::library::lookup(library, game->path);
    if (!art) continue;
    const auto entry = screen.covers.find(game->path);
    if (entry != screen.covers.end() && entry->second.stamp == art->id) continue;
    screen.covers.insert_or_assign(game->path,
                                   CoverEntry{0, art->id, capture::scale_cover(*art, kCoverW, kCoverH)});
  }

  // Rounds the tray size up so that a partly covered last pixel is still drawn.
  canvas.set_clip(canvas::ClipRect{static_cast<i32>(kTrayX), static_cast<i32>(kTrayY),
                                   static_cast<i32>(std::ceil(iw)), static_cast<i32>(std::ceil(ih))});
  std::vector<CardHit> hits;
  const text::TextStyle caption = style(10.5f, 1.8f, 0x9C958A, 2, true);
  for (u64 n = 0; n < l.cells; ++n) {
    if (!shown(n)) continue;
    const float x = cell_x(n);
    const float y = cell_y(n);
    const ScanResult* game = game_of(n);
    // The console slot is a dashed frame, red when selection is 0. Its second line is the console
    // game's code, the product name when the library has no games at all, or nothing.
    if (n == 0) {
      canvas.fill_rect(x + 7, y - 7, 142, 112, rgb(0x161514));
      canvas.dashed_rect(x + 7, y - 7, 142, 112, rgb(selected == 0u ? 0xC8322A : 0x4A4640));
      canvas.draw_text_centered(x + 78, y + 35, "IN THE CONSOLE", caption);
      std::string second;
      if (game) {
        second = game->code;
      } else if (!has_games) {
        second = kProduct;
      }
      const text::TextStyle s = style(10.5f, 0, 0x6B665C, 4, false);
      if (!second.empty()) {
        canvas.draw_text(x + 78 - fonts.measure(s, second) / 2, y + 53 + fonts.ascent(4, 10.5f), second, s);
      }
    } else if (game) {
      draw_game_cell(screen, canvas, *game, x, y, selected == n);
    } else if (!has_games) {
      canvas.dashed_rect(x + 7, y - 7, 142, 112, rgb(0x4A4640));
      if (n == 1) {
        canvas.draw_text(x + 78 - fonts.measure(caption, "EMPTY") / 2, y + 25 + fonts.ascent(2, 10.5f),
                         "EMPTY", caption);
        std::string hint;
        // The hint asks for a folder first, reports a scan in progress next, and otherwise names
        // the first folder.
        if (library.folders.empty()) {
          hint = "ADD A FOLDER IN SETTINGS";
        } else if (library.scanning) {
          hint = "LOOKING FOR GAMES\u2026";
        } else {
          hint = "PUT .ISO FILES IN " + display_name(library.folders.front(), library.folders.size());
        }
        // At most two lines of width 118, each centred on x + 78, the middle of the 156 px card.
        const std::vector<std::string> lines = text::wrap(fonts, caption, hint, 118, 2);
        for (size_t i = 0; i < lines.size(); ++i) {
          canvas.draw_text(x + 78 - fonts.measure(caption, lines[i]) / 2,
                           y + 45 + 15 * static_cast<float>(i) + fonts.ascent(2, 10.5f), lines[i], caption);
        }
      }
    }
    // Each drawn cell holding a game, the console slot included, records its visible area. A card
    // wholly outside the tray records none.
    if (game) {
      if (const std::optional<tovrane::Rect> hit = card_hit(x, y, tray))
        hits.push_back({*hit, game->path, 0});
    }
  }
  canvas.set_clip(std::nullopt);
  // Replaces the previous frame's hits, so input always matches the frame on screen.
  screen.card_hits = std::move(hits);

  if (l.max_scroll > 0) {
    const float track = ih - 16;
    // Thumb length is ih × track / (ih + max_scroll), at least 24. With ih = 400 and max_scroll =
    // 400, the track is 384 and the thumb 192. At full scroll the thumb's top is 102 + 192 = 294
    // and its end is 486, which is 102 + 384.
    const float thumb = std::max(ih * track / (ih + l.max_scroll), 24.0f);
    canvas.fill_round_rect(tray.right - 7, 102 + s / l.max_scroll * (track - thumb), 3, thumb,
                           {1.5f, 1.5f, 1.5f, 1.5f}, rgb(0x4D4D4F));
  }
}

}  // namespace tovrane::screens::library
