// The aspect presets of a roll's frames and the label of a ratio: what the
// Scan pane's aspect rows offer and the frame view's questions name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::gui {

struct AspectPreset {
  uint32_t width;
  uint32_t height;
  std::string_view label;
};
inline constexpr std::array<AspectPreset, 4> aspect_presets{{
    {3, 4, "Half frame 18×24"},
    {3, 2, "Full frame 3:2"},
    {2, 1, "Panoramic 2:1"},
    {65, 24, "XPan 65:24"},
}};

// The preset's label for exactly its ratio, else "Custom {}:{}".
std::string aspect_ratio_label(uint32_t width, uint32_t height);

}  // namespace ostrel::gui
