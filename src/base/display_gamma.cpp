/*
 * Computes the gamma lookup in single precision and keeps one shared copy.
 */
#include "base/display_gamma.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

void build_display_gamma_table(DisplayGammaTable& table) {
  const float exponent = 1.0f / 2.2f;  // single-precision quotient: 0.45454544
  for (uint32_t i = 0; i < table.size(); ++i) {
    // Index 32768 becomes about 0.5, then 0.7297 after the power, and is stored as 186.
    const float x = static_cast<float>(i) / 65535.0f;
    const float y = std::pow(x, exponent);
    const float v = std::round(y * 255.0f);  // halves away from zero
    table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
}

const DisplayGammaTable& display_gamma_table() {
  // Never freed, so the reference stays valid even during static destruction.
  static const DisplayGammaTable& table = *[] {
    auto* t = new DisplayGammaTable;
    build_display_gamma_table(*t);
    return t;
  }();
  return table;
}

}  // namespace ostrel
