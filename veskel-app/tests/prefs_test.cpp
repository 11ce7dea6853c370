/*
 * Tests the conversion between key and pad bindings and a name map keyed by button name, in both
 * directions. key_names and pad_names write the bindings as names, and parse_key and
 * parse_pad_button read them back. Reading falls back, one button at a time, to the bindings
 * passed in. That fallback is why a name that does not match, or an unbound "?", leaves the
 * default in place.
 */
#include "veskel-app/prefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrane::prefs {
namespace {

using input::button::CIRCLE;
using input::button::CROSS;
using input::button::L;
using input::button::R;
using K = input::KeyCode;

// Both parse functions take these defaults as the fallback, so any button a name map leaves unset
// keeps its default binding.
const input::KeyBindings kKeys = input::KeyBindings::defaults(input::PSP_LAYOUT);
const input::PadBindings kPads = input::PadBindings::defaults(input::PSP_LAYOUT);

TEST(Prefs, DefaultsWriteInByteOrderAndReadBackUnchanged) {
  const NameMap keys = key_names(kKeys);
  std::vector<std::string> order;
  for (const auto& [button, key] : keys) order.push_back(button);
  // The NameMap iterates in byte order of the button names, so the list is sorted rather than in
  // layout order.
  EXPECT_EQ(order, (std::vector<std::string>{"CIRCLE", "CROSS", "DOWN", "L", "LEFT", "R", "RIGHT", "SELECT",
                                             "SQUARE", "START", "TRIANGLE", "UP"}));
  EXPECT_EQ(keys.at("SELECT"), "R Shift");
  EXPECT_EQ(keys.at("UP"), "\u2191");
  // Writing the defaults and reading them straight back must give the same bindings.
  EXPECT_EQ(parse_key(keys, kKeys), kKeys);

  const NameMap pads = pad_names(kPads);
  EXPECT_EQ(pads.size(), 12u);
  EXPECT_EQ(pads.at("CROSS"), "South");
  EXPECT_EQ(pads.at("LEFT"), "D\u2190");
  EXPECT_EQ(parse_pad_button(pads, kPads), kPads);

  // Every key but the unbound one, and every pad button but "?", survives the trip.
  for (u8 code = 0; code < 106; ++code) {
    input::KeyBindings b = kKeys;
    b.keys[0] = static_cast<K>(code);
    // The parse falls back to kKeys.keys[0], so a name that failed to match would only pass when
    // the code happens to equal that default.
    EXPECT_EQ(parse_key(key_names(b), kKeys).keys[0], b.keys[0]) << input::key_name(b.keys[0]);
  }
  for (input::PadButton pad = 1; pad < 20; ++pad) {
    input::PadBindings b = kPads;
    b.pads[3] = pad;
    EXPECT_EQ(parse_pad_button(pad_names(b), kPads).pads[3], pad) << input::pad_button_name(pad);
  }
}

TEST(Prefs, NamesThatDoNotMatchKeepTheDefaults) {
  struct Case {
    NameMap names;
    K cross, circle;
  };
  // Each case names only some buttons, so CIRCLE stays at its default Z unless the map names it.
  const Case cases[] = {
      {{{"CROSS", "Space"}}, K::Space, K::Z},
      {{{"CROSS", "space"}}, K::X, K::Z},  // letter case matters
      {{{"CROSS", "?"}}, K::X, K::Z},      // the file cannot unbind a button
      {{{"CROSS", " Space"}}, K::X, K::Z},
      {{{"circle", "F1"}}, K::X, K::Z},                     // nor for button names
      {{{"CIRCLE", "F1"}, {"CROSS", "F1"}}, K::F1, K::F1},  // both get the key; nothing removes the pair
      {{{"CROSS", "Esc"}, {"HOME", "H"}}, K::Escape, K::Z},
  };
  for (const Case& k : cases) {
    const input::KeyBindings b = parse_key(k.names, kKeys);
    // The failure message shows only the first entry of the map, which for most cases is the whole
    // map.
    EXPECT_EQ(b.key_for(CROSS), k.cross) << k.names.begin()->first << "=" << k.names.begin()->second;
    EXPECT_EQ(b.key_for(CIRCLE), k.circle) << k.names.begin()->first << "=" << k.names.begin()->second;
  }

  struct PadCase {
    NameMap names;
    input::PadButton cross, l;
  };
  const PadCase pad_cases[] = {
      {{{"CROSS", "East"}}, 2, 7},
      {{{"CROSS", "?"}}, 1, 7},
      {{{"CROSS", "east"}}, 1, 7},
      {{{"L", "LT"}, {"CROSS", "LT"}}, 9, 9},
  };
  for (const PadCase& k : pad_cases) {
    const input::PadBindings b = parse_pad_button(k.names, kPads);
    EXPECT_EQ(b.pad_button_for(CROSS), k.cross) << k.names.begin()->second;
    EXPECT_EQ(b.pad_button_for(L), k.l) << k.names.begin()->second;
  }
}

TEST(Prefs, UnboundButtonsAreWrittenAsQuestionMarks) {
  input::PadBindings b = kPads;
  // index_of finds R's slot in the layout, and pad 0 there is the unbound value that is written as
  // "?".
  b.pads[input::PSP_LAYOUT.index_of(R)] = 0;
  const NameMap names = pad_names(b);
  EXPECT_EQ(names.at("R"), "?");
  // Reading "?" back cannot unbind R, so R returns to its default pad 8.
  EXPECT_EQ(parse_pad_button(names, kPads).pad_button_for(R), 8);

  input::KeyBindings k = kKeys;
  k.keys[input::PSP_LAYOUT.index_of(R)] = K::Unknown;
  EXPECT_EQ(key_names(k).at("R"), "?");
  // K::Unknown is written as "?" too, and reads back as R's default key W.
  EXPECT_EQ(parse_key(key_names(k), kKeys).key_for(R), K::W);
}

}  // namespace
}  // namespace tovrane::prefs
