// Where the frame view stood over a roll: kept by the roll while another
// one is current, and taken up again when it is current once more.
#pragma once

#include <array>

namespace ostrel::gui {

// Pan and zoom of the frame view, kept by the roll while it is not current.
struct SavedView {
  std::array<float, 2> pan{};
  float zoom = 1.0f;
};

}  // namespace ostrel::gui
