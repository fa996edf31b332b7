#pragma once
// Canonical composition of a base character and a combining mark.
#include <cstdint>

// The precomposed character of base followed by mark, or 0 when Unicode has none.
uint32_t vtComposePair(uint32_t base, uint32_t mark);
