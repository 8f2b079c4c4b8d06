// The 16-bit linear to 8-bit display lookup (gamma 1/2.2), built once per
// process on first use and then read without a lock.
#pragma once

#include <array>
#include <cstdint>

namespace ostrel {

using DisplayGammaTable = std::array<uint8_t, 65536>;

// Builds a fresh table; callers normally use display_gamma_table().
void build_display_gamma_table(DisplayGammaTable& table);

const DisplayGammaTable& display_gamma_table();

}  // namespace ostrel
