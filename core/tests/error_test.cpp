/*
 * Checks how nested Error values render, with the outermost message first and each joined by ": ",
 * and that fatal ends the process with its text in the output.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

TEST(Error, ChainPrintsOutermostFirst) {
  const Error root("no such file");
  const Error mid("reading sector 16", root);
  const Error top("opening game.iso", mid);
  EXPECT_EQ(top.text(), "opening game.iso: reading sector 16: no such file");
  EXPECT_STREQ(top.what(), top.text().c_str());
  EXPECT_EQ(top.message(), "opening game.iso");
  // The chain holds one entry per Error, outermost first, so the root's message comes last.
  ASSERT_EQ(top.chain().size(), 3u);
  EXPECT_EQ(top.chain().back(), "no such file");
  EXPECT_EQ(root.text(), "no such file");
}

TEST(ErrorDeathTest, FatalNamesTheInvariant) {
  EXPECT_DEATH(fatal("worker alive"), "worker alive");
}

}  // namespace
}  // namespace tovrane
