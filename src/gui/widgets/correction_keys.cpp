/*
 * Builds the listed rows and the hover texts from the axis table, so a key changed there changes
 * in both.
 */
#include "gui/widgets/correction_keys.h"

#include <fmt/format.h>

namespace ostrel::gui {

const CorrectionKeyRows& correction_key_rows() {
  // Built on the first call and kept, so the returned reference stays good for later frames.
  static const CorrectionKeyRows rows = [] {
    CorrectionKeyRows r;
    for (size_t i = 0; i < correction_axis_keys.size(); ++i) {
      const CorrectionAxisKeys& k = correction_axis_keys[i];
      r[i] = {fmt::format("{} / {}", k.raise_key, k.lower_key), k.description};
    }
    // The five axes fill rows 0 to 4; these two take 5 and 6, the last of the array.
    r[correction_axis_keys.size()] = {"N", "Neutral pick"};
    r[correction_axis_keys.size() + 1] = {"0", "Clear the correction"};
    return r;
  }();
  return rows;
}

std::string correction_axis_hover(const CorrectionAxisKeys& keys) {
  return fmt::format("{}: {} \u2190 \u2192 {}   (keys {} and {})", keys.axis, keys.lower_side, keys.raise_side,
                     keys.raise_key, keys.lower_key);
}

}  // namespace ostrel::gui
