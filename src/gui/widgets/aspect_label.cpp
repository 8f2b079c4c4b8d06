/*
 * Labels a ratio by comparing both numbers with the presets as they stand, without reducing them:
 * 3:2 finds its preset, but 6:4 becomes "Custom 6:4".
 */
#include "gui/widgets/aspect_label.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string aspect_ratio_label(uint32_t width, uint32_t height) {
  for (const AspectPreset& p : aspect_presets) {
    if (p.width == width && p.height == height) return std::string(p.label);
  }
  return fmt::format("Custom {}:{}", width, height);
}

}  // namespace ostrel::gui
