// The settings screen: its rows and choices, clicks on what a drawing recorded, the controller's capture
// and path edit, applying changed settings, and the pages as pictures.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <sstream>

#include "base/error.h"
#include "frontend/app.h"
#include "frontend/screens/settings.h"
#include "frontend/sdl/audio_sdl.h"
#include "frontend/settings_update.h"
#include "frontend/tests/png_read.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
namespace rows = screens::settings;
using input::BindingTarget;
using input::KeyCode;
namespace button = input::button;

// A library system with no extensions and no identities. Asking it for a title picture throws, so
// any test that reached a capture would fail loudly.
class NoGames final : public System {
 public:
  std::vector<std::string> extensions() override { return {}; }
  Identity probe(const fs::path&) override { return {}; }
  Identity identify(const fs::path&) override { return {}; }
  std::optional<RgbImage> latest_state_picture(const fs::path&) override { return std::nullopt; }
  RgbImage capture_title_picture(const fs::path&, const fs::path&) override { throw Error("none"); }
};

// Used both to open the library and as the App's make_system, so a reopened library also knows no
// games.
std::shared_ptr<System> no_games() {
  return std::make_shared<NoGames>();
}

// A fixed start time for every update and drawing. Flash lifetimes are measured from it: at 249 ms
// a flash still shows, and at 250 ms it is gone.
const Instant kT0 = Instant{} + std::chrono::hours(1);
constexpr auto ms = [](int n) { return std::chrono::milliseconds(n); };

// The app as the settings screen sees it; the fields left out keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
App make_app() {
  // Only the fields the settings screen reads are set. The bindings and hotkeys start from their
  // defaults, so key A belongs to SQUARE and key X to CROSS.
  return App{.library = Library::open({}, std::nullopt, no_games()),
             .ms_dir = "/home/ana/.local/share/tovrane/ms0",
             .key_bindings = input::KeyBindings::defaults(PSP_BUTTONS),
             .pad_bindings = input::PadBindings::defaults(PSP_BUTTONS),
             .hotkeys = Settings::resolve_keymap(Settings::default_hotkeys()),
             .make_system = no_games};
}
#pragma GCC diagnostic pop

// The context refers to the App's own settings and bindings. A change made through the App after
// this call shows through the context, and the App must outlive it.
SettingsContext context_of(App& app) {
  return {app.settings, app.key_bindings, app.pad_bindings, app.hotkeys, app.audio_devices, app.ms_dir};
}

// Drawing records the panels, tabs and hit areas that click and centre_of read, so a test draws
// before it clicks.
void draw(App& app, Instant now = kT0) {
  SettingsContext c = context_of(app);
  rows::draw(app.settings_screen, app.canvas, c, now);
}

FrameInput keys(std::vector<KeyCode> pressed) {
  FrameInput in;
  in.keys_pressed = std::move(pressed);
  return in;
}

// Navigation actions travel as their u8 values, in the order given.
FrameInput nav(std::vector<NavAction> actions) {
  FrameInput in;
  for (NavAction a : actions) in.nav.push_back(static_cast<u8>(a));
  return in;
}

FrameInput click_at(float x, float y) {
  FrameInput in;
  in.mouse = {x, y};
  in.clicked = true;
  return in;
}

// The centre of the first recorded hit of that row (and choice), which a test then clicks.
std::array<float, 2> centre_of(const SettingsScreen& s, RowKind kind, SettingsHit::Action action,
                               size_t value = 0) {
  // Matches on row kind, hit action and choice value. The default value of 0 fits hits that carry
  // no choice.
  for (const SettingsHit& h : s.hits) {
    if (h.row.kind == kind && h.action == action && h.value == value) {
      return {h.rect[0] + h.rect[2] / 2, h.rect[1] + h.rect[3] / 2};
    }
  }
  ADD_FAILURE() << "no hit area";
  return {0, 0};
}

// ---- Rows and choices ----

TEST(SettingsRows, PagesHoldTheirRowsInCursorOrder) {
  // Page 0 has 37 rows. Rows 0 to 23 are key and pad pairs for the buttons, key first. Row 24 is
  // the fast-forward key, and rows 25 to 33 are the emulator keys, in the action order checked
  // below rather than numeric order. Row 34 is Picture and row 36 is Volume.
  const std::vector<SettingsRow> page0 = rows::page_rows(0, {});
  ASSERT_EQ(page0.size(), 37u);
  EXPECT_TRUE(page0[0].same(SettingsRow::binding({BindingTarget::kKey, 0, button::L})));
  EXPECT_TRUE(page0[1].same(SettingsRow::binding({BindingTarget::kPad, 0, button::L})));
  EXPECT_TRUE(page0[23].same(SettingsRow::binding({BindingTarget::kPad, 0, button::SELECT})));
  EXPECT_TRUE(page0[24].same(SettingsRow::binding({BindingTarget::kFastForwardKey, 0, 0})));
  std::vector<u8> actions;
  for (size_t i = 25; i < 34; ++i) actions.push_back(page0[i].target.action);
  EXPECT_EQ(actions, (std::vector<u8>{0, 1, 3, 6, 8, 4, 5, 7, 9}));
  EXPECT_EQ(page0[34].kind, RowKind::Picture);
  EXPECT_EQ(page0[36].kind, RowKind::Volume);

  auto kinds = [](const std::vector<SettingsRow>& rs) {
    std::vector<RowKind> out;
    for (const SettingsRow& r : rs) out.push_back(r.kind);
    return out;
  };
  EXPECT_EQ(kinds(rows::page_rows(1, {})),
            (std::vector<RowKind>{RowKind::AddFolder, RowKind::AudioDevice, RowKind::Audio, RowKind::Pacing,
                                  RowKind::FfLimit}));
  // Each library folder adds a row before AddFolder. Rows for different folder indices are not the
  // same row, even though both are folder rows.
  const std::vector<SettingsRow> two = rows::page_rows(1, {"/a", "/b"});
  ASSERT_EQ(two.size(), 7u);
  EXPECT_TRUE(two[0].same(SettingsRow::library_folder(0)));
  EXPECT_TRUE(two[1].same(SettingsRow::library_folder(1)));
  EXPECT_FALSE(two[0].same(two[1]));
  // Page 7 is past the last page drawn, which is page 2, yet it still yields rows.
  EXPECT_EQ(kinds(rows::page_rows(7, {})),
            (std::vector<RowKind>{RowKind::OpenFolder, RowKind::Rewind, RowKind::Resume}));
}

TEST(SettingsRows, ChoicesLabelsAndCurrent) {
  App app = make_app();
  Settings& s = app.settings;
  s.picture = PictureSize::scale(3);
  s.ff_limit = FfLimit::Unlimited;
  s.audio = SoundMode::Muted;
  s.pacing = Pacing::WallClock;
  s.rewind_seconds = 10;
  s.resume = ResumePolicy::Always;
  s.screen = ScreenFit::Fill;
  SettingsContext c = context_of(app);
  struct Case {
    RowKind kind;
    std::vector<std::string> labels;
    std::optional<size_t> current;
  };
  // scale(3) is choice 2 because the list starts at 1×. With no audio devices known, only
  // "Default" is listed. Volume and AddFolder offer no choices, so they have no labels and no
  // current choice.
  const Case cases[]{
      {RowKind::Picture, {"1×", "2×", "3×", "4×", "5×", "6×", "Largest that fits"}, 2},
      {RowKind::Screen, {"Integer", "Fill"}, 1},
      {RowKind::FfLimit, {"2×", "4×", "No limit"}, 2},
      {RowKind::AudioDevice, {"Default"}, 0},
      {RowKind::Audio, {"On", "Muted", "Off"}, 1},
      {RowKind::Pacing, {"Audio-clocked", "Wall clock"}, 1},
      {RowKind::Rewind, {"Off", "5 s", "10 s"}, 2},
      {RowKind::Resume, {"Ask", "Always", "Off"}, 1},
      {RowKind::Volume, {}, std::nullopt},
      {RowKind::AddFolder, {}, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    EXPECT_EQ(rows::value_label(k.kind, c), k.labels);
    EXPECT_EQ(rows::current_choice(k.kind, c), k.current);
  }
  // Volume is stepped through its own path, not step_choice, which reports no change for it.
  EXPECT_FALSE(rows::step_choice(RowKind::Volume, 1, false, c));
}

TEST(SettingsRows, PictureBeyondTheChoicesStepsToEitherEnd) {
  App app = make_app();
  SettingsContext c = context_of(app);
  // Scale 8 is not among the choices, so there is no current choice.
  app.settings.picture = PictureSize::scale(8);
  EXPECT_EQ(rows::current_choice(RowKind::Picture, c), std::nullopt);
  // From outside the list, stepping down lands on the last choice and stepping up on the first.
  EXPECT_TRUE(rows::step_choice(RowKind::Picture, -1, false, c));
  EXPECT_EQ(app.settings.picture, PictureSize::largest());
  app.settings.picture = PictureSize::scale(8);
  EXPECT_TRUE(rows::step_choice(RowKind::Picture, 1, false, c));
  EXPECT_EQ(app.settings.picture, PictureSize::scale(1));
  app.settings.picture = PictureSize::scale(8);
  // Activating steps up with wrap, so from scale 8 it also lands on 1×.
  EXPECT_EQ(rows::activate_row(app.settings_screen, SettingsRow::of(RowKind::Picture), c).kind,
            SettingsOutcome::Changed);
  EXPECT_EQ(app.settings.picture, PictureSize::scale(1));
  // Past the ends without wrap: nothing changes.
  app.settings.picture = PictureSize::largest();
  // Stepping past the last choice without wrap leaves the setting alone and reports false.
  EXPECT_FALSE(rows::step_choice(RowKind::Picture, 1, false, c));
}

TEST(SettingsRows, ActivatingCyclesAndStepsStopAtTheEnds) {
  App app = make_app();
  SettingsContext c = context_of(app);
  SettingsScreen& screen = app.settings_screen;
  std::vector<ResumePolicy::Value> seen;
  // Activation wraps from the last choice back to the first: Ask, Always, Off, then Ask again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows::activate_row(screen, SettingsRow::of(RowKind::Resume), c).kind, SettingsOutcome::Changed);
    seen.push_back(app.settings.resume);
  }
  EXPECT_EQ(seen,
            (std::vector<ResumePolicy::Value>{ResumePolicy::Always, ResumePolicy::Off, ResumePolicy::Ask}));
  app.settings.resume = ResumePolicy::Off;
  EXPECT_FALSE(rows::step_choice(RowKind::Resume, 1, false, c));
  EXPECT_EQ(app.settings.resume, ResumePolicy::Off);

  // Seven seconds is not a choice. Activating from there goes to the first choice, Off, which is 0
  // seconds.
  app.settings.rewind_seconds = 7;
  EXPECT_EQ(rows::current_choice(RowKind::Rewind, c), std::nullopt);
  rows::activate_row(screen, SettingsRow::of(RowKind::Rewind), c);
  EXPECT_EQ(app.settings.rewind_seconds, 0u);
}

TEST(SettingsRows, AudioDeviceNotFoundIsShownButCannotBeChosen) {
  App app = make_app();
  app.audio_devices = {"Speakers"};
  app.settings.audio_device = "USB Headset";
  SettingsContext c = context_of(app);
  // A saved device that is not present is listed last with "(not found)" and shown as the current
  // choice. Choosing it again is refused, so the setting keeps its name until another device is
  // picked.
  EXPECT_EQ(rows::value_label(RowKind::AudioDevice, c),
            (std::vector<std::string>{"Default", "Speakers", "USB Headset (not found)"}));
  EXPECT_EQ(rows::current_choice(RowKind::AudioDevice, c), 2u);
  EXPECT_FALSE(rows::set_choice(RowKind::AudioDevice, 2, c));
  EXPECT_EQ(app.settings.audio_device, "USB Headset");
  EXPECT_TRUE(rows::set_choice(RowKind::AudioDevice, 1, c));
  EXPECT_EQ(app.settings.audio_device, "Speakers");
  EXPECT_EQ(rows::current_choice(RowKind::AudioDevice, c), 1u);
  // Choosing Default stores no device at all rather than a name.
  EXPECT_TRUE(rows::set_choice(RowKind::AudioDevice, 0, c));
  EXPECT_EQ(app.settings.audio_device, std::nullopt);
}

TEST(SettingsRows, CommittingATypedPath) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  std::vector<fs::path>& folders = app.settings.library_folders;
  folders = {"/games/old"};
  screen.page = 1;
  SettingsContext c = context_of(app);
  // Activating AddFolder opens the path edit. The lambda then replaces whatever text it started
  // with.
  auto type = [&](std::string text) {
    rows::activate_row(screen, SettingsRow::of(RowKind::AddFolder), c);
    *screen.path_edit = std::move(text);
    return rows::commit_path_edit(screen, folders);
  };
  // Surrounding spaces and one pair of quotes are removed before the path is added.
  EXPECT_TRUE(type("  \"/home/ana/PSP games\" "));
  EXPECT_FALSE(screen.path_edit);
  EXPECT_EQ(folders, (std::vector<fs::path>{"/games/old", "/home/ana/PSP games"}));
  // After a successful add the cursor goes to AddFolder. One folder plus the new one puts that row
  // at index 2.
  EXPECT_EQ(screen.cursor[1], 2u);  // the AddFolder row, after the two folders
  screen.cursor[1] = 4;
  // A trailing slash, quotes around an existing path, and blank or empty text all count as nothing
  // new. Each is refused and leaves the cursor where it was.
  EXPECT_FALSE(type("/home/ana/PSP games/"));
  EXPECT_FALSE(type("\"/home/ana/PSP games\""));
  EXPECT_FALSE(type("   "));
  EXPECT_FALSE(type(""));
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(screen.cursor[1], 4u);
  // Comparison is case-sensitive, so a path differing only in letter case is added.
  EXPECT_TRUE(type("/home/ana/psp games"));               // letter case counts
  EXPECT_FALSE(rows::commit_path_edit(screen, folders));  // no edit running
}

TEST(SettingsRows, RemovingFolders) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  app.settings.library_folders = {"/a", "/b", "/c"};
  screen.page = 1;
  // Index 5 names no folder, so nothing is removed.
  EXPECT_FALSE(rows::remove_library_folder(screen, 5, app.settings));
  EXPECT_EQ(app.settings.library_folders.size(), 3u);
  screen.cursor[1] = 7;  // the last row
  // Three folders make eight rows on page 1, with the cursor on the last, index 7. Removing one
  // leaves seven rows, so the cursor is pulled back to 6.
  EXPECT_TRUE(rows::remove_library_folder(screen, 2, app.settings));
  EXPECT_EQ(app.settings.library_folders, (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(screen.cursor[1], 6u);
}

// ---- What a drawing records ----

void write_png(const fs::path& path, const canvas::Canvas& canvas) {
  // The simplified libpng writer takes tightly packed RGB rows. A row stride of 0 lets it work the
  // stride out from the width.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = canvas.width();
  image.height = canvas.height();
  image.format = PNG_FORMAT_RGB;
  const std::vector<u8> rgb = test::drop_alpha({canvas.pixmap().begin(), canvas.pixmap().end()});
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) << image.message;
}

TEST(SettingsScreenDrawing, PageGeometry) {
  struct Case {
    u32 w, h;
    float pw, ph;
  };
  // Each case is a canvas size and the page size expected. Down to a height of 758 the page is h −
  // 198, so 800 gives 602 and 758 gives 560. At 757 the page is 623. Neither side goes below 200,
  // which the 300 high and 400 wide canvases reach.
  const Case cases[]{{1280, 800, 570, 602},
                     {1280, 758, 570, 560},
                     {1280, 757, 570, 623},
                     {1280, 300, 570, 200},
                     {400, 800, 200, 602}};
  for (const Case& k : cases) {
    EXPECT_EQ(rows::page_size(k.w, k.h), (std::array<float, 2>{k.pw, k.ph})) << k.w << "x" << k.h;
  }
  App app = make_app();
  draw(app);
  // The default canvas gives the 1280 × 800 case: two 570-wide panels with 60 px outside each and
  // 20 px between them (60 + 570 + 20 = 650).
  EXPECT_EQ(app.settings_screen.panels[0], (SettingsRect{60, 74, 570, 602}));
  EXPECT_EQ(app.settings_screen.panels[1], (SettingsRect{650, 74, 570, 602}));
}

TEST(SettingsScreenDrawing, VolumeClicksAlongTheTrack) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  draw(app);
  const auto hit = std::find_if(screen.hits.begin(), screen.hits.end(),
                                [](const SettingsHit& h) { return h.action == SettingsHit::Volume; });
  ASSERT_NE(hit, screen.hits.end());
  const SettingsRect r = hit->rect;
  SettingsContext c = context_of(app);
  struct Case {
    float at;
    u8 volume;
  };
  // The volume is the click's fraction of the track times 10, rounded to the nearest step: 0.04
  // gives 0, 0.06 gives 1 and 0.96 gives 10. Starting each click from 3 makes every one a change.
  for (const Case& k : {Case{0.04f, 0}, Case{0.06f, 1}, Case{0.5f, 5}, Case{0.96f, 10}, Case{0.999f, 10}}) {
    app.settings.volume = 3;
    EXPECT_EQ(rows::click(screen, r[0] + k.at * r[2], r[1] + 5, c).kind, SettingsOutcome::Changed);
    EXPECT_EQ(app.settings.volume, k.volume) << k.at;
  }
  // The volume is already 10, so a click that also means 10 changes nothing.
  EXPECT_EQ(rows::click(screen, r[0] + 0.97f * r[2], r[1] + 5, c).kind, SettingsOutcome::Nothing);
  // Clicking the track also moves the cursor onto the Volume row.
  EXPECT_EQ(rows::selected_row(screen, {})->kind, RowKind::Volume);
}

TEST(SettingsScreenDrawing, ChoiceHitsSetTheirChoiceAndTabsTurnThePage) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  SettingsContext c = context_of(app);
  draw(app);
  // Choice 1 of the Screen row is Fill.
  const auto fill = centre_of(screen, RowKind::Screen, SettingsHit::SetChoice, 1);
  EXPECT_EQ(rows::click(screen, fill[0], fill[1], c).kind, SettingsOutcome::Changed);
  EXPECT_EQ(app.settings.screen, ScreenFit::Fill);
  // A click outside every area and page does nothing.
  EXPECT_EQ(rows::click(screen, 5, 700, c).kind, SettingsOutcome::Nothing);

  screen.capture = {BindingTarget::kKey, 0, button::CROSS};
  screen.scroll = {40, 10};
  const SettingsRect tab = screen.tabs[2];
  // Tabs sit above the panels, which start at y 74, so y 20 is on the tab. Turning the page ends
  // the capture, resets both scroll offsets and clears the hits until the next drawing, and the
  // click itself still reports Nothing.
  EXPECT_EQ(rows::click(screen, tab[0] + 3, 20, c).kind, SettingsOutcome::Nothing);
  EXPECT_EQ(screen.page, 2u);
  EXPECT_FALSE(screen.capturing());
  EXPECT_EQ(screen.scroll, (std::array<float, 2>{0, 0}));
  EXPECT_TRUE(screen.hits.empty());
}

TEST(SettingsScreenDrawing, TheCursorScrollsItsRowIntoView) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  // A 400-high canvas makes the page shorter than page 0's rows, so the lower rows need scrolling.
  app.canvas.resize(1280, 400);
  const float ph = rows::page_size(1280, 400)[1];
  screen.cursor[0] = 33;  // the last emulator key, low on the left half
  screen.cursor_moved = true;
  draw(app);
  // The first drawing after the cursor moved scrolls the page.
  EXPECT_GT(screen.scroll[0], 0);
  draw(app);
  ASSERT_TRUE(screen.scroll_target);
  const SettingsRect r = screen.scroll_target->second;
  EXPECT_EQ(screen.scroll_target->first, 0);
  // The cursor row's bottom ends 40 px above the panel's bottom, 74 + ph − 40. Each drawing clears
  // cursor_moved.
  EXPECT_NEAR(r[1] + r[3], 74 + ph - 40, 0.01);
  EXPECT_FALSE(screen.cursor_moved);

  screen.cursor[0] = 2;  // R, near the top
  screen.cursor_moved = true;
  draw(app);
  draw(app);
  // A row near the top is placed 8 px below the panel's top at 74.
  EXPECT_NEAR(screen.scroll_target->second[1], 82, 0.01);
  // Shrinking content: the offset is clamped again.
  app.canvas.resize(1280, 1400);
  // On a 1400-high canvas everything fits, so the old offset is clamped to 0.
  draw(app);
  EXPECT_EQ(screen.scroll[0], 0);
}

TEST(SettingsScreenDrawing, ANarrowPageStacksTheKeycaps) {
  App app = make_app();
  SettingsScreen& screen = app.settings_screen;
  auto hit_of = [&](BindingTarget t) {
    for (const SettingsHit& h : screen.hits) {
      if (h.row.kind == RowKind::Binding && h.row.target.same_slot(t)) return h.rect;
    }
    ADD_FAILURE() << "no keycap";
    return SettingsRect{};
  };
  // Counts the distinct top edges of the d-pad keycaps, for both key and pad. The count is 2 when
  // each pad cap sits beside its key, and 4 once the pad caps drop below their keys.
  auto dpad_rows = [&] {
    std::set<float> ys;
    for (u16 b : {button::UP, button::DOWN, button::LEFT, button::RIGHT}) {
      ys.insert(hit_of({BindingTarget::kKey, 0, b})[1]);
      ys.insert(hit_of({BindingTarget::kPad, 0, b})[1]);
    }
    return ys.size();
  };
  draw(app);
  const SettingsRect wide_key = hit_of({BindingTarget::kKey, 0, button::CROSS});
  const SettingsRect wide_pad = hit_of({BindingTarget::kPad, 0, button::CROSS});
  EXPECT_EQ(wide_key[1], wide_pad[1]);
  // On a wide page the pad cap follows the key cap on the same line, 4 px after it.
  EXPECT_EQ(wide_pad[0], wide_key[0] + wide_key[2] + 4);
  EXPECT_EQ(dpad_rows(), 2u);

  app.canvas.resize(900, 800);
  draw(app);
  if (const char* d = std::getenv("TOVRANE_PICTURES"); d && *d)
    write_png(fs::path(d) / "narrow.png", app.canvas);
  const SettingsRect key = hit_of({BindingTarget::kKey, 0, button::CROSS});
  const SettingsRect pad = hit_of({BindingTarget::kPad, 0, button::CROSS});
  EXPECT_EQ(key[0], pad[0]);
  // On a 900-wide page the pad cap is stacked 26 px under its key, and the next button's caps
  // start at least 50 px lower.
  EXPECT_EQ(pad[1], key[1] + 26);
  EXPECT_GE(hit_of({BindingTarget::kKey, 0, button::SQUARE})[1], key[1] + 50);
  EXPECT_EQ(dpad_rows(), 4u);
}

// ---- The controller ----

TEST(SettingsController, KeyCaptureSwapsAndFlashesBoth) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  screen.capture = {BindingTarget::kKey, 0, button::CROSS};
  // A is SQUARE's key, so the two buttons swap: CROSS takes A and SQUARE takes CROSS's old X. Both
  // the bindings and the key names in the settings change. The second flash marks the button that
  // lost its key.
  app::update_settings_screen(app, keys({KeyCode::A}), kT0);  // A is SQUARE's
  EXPECT_FALSE(screen.capturing());
  EXPECT_EQ(app.key_bindings.key_for(button::CROSS), KeyCode::A);
  EXPECT_EQ(app.key_bindings.key_for(button::SQUARE), KeyCode::X);
  EXPECT_EQ(app.settings.keymap.at("CROSS"), "A");
  EXPECT_EQ(app.settings.keymap.at("SQUARE"), "X");
  EXPECT_TRUE(app.settings_changed);
  ASSERT_EQ(screen.flashes.size(), 2u);
  EXPECT_TRUE(screen.flashes[1].target.same_slot({BindingTarget::kKey, 0, button::SQUARE}));

  // The flash shows in a drawing within the quarter second and is gone after it.
  auto flash_pixels = [&](Instant now) {
    draw(app, now);
    // The canvas holds RGBA bytes, so the count packs each pixel's R, G and B into the form
    // Rgb::value uses and compares it with the flash colour.
    const u32 flash = canvas::Rgb{0xE0, 0x9A, 0x90}.value();
    size_t n = 0;
    const auto px = app.canvas.pixmap();
    for (size_t i = 0; i + 3 < px.size(); i += 4)
      n += (u32{px[i]} | px[i + 1] << 8 | px[i + 2] << 16) == flash;
    return n;
  };
  EXPECT_GT(flash_pixels(kT0 + ms(249)), 200u);
  EXPECT_EQ(flash_pixels(kT0 + ms(250)), 0u);
  // Updates drop a flash once it is 250 ms old, the same moment it stops being drawn.
  app::update_settings_screen(app, FrameInput{}, kT0 + ms(249));
  EXPECT_EQ(screen.flashes.size(), 2u);
  app::update_settings_screen(app, FrameInput{}, kT0 + ms(250));
  EXPECT_TRUE(screen.flashes.empty());

  // The key it already has: no change.
  app.settings_changed = false;
  screen.capture = {BindingTarget::kKey, 0, button::CROSS};
  // CROSS already has A, so capturing A ends the capture without counting as a change.
  app::update_settings_screen(app, keys({KeyCode::A}), kT0);
  EXPECT_FALSE(app.settings_changed);
  EXPECT_FALSE(screen.capturing());
}

TEST(SettingsController, PadCaptureWaitsForAPadButtonAndEscCancels) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  screen.capture = {BindingTarget::kPad, 0, button::CROSS};
  // A pad capture ignores keyboard keys other than Esc and keeps waiting.
  app::update_settings_screen(app, keys({KeyCode::B}), kT0);
  EXPECT_TRUE(screen.capturing());
  app::update_settings_screen(app, keys({KeyCode::Escape}), kT0);
  EXPECT_FALSE(screen.capturing());
  EXPECT_EQ(app.screen.kind, Screen::Settings);  // Esc ended the capture, not the screen
  EXPECT_FALSE(app.settings_changed);

  screen.capture = {BindingTarget::kPad, 0, button::CROSS};
  FrameInput pad;
  // Pad button 5 is SQUARE's, so SQUARE takes CROSS's old pad button, 1. The pad name stored for
  // CROSS is "West".
  pad.pad_pressed = {5};  // West, SQUARE's
  app::update_settings_screen(app, pad, kT0);
  EXPECT_EQ(app.pad_bindings.pad_button_for(button::CROSS), 5);
  EXPECT_EQ(app.pad_bindings.pad_button_for(button::SQUARE), 1);
  EXPECT_EQ(app.settings.gamepad.at("CROSS"), "West");
  EXPECT_EQ(screen.flashes.size(), 2u);
  EXPECT_TRUE(app.settings_changed);
}

TEST(SettingsController, EmulatorKeysSwapWithFastForward) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  screen.capture = {BindingTarget::kEmulatorKey, 3, 0};  // screenshot, F12
  // Tab is the default fast-forward key, so the two swap: fast forward takes F12 and screenshot
  // takes Tab. The second flash marks the fast-forward row.
  app::update_settings_screen(app, keys({KeyCode::Tab}), kT0);
  EXPECT_EQ(app.hotkeys.fast_forward, KeyCode::F12);
  EXPECT_EQ(app.settings.hotkeys.keys.at("screenshot"), "Tab");
  EXPECT_EQ(app.settings.hotkeys.fast_forward, "F12");
  ASSERT_EQ(screen.flashes.size(), 2u);
  EXPECT_EQ(screen.flashes[1].target.side, BindingTarget::kFastForwardKey);

  // Pause: its second key moves, Esc stays.
  screen.capture = {BindingTarget::kEmulatorKey, 0, 0};
  // Pause holds two pairs. The capture replaces the second pair's key, and the Esc pair is left
  // alone.
  app::update_settings_screen(app, keys({KeyCode::P}), kT0);
  EXPECT_EQ(app.hotkeys.pairs[0], (input::HotkeyPair{KeyCode::Escape, 0}));
  EXPECT_EQ(app.hotkeys.pairs[1], (input::HotkeyPair{KeyCode::P, 0}));

  // Fast forward onto reset's key: reset takes the old fast-forward key.
  screen.flashes.clear();
  screen.capture = {BindingTarget::kFastForwardKey, 0, 0};
  // F4 belonged to reset, emulator key 7, so reset takes F12, the fast-forward key before this
  // capture. The second flash marks reset's row.
  app::update_settings_screen(app, keys({KeyCode::F4}), kT0);
  EXPECT_EQ(app.hotkeys.fast_forward, KeyCode::F4);
  EXPECT_EQ(app.settings.hotkeys.keys.at("reset"), "F12");
  ASSERT_EQ(screen.flashes.size(), 2u);
  EXPECT_TRUE(screen.flashes[1].target.same_slot({BindingTarget::kEmulatorKey, 7, 0}));
}

TEST(SettingsController, TypedPathThenAClickElsewhereAddsItAndHandlesTheClick) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  rows::turn_page(screen, 1);
  // On page 1 with no folders the cursor starts on AddFolder, so Confirm opens the path edit.
  app::update_settings_screen(app, nav({NavAction::Confirm}), kT0);  // the cursor is on AddFolder
  ASSERT_TRUE(screen.path_edit);
  FrameInput typing;
  // The control character U+0001 is dropped and é is kept. A repeated Backspace then removes the
  // whole last character, x, leaving "/gé".
  typing.chars = {U'/', U'g', U'\x01', U'\u00e9', U'x'};
  app::update_settings_screen(app, typing, kT0);
  FrameInput back;
  back.keys_repeat = {KeyCode::Backspace};
  app::update_settings_screen(app, back, kT0);
  EXPECT_EQ(*screen.path_edit, "/g\u00e9");
  draw(app);
  const auto muted = centre_of(screen, RowKind::Audio, SettingsHit::SetChoice, 1);
  // A click outside the edit first commits the typed path, then acts on what it hit, here the
  // Muted choice.
  app::update_settings_screen(app, click_at(muted[0], muted[1]), kT0);
  EXPECT_EQ(app.settings.library_folders, (std::vector<fs::path>{"/g\u00e9"}));
  EXPECT_EQ(app.settings.audio, SoundMode::Muted);
  EXPECT_TRUE(app.settings_changed);
  EXPECT_FALSE(screen.path_edit);
}

TEST(SettingsController, EnterCommitsEscDropsAndChangesRewriteTheBindingNames) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  rows::turn_page(screen, 1);
  auto type = [&](std::string text, KeyCode key) {
    app::update_settings_screen(app, nav({NavAction::Confirm}), kT0);
    *screen.path_edit = std::move(text);
    app::update_settings_screen(app, keys({key}), kT0);
  };
  // Esc drops the edit without adding the folder. It stays on the settings screen and changes
  // nothing.
  type("/dropped", KeyCode::Escape);
  EXPECT_FALSE(screen.path_edit);
  EXPECT_TRUE(app.settings.library_folders.empty());
  EXPECT_EQ(app.screen.kind, Screen::Settings);
  EXPECT_FALSE(app.settings_changed);

  // A stale name in the settings is replaced by the bindings in force with any change.
  app.settings.keymap["CROSS"] = "Space";
  type("/kept", KeyCode::NumPadEnter);
  EXPECT_EQ(app.settings.library_folders, (std::vector<fs::path>{"/kept"}));
  EXPECT_TRUE(app.settings_changed);
  EXPECT_EQ(app.settings.keymap.at("CROSS"), "X");
}

TEST(SettingsController, NavigationStopsAtTheEnds) {
  App app = make_app();
  // Opened with true, the settings screen belongs to a game that no longer runs, so leaving goes
  // to the library.
  app.screen = Screen::settings(true);
  SettingsScreen& screen = app.settings_screen;
  // Up on the first row neither moves the cursor nor marks it as moved.
  app::update_settings_screen(app, nav({NavAction::Up}), kT0);
  EXPECT_EQ(screen.cursor[0], 0u);
  EXPECT_FALSE(screen.cursor_moved);
  screen.cursor[0] = 36;  // Volume
  app.settings.volume = 0;
  // Down on the last row of page 0 and Left at volume 0 both stop at the end and change nothing.
  app::update_settings_screen(app, nav({NavAction::Down, NavAction::Left}), kT0);
  EXPECT_EQ(screen.cursor[0], 36u);
  EXPECT_EQ(app.settings.volume, 0);
  EXPECT_FALSE(app.settings_changed);
  app::update_settings_screen(app, nav({NavAction::Right, NavAction::Right}), kT0);
  EXPECT_EQ(app.settings.volume, 2);
  EXPECT_TRUE(app.settings_changed);

  // Three page turns to the right from page 0 stop at page 2, the last page.
  app::update_settings_screen(app, nav({NavAction::R, NavAction::R, NavAction::R}), kT0);
  EXPECT_EQ(screen.page, 2u);
  // Opened from a game that no longer runs: leaving goes to the library.
  app::update_settings_screen(app, nav({NavAction::Back}), kT0);
  EXPECT_EQ(app.screen, Screen::library());
}

TEST(SettingsController, DelRemovesTheFolderUnderTheCursor) {
  App app = make_app();
  app.screen = Screen::settings(false);
  app.settings.library_folders = {"/a", "/b"};
  SettingsScreen& screen = app.settings_screen;
  rows::turn_page(screen, 1);
  // Cursor 1 is the second folder, "/b".
  screen.cursor[1] = 1;
  app::update_settings_screen(app, keys({KeyCode::Delete}), kT0);
  EXPECT_EQ(app.settings.library_folders, (std::vector<fs::path>{"/a"}));
  EXPECT_TRUE(app.settings_changed);
  // The Del keycap of a folder row, clicked.
  app.settings_changed = false;
  draw(app);
  // The remaining folder's Del keycap is the first RemoveFolder hit.
  const auto del = centre_of(screen, RowKind::LibraryFolder, SettingsHit::RemoveFolder);
  app::update_settings_screen(app, click_at(del[0], del[1]), kT0);
  EXPECT_TRUE(app.settings.library_folders.empty());
  EXPECT_TRUE(app.settings_changed);
}

TEST(SettingsController, AMovingMouseSelectsTheRowUnderIt) {
  App app = make_app();
  app.screen = Screen::settings(false);
  SettingsScreen& screen = app.settings_screen;
  draw(app);
  const auto volume = centre_of(screen, RowKind::Volume, SettingsHit::Volume);
  FrameInput over;
  over.mouse = volume;
  app::update_settings_screen(app, over, kT0);
  // A mouse that moves onto a row selects it.
  EXPECT_EQ(rows::selected_row(screen, {})->kind, RowKind::Volume);
  // The keyboard moves on; the mouse, standing still, does not pull the cursor back.
  over.nav = {static_cast<u8>(NavAction::Up)};
  // Up moves from Volume, row 36, to row 35, the Screen row. The next update has the mouse at the
  // same place, and a mouse that has not moved does not pull the cursor back.
  app::update_settings_screen(app, over, kT0);
  over.nav.clear();
  app::update_settings_screen(app, over, kT0);
  EXPECT_EQ(rows::selected_row(screen, {})->kind, RowKind::Screen);
}

// ---- Applying changed settings ----

TEST(ApplySettings, RewindCapacityAndTrimming) {
  EXPECT_EQ(app::rewind_capacity(10), 40u);
  EXPECT_EQ(app::rewind_capacity(5), 20u);
  EXPECT_EQ(app::rewind_capacity(0), 0u);
  // resize_rewind accepts any type with these members: capacity, records, base and clear().
  struct Ring {
    u64 capacity = 0;
    std::deque<int> records;
    std::optional<int> base;
    void clear() {
      records.clear();
      base.reset();
    }
  } ring;
  ring.base = -1;
  for (int i = 0; i < 40; ++i) ring.records.push_back(i);
  // Trimming keeps one fewer record than the capacity: 39 of 40, then 19 of 20.
  app::resize_rewind(ring, app::rewind_capacity(10));
  EXPECT_EQ(ring.records.size(), 39u);
  app::resize_rewind(ring, app::rewind_capacity(5));
  EXPECT_EQ(ring.capacity, 20u);
  EXPECT_EQ(ring.records.size(), 19u);
  // The 20 oldest of the records 1 to 39 went, so 21 is now the oldest.
  EXPECT_EQ(ring.records.front(), 21);  // the oldest went
  // A capacity of 0 clears the ring, dropping its base as well as its records.
  app::resize_rewind(ring, 0);
  EXPECT_TRUE(ring.records.empty());
  EXPECT_FALSE(ring.base);
}

TEST(ApplySettings, SoundFollowsModeAndVolume) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SdlAudioHost host;
  std::ostringstream err;
  Settings s;
  std::optional<AudioOutput> out;
  s.volume = 5;
  // apply_sound returns true when it opens a new output, as it does here from none.
  EXPECT_TRUE(app::apply_sound(s, out, host, err));
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ(out->ring->gain(), 0.25f);
  EXPECT_FLOAT_EQ(app::volume_gain(10), 1.0f);
  const SampleRing* first = out->ring.get();
  // The same settings keep the output; Muted keeps it and mutes it.
  s.audio = SoundMode::Muted;
  // A change to Muted keeps the same ring and only mutes it, so it reports false.
  EXPECT_FALSE(app::apply_sound(s, out, host, err));
  EXPECT_EQ(out->ring.get(), first);
  EXPECT_TRUE(out->muted);
  s.audio = SoundMode::Off;
  app::apply_sound(s, out, host, err);
  EXPECT_FALSE(out);
  s.audio = SoundMode::On;
  // Going from Off back to On opens an output again, and it starts unmuted.
  EXPECT_TRUE(app::apply_sound(s, out, host, err));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->muted);
  EXPECT_TRUE(err.str().empty()) << err.str();
}

TEST(ApplySettings, BindingsScaleAndTheLibrary) {
  // The process id in the folder name keeps runs that happen at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("tovrane-settings-apply-" + std::to_string(getpid()));
  fs::create_directories(dir / "cli");
  App app = make_app();
  app.settings_path = dir / "settings.toml";
  app.cli_game = dir / "cli" / "game.iso";
  // The library's folders are the settings folders followed by the command-line game's folder.
  app.library = Library::open(app::library_folders({}, app.cli_game), std::nullopt, no_games());
  // The marker shows whether apply_settings reopened the library: it stays unless the folder list
  // changed.
  app.library.recent = "/marker";  // survives unless the library is opened again

  app.settings.volume = 4;
  app.settings.picture = PictureSize::scale(3);
  app.settings.ff_limit = FfLimit::Unlimited;
  app.settings.keymap["CROSS"] = "Space";
  app.settings.hotkeys.keys["reset"] = "F9";
  std::ostringstream err;
  // Applying turns settings into live state. The picture scale becomes fixed_scale, No limit
  // becomes no fast-forward factor, the stored key names become bindings, reset's key becomes F9
  // on pair 8 with action 7, and the settings are written to settings_path.
  app::apply_settings(app, err);
  EXPECT_EQ(app.library.recent, fs::path("/marker"));
  EXPECT_EQ(app.fixed_scale, 3u);
  EXPECT_EQ(app.ff_factor, std::nullopt);
  EXPECT_EQ(app.key_bindings.key_for(button::CROSS), KeyCode::Space);
  EXPECT_EQ(app.hotkeys.pairs[8], (input::HotkeyPair{KeyCode::F9, 7}));
  EXPECT_EQ(Settings::load(*app.settings_path).volume, 4);

  app.settings.library_folders.push_back(dir / "games");
  // Adding a folder reopens the library, so the marker is gone and the new folder comes before the
  // command-line folder.
  app::apply_settings(app, err);
  EXPECT_EQ(app.library.recent, std::nullopt);
  EXPECT_EQ(app.library.folders, (std::vector<fs::path>{dir / "games", dir / "cli"}));
  EXPECT_TRUE(err.str().empty()) << err.str();
  fs::remove_all(dir);
}

// ---- The pages as pictures ----

// The drawing against its reference picture. TOVRANE_UPDATE_REFERENCES=1 writes the references instead;
// TOVRANE_PICTURES=folder also writes every picture there for a look.
void check_picture(const App& app, const std::string& name) {
  const fs::path reference = fs::path(TOVRANE_SOURCE_DIR) / "frontend/tests/data/settings" / (name + ".png");
  // The reference is written first and then compared, so an update run also passes.
  if (const char* u = std::getenv("TOVRANE_UPDATE_REFERENCES"); u && *u == '1') {
    fs::create_directories(reference.parent_path());
    write_png(reference, app.canvas);
  }
  if (const char* d = std::getenv("TOVRANE_PICTURES"); d && *d)
    write_png(fs::path(d) / (name + ".png"), app.canvas);
  const std::vector<u8> rgb = test::drop_alpha({app.canvas.pixmap().begin(), app.canvas.pixmap().end()});
  std::string error;
  const std::vector<u8> expected = test::read_png_rgb(reference, &error);
  // A missing reference reads as empty, which fails here with the reader's error text.
  ASSERT_EQ(expected.size(), rgb.size()) << name << ": " << error;
  // Anti-aliasing may drift a little between library versions; a wrong layout moves far more.
  size_t differing = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    for (size_t k = 0; k < 3; ++k) {
      // A pixel counts as differing when any channel is more than 24 off.
      if (std::abs(int{rgb[i + k]} - int{expected[i + k]}) > 24) {
        ++differing;
        break;
      }
    }
  }
  // Fewer than one pixel in a thousand may differ. A 1280 × 800 canvas has 1'024'000 pixels, so up
  // to 1023 are allowed.
  EXPECT_LT(differing, rgb.size() / 3 / 1000) << name << ": " << differing << " pixels differ";
}

TEST(SettingsScreenPictures, EveryPageAndACapture) {
  App app = make_app();
  app.audio_devices = {"Built-in Audio Analog Stereo", "HDMI Output"};
  app.settings.library_folders = {"/home/ana/Games/PSP", "/media/ana/archive/handheld/umd-rips/europe/2009"};
  app.settings.volume = 7;
  app.settings.rewind_seconds = 5;
  SettingsScreen& screen = app.settings_screen;
  // One cursor per page: 36 is Volume on page 0, 3 is the audio device on page 1, and 1 is Rewind
  // on page 2. With two folders, page 1's audio device row is index 3.
  screen.cursor = {36, 3, 1};  // Volume; Audio device; Rewind
  screen.cursor_moved = true;
  for (size_t page = 0; page < 3; ++page) {
    rows::turn_page(screen, page);
    // The page is drawn twice, so any scroll to the cursor has settled before the picture is
    // checked.
    draw(app);
    draw(app);
    check_picture(app, "page" + std::to_string(page));
  }
  rows::turn_page(screen, 0);
  screen.cursor[0] = 8;  // CROSS's key
  screen.cursor_moved = true;
  screen.capture = {BindingTarget::kPad, 0, button::CROSS};
  // The flash starts at kT0, which is the drawing's time, so it is at full age zero in the
  // picture.
  screen.flashes.push_back({{BindingTarget::kKey, 0, button::SQUARE}, kT0});
  draw(app);
  draw(app);
  check_picture(app, "page0-capture");
}

}  // namespace
}  // namespace tovrane
