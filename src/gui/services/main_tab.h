// The three tabs of the side panel, as the window remembers which one shows.
#pragma once

#include <cstdint>

namespace ostrel::gui {

enum class MainTab : uint8_t { Scan = 0, Processing = 1, Export = 2 };

}  // namespace ostrel::gui
