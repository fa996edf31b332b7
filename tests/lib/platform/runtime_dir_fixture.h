#pragma once
// A fixture that points XDG_RUNTIME_DIR at a fresh private folder for each test and puts the
// variable and the folder back afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/folders.h"

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelrunXXXXXX";
    const char *made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    old_ = plat::getEnv("XDG_RUNTIME_DIR");
    plat::setEnv("XDG_RUNTIME_DIR", dir_);
  }
  void TearDown() override {
    if (old_)
      plat::setEnv("XDG_RUNTIME_DIR", *old_);
    else
      plat::unsetEnv("XDG_RUNTIME_DIR");
    if (!dir_.empty()) {
      ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  std::string dir_;
  std::optional<std::string> old_;
};
