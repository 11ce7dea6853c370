#include <gtest/gtest.h>

#include "codec/atrac3.h"

TEST(Atrac3Tables, Build) { EXPECT_EQ(tovrane::atrac3::tables().sf_table[15], 1.0f); }
