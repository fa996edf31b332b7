#pragma once
// A fixture that points the per-user configuration folder (XDG_CONFIG_HOME) at a fresh
// temporary folder for each test, so registries and settings never touch the real ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.h"

class TempConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zel-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    old_ = plat::getEnv("XDG_CONFIG_HOME");
    plat::setEnv("XDG_CONFIG_HOME", dir_.string());
  }
  void TearDown() override {
    if (old_)
      plat::setEnv("XDG_CONFIG_HOME", *old_);
    else
      plat::unsetEnv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};
