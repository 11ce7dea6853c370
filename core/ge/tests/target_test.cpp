/*
 * Checks that fast::target_slices turns an optional texture range and the colour and depth target
 * ranges into spans of one Memory's RAM and VRAM. It returns nothing for each case whose ok flag
 * is false. For accepted cases, each slice must start at the expected byte and have the expected
 * length.
 */
#include "core/ge/target.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrane {
namespace {

TEST(TargetSlices, UntexturedDrawsBorrowOnlyTheTargets) {
  auto owned = std::make_unique<Memory>();
  Memory& m = *owned;
  struct Case {
    const char* name;
    std::optional<TextureRange> texture;
    TargetRange color, depth;
    bool ok;
  };
  const Case cases[] = {
      {"untextured, disjoint targets", {}, {0, 0x100}, {0x100, 0x80}, true},
      {"untextured, targets sharing a byte", {}, {0, 0x100}, {0xFF, 0x80}, false},
      {"untextured, no depth", {}, {0x200000 - 0x10, 0x10}, {0x40, 0}, true},
      {"untextured, colour past VRAM", {}, {0x200000 - 0x10, 0x11}, {}, false},
      {"texture in RAM", TextureRange{0x08000000, 0x1000}, {0, 0x100}, {0x100, 0x80}, true},
      {"texture sampling its own target", TextureRange{0x04000080, 0x10}, {0, 0x100}, {0x100, 0x80}, false},
      {"texture at a target's offset in another segment",
       TextureRange{0x44000000, 0x10},
       {0, 0x100},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fast::target_slices(m, c.texture, c.color, c.depth);
    // ASSERT ends the case before `got` is dereferenced when the result is unexpectedly empty.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) continue;
    EXPECT_EQ(got->texture.size(), c.texture ? c.texture->len : 0);
    if (c.texture) {
      // Texture slices point into RAM at the bus address minus Memory::RAM_BASE.
      EXPECT_EQ(got->texture.data(), m.ram.data() + (c.texture->address - Memory::RAM_BASE));
    }
    EXPECT_EQ(got->color.data(), m.vram.data() + c.color.offset);
    EXPECT_EQ(got->color.size(), c.color.len);
    EXPECT_EQ(got->depth.size(), c.depth.len);
    // An empty depth slice's pointer is left unchecked.
    if (c.depth.len) {
      EXPECT_EQ(got->depth.data(), m.vram.data() + c.depth.offset);
    }
  }
}

}  // namespace
}  // namespace tovrane
