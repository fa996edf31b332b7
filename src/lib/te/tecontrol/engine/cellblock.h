#pragma once
// Blocks of eight cells, written at once by the families' print paths: a run of up to eight
// printed bytes stores all eight cells of its block, those past the run with what they held, so
// that no branch depends on the run's length (a hostile stream prints runs of random length).

#include <array>
#include <cstddef>

#include "te/tecontrol/engine/session.h"

constexpr size_t kCellBlock = 8;

// For a run of n of a block's cells (0 to 8), all ones over the cells past it.
constexpr auto kCellsPastRun = [] {
  std::array<std::array<TECell, kCellBlock>, kCellBlock + 1> past{};
  for (size_t n = 0; n <= kCellBlock; ++n)
    for (size_t k = n; k < kCellBlock; ++k) past[n][k] = ~TECell{0};
  return past;
}();
