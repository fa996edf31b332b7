// The buffer's fuzz target run over its seed corpus and over random programs from a fixed seed:
// every program keeps the run lists whole and stays inside the planes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "../../../fuzz/lib/ite/hostscreen_write_fuzz.cpp"

TEST(HostScreenRunsProperty, SeedsAndRandomProgramsKeepTheInvariant) {
  std::filesystem::path seeds = std::filesystem::path(ZEL_SOURCE_DIR) / "fuzz/lib/ite/hostscreen_write_fuzz_corpus";
  int n = 0;
  for (const auto &f : std::filesystem::directory_iterator(seeds)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++n;
  }
  EXPECT_GE(n, 3);
  std::mt19937 rng(20261217);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bytes(rng() % 300);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}
