/*
 * Tests the input binding tables. KeyBindings and PadBindings hold one keyboard key or pad button
 * per ButtonLayout entry, addressed by button bit through the layout's index, with defaults,
 * lookup and rebinds that swap instead of duplicating. Key names round-trip through key_by_name
 * because settings store them. binding_label builds the text shown for a settings slot, and
 * PadPresses turns key sources into menu actions. A button bit the layout lacks stops the process,
 * which the death tests check.
 */
#include "veskel-ui/input.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tovrane::input {
namespace {

using K = KeyCode;

TEST(Bindings, DefaultsOfTheHandheld) {
  struct Case {
    u16 bit;
    KeyCode key;
    const char* key_label;
    PadButton pad;
    const char* pad_label;
  };
  const Case cases[] = {
      {button::SELECT, K::RightShift, "R Shift", 11, "Select"},
      {button::START, K::Enter, "Enter", 12, "Start"},
      {button::UP, K::Up, "\u2191", 16, "D\u2191"},
      {button::RIGHT, K::Right, "\u2192", 19, "D\u2192"},
      {button::DOWN, K::Down, "\u2193", 17, "D\u2193"},
      {button::LEFT, K::Left, "\u2190", 18, "D\u2190"},
      {button::L, K::Q, "Q", 7, "LB"},
      {button::R, K::W, "W", 8, "RB"},
      {button::TRIANGLE, K::S, "S", 4, "North"},
      {button::CIRCLE, K::Z, "Z", 2, "East"},
      {button::CROSS, K::X, "X", 1, "South"},
      {button::SQUARE, K::A, "A", 5, "West"},
  };
  // Both default tables hold one entry per PSP_LAYOUT button, twelve in all.
  const KeyBindings keys = KeyBindings::defaults(PSP_LAYOUT);
  const PadBindings pads = PadBindings::defaults(PSP_LAYOUT);
  ASSERT_EQ(keys.keys.size(), 12u);
  ASSERT_EQ(pads.pads.size(), 12u);
  for (const Case& k : cases) {
    EXPECT_EQ(keys.key_for(k.bit), k.key) << k.key_label;
    EXPECT_EQ(key_name(keys.key_for(k.bit)), k.key_label);
    EXPECT_EQ(pads.pad_button_for(k.bit), k.pad) << k.pad_label;
    EXPECT_EQ(pad_button_name(pads.pad_button_for(k.bit)), k.pad_label);
  }

  // A wider layout keeps its extra button unbound.
  static constexpr std::string_view names[] = {"HOME", "CROSS",  "CIRCLE",  "SELECT", "START",
                                               "UP",   "RIGHT",  "DOWN",    "LEFT",   "L",
                                               "R",    "SQUARE", "TRIANGLE"};
  static constexpr u16 bits[] = {0x0004,     button::CROSS,  button::CIRCLE,  button::SELECT, button::START,
                                 button::UP, button::RIGHT,  button::DOWN,    button::LEFT,   button::L,
                                 button::R,  button::SQUARE, button::TRIANGLE};
  // The wide layout puts an extra bit, 0x0004, first. Its defaults give that slot no key and pad
  // button 0, while CROSS keeps its usual X.
  const ButtonLayout wide{names, bits, PSP_LAYOUT.nav};
  const KeyBindings wide_keys = KeyBindings::defaults(wide);
  EXPECT_EQ(wide_keys.keys[0], K::Unknown);
  EXPECT_EQ(wide_keys.keys[1], K::X);
  EXPECT_EQ(PadBindings::defaults(wide).pads[0], 0);
}

TEST(BindingsDeathTest, BitsOutsideTheLayoutStop) {
  // The threadsafe style re-runs the test binary for each death check instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr u16 bits[] = {button::SELECT,   button::START,  button::UP,   button::RIGHT,
                                 button::DOWN,     button::LEFT,   button::L,    button::R,
                                 button::TRIANGLE, button::CIRCLE, button::CROSS};
  // These eleven bits leave out SQUARE, so building either default table dies naming bit 0x8000.
  const ButtonLayout no_square{std::span(PSP_BUTTON_NAMES).first(11), bits, PSP_LAYOUT.nav};
  EXPECT_DEATH(KeyBindings::defaults(no_square), "button bit 0x8000");
  EXPECT_DEATH(PadBindings::defaults(no_square), "button bit 0x8000");
  KeyBindings keys = KeyBindings::defaults(PSP_LAYOUT);
  // Lookups and rebinds of a bit absent from the layout, including 0, die too.
  EXPECT_DEATH(keys.key_for(0x0400), "button bit 0x400");
  EXPECT_DEATH(keys.rebind(0, K::A), "button bit 0x0");
}

TEST(Bindings, RebindSwapsWithTheButtonThatHadTheKey) {
  struct Case {
    KeyCode key;
    std::optional<u16> gave_up;
    KeyCode cross, circle;
  };
  // gave_up is the button that lost the key; it takes the rebound button's old key, so no key is
  // held twice.
  const Case cases[] = {
      {K::Z, button::CIRCLE, K::Z, K::X},  // CIRCLE held Z and takes CROSS's X
      {K::X, std::nullopt, K::X, K::Z},    // its own key
      {K::F1, std::nullopt, K::F1, K::Z},  // a free key
  };
  for (const Case& k : cases) {
    KeyBindings b = KeyBindings::defaults(PSP_LAYOUT);
    EXPECT_EQ(b.rebind(button::CROSS, k.key), k.gave_up) << key_name(k.key);
    EXPECT_EQ(b.key_for(button::CROSS), k.cross);
    EXPECT_EQ(b.key_for(button::CIRCLE), k.circle);
    std::set<KeyCode> distinct(b.keys.begin(), b.keys.end());
    EXPECT_EQ(distinct.size(), 12u) << "a rebind never doubles a key";
  }

  PadBindings p = PadBindings::defaults(PSP_LAYOUT);
  // Pad rebinds swap the same way: CROSS takes 2 from CIRCLE, which gets CROSS's old 1.
  EXPECT_EQ(p.rebind(button::CROSS, 2), button::CIRCLE);
  EXPECT_EQ(p.pad_button_for(button::CROSS), 2);
  EXPECT_EQ(p.pad_button_for(button::CIRCLE), 1);
  // Button 9 is held by nobody, so L simply takes it and nothing is given up.
  EXPECT_EQ(p.rebind(button::L, 9), std::nullopt);
  EXPECT_EQ(p.pad_button_for(button::L), 9);

  // In a loaded table with a shared key, the first holder gives it up.
  KeyBindings shared = KeyBindings::defaults(PSP_LAYOUT);
  shared.keys[PSP_LAYOUT.index_of(button::L)] = K::Space;
  shared.keys[PSP_LAYOUT.index_of(button::R)] = K::Space;
  EXPECT_EQ(shared.rebind(button::CROSS, K::Space), button::L);
  // L receives CROSS's old X, and R keeps its duplicate Space.
  EXPECT_EQ(shared.key_for(button::L), K::X);
  EXPECT_EQ(shared.key_for(button::R), K::Space);
}

TEST(Bindings, KeyNames) {
  struct Case {
    u8 code;
    const char* name;
  };
  // Codes 0-9 are digits, 10-35 letters and 36-50 F1 to F15. 106 is named ?, and 107 is Count,
  // past the last key.
  const Case cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "A"},
      {35, "Z"},
      {36, "F1"},
      {50, "F15"},
      {51, "\u2193"},
      {52, "\u2190"},
      {53, "\u2192"},
      {54, "\u2191"},
      {55, "Apostrophe"},
      {60, "LeftBracket"},
      {65, "Slash"},
      {66, "Bksp"},
      {67, "Del"},
      {68, "End"},
      {69, "Enter"},
      {70, "Esc"},
      {76, "Pause"},
      {77, "Space"},
      {78, "Tab"},
      {80, "CapsLock"},
      {82, "L Shift"},
      {85, "R Ctrl"},
      {86, "NumPad0"},
      {98, "NumPadAsterisk"},
      {101, "NumPadEnter"},
      {102, "L Alt"},
      {103, "R Alt"},
      {105, "RightSuper"},
      {106, "?"},
      {107, "Count"},
  };
  for (const Case& k : cases) EXPECT_EQ(key_name(static_cast<KeyCode>(k.code)), k.name) << int{k.code};
  // Names identify keys: the settings file stores keys by them.
  std::set<std::string_view> names;
  // All 108 codes, ? and Count included, must give distinct names.
  for (u8 c = 0; c <= 107; ++c) names.insert(key_name(static_cast<KeyCode>(c)));
  EXPECT_EQ(names.size(), 108u);
  for (u8 c = 0; c <= 106; ++c)
    EXPECT_EQ(key_by_name(key_name(static_cast<KeyCode>(c))), static_cast<KeyCode>(c));
  // Case matters, and the count past the last key names nothing.
  EXPECT_EQ(key_by_name("tab"), std::nullopt);
  EXPECT_EQ(key_by_name("Count"), std::nullopt);
  EXPECT_EQ(key_by_name(""), std::nullopt);
}

TEST(Bindings, Labels) {
  const KeyBindings keys = KeyBindings::defaults(PSP_LAYOUT);
  const PadBindings pads = PadBindings::defaults(PSP_LAYOUT);
  // Hotkeys pair a key with an action number; the last field is the fast-forward key. Actions 0, 4
  // and 7 share Escape, and 0 and 4 also have another key.
  const Hotkeys hotkeys{{{K::Escape, 0}, {K::Pause, 0}, {K::Escape, 4}, {K::F5, 4}, {K::Escape, 7}}, K::Tab};
  const auto key = [](u16 bit) { return BindingTarget{BindingTarget::kKey, 0, bit}; };
  const auto pad = [](u16 bit) { return BindingTarget{BindingTarget::kPad, 0, bit}; };
  const auto action = [](u8 a) { return BindingTarget{BindingTarget::kEmulatorKey, a, 0}; };
  const BindingTarget fast{BindingTarget::kFastForwardKey, 0, 0};
  const BindingTarget idle{};

  struct Case {
    BindingTarget slot, capture;
    const char* label;
  };
  // A slot shows the waiting mark only when the capture matches its side, action and button; for
  // fast forward the side alone decides. Otherwise key and pad slots show their key or pad button
  // name. An action shows its key other than Escape when it has one, Esc when that is all it has,
  // and ? with no key.
  const Case cases[] = {
      {key(button::CROSS), key(button::CROSS), "\u2026"},  // waiting for a new key
      {pad(button::CROSS), key(button::CROSS), "South"},
      {key(button::CIRCLE), key(button::CROSS), "Z"},
      {pad(button::CROSS), pad(button::CROSS), "\u2026"},
      {key(button::SELECT), idle, "R Shift"},
      {action(4), idle, "F5"},   // Escape and F5: F5
      {action(7), idle, "Esc"},  // Escape only
      {action(0), idle, "Pause"},
      {action(3), idle, "?"},  // no key at all
      {action(4), action(4), "\u2026"},
      {action(4), action(5), "F5"},
      {fast, idle, "Tab"},
      {fast, BindingTarget{BindingTarget::kFastForwardKey, 9, 0x40}, "\u2026"},
      {fast, action(0), "Tab"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(binding_label(k.slot, k.capture, keys, pads, hotkeys), k.label)
        << int{k.slot.side} << "/" << int{k.slot.action} << "/" << k.slot.button << " during "
        << int{k.capture.side};
  }
  // Button in the top 16 bits, action in bits 8-15, side in the low byte: 0x4000<<16 | 5<<8 | 2 =
  // 0x40000502.
  EXPECT_EQ((BindingTarget{2, 5, 0x4000}.packed()), 0x40000502u);
}

TEST(Bindings, PadPressesYieldActionsInEntryOrder) {
  const KeyBindings keys = KeyBindings::defaults(PSP_LAYOUT);
  const PadEntry zeros[] = {{0, 1, 0}, {0, 0, 1}};
  PadPresses none(zeros, {{}, &keys, 0xFFFF}, {{}, &keys, 0xFFFF});
  // 255 means there is no further action.
  EXPECT_EQ(none.next(), 255);

  const auto nav = PadPresses::nav_entries(PSP_LAYOUT);
  // Directions read the repeating source, the rest the plain presses.
  const KeyCode repeating[] = {K::Down, K::X};
  const KeyCode pressed[] = {K::Z, K::Up};
  // Each source pairs keys, the bindings that map them to buttons and a set of button bits. The
  // repeating source's X and the plain source's Up yield nothing, because direction entries read
  // only the repeating source and the others only the plain one.
  PadPresses presses(nav, {repeating, &keys, button::START}, {pressed, &keys, button::L | button::LEFT});
  std::vector<u8> got;
  // next keeps yielding actions until it returns 255, and returns 255 again after that.
  for (u8 a = presses.next(); a != 255; a = presses.next()) got.push_back(a);
  EXPECT_EQ(got, (std::vector<u8>{1, 5, 6}));  // Down, Back (Z is CIRCLE), L
  EXPECT_EQ(presses.next(), 255);
}

}  // namespace
}  // namespace tovrane::input
