// How much memory the host has left, as the scans' memory watch grades it.
#pragma once

#include <cstdint>

namespace ostrel::gui {

enum class MemoryLevel : uint8_t { ok = 0, low = 1, critical = 2 };

}  // namespace ostrel::gui
