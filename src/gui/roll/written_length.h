// How far a roll's scan file has been written: what a roll's opening,
// recovery and the frame view each measure the roll by.
#pragma once

#include "pipeline/scan_file/scan_file.h"

#include <cstdint>

namespace ostrel::gui {

// Level-0 columns the roll's written tiles reach.
uint32_t written_length(const pipeline::ScanLayout& layout);

}  // namespace ostrel::gui
