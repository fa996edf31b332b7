#include <gtest/gtest.h>

#include <cstring>

#include "util/util.h"

TEST(UtilLibrary, ReportsItsVersion) { EXPECT_GT(std::strlen(zelUtilVersion()), 0u); }
