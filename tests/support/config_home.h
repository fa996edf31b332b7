#pragma once
// A fixture that points the per-user configuration folder (XDG_CONFIG_HOME) at a fresh
// temporary folder for each test, so registries and settings never touch the real ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.h"

// Points XDG_CONFIG_HOME at a fresh folder for the object's life and puts the old value back;
// for fixtures whose class registry must be private before their base's SetUp runs.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const std::string &prefix = "zel-config-")
      : dir_(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))),
        old_(plat::getEnv("XDG_CONFIG_HOME")) {
    std::filesystem::create_directories(dir_);
    plat::setEnv("XDG_CONFIG_HOME", dir_.string());
  }
  ~ScopedConfigHome() {
    if (old_)
      plat::setEnv("XDG_CONFIG_HOME", *old_);
    else
      plat::unsetEnv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  ScopedConfigHome(const ScopedConfigHome &) = delete;
  ScopedConfigHome &operator=(const ScopedConfigHome &) = delete;
  const std::filesystem::path &dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

class TempConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace();
    dir_ = home_->dir();
  }
  void TearDown() override { home_.reset(); }
  std::filesystem::path dir_;

 private:
  std::optional<ScopedConfigHome> home_;
};
