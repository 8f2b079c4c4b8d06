// How far a roll's scan file has been written: what a roll's opening,
// recovery, its card and the frame view each measure the roll by.
#pragma once

#include "pipeline/scan_file/scan_file.h"
#include "records/scan_meta.h"

#include <cstdint>

namespace ostrel::gui {

// Level-0 columns the roll's written tiles reach.
uint32_t written_length(const pipeline::ScanLayout& layout);

// The width a scan reached: what its record says, or what its tiles show
// when a scan stopped before its record caught up (never past a trim).
// Not held to what the file has room for.
uint32_t recorded_roll_width(const ScanMeta& scan, const pipeline::ScanLayout& layout);

// Where the film of a scan `width` columns wide ends (pipeline's
// scanned_film_end); the width itself when the file cannot be read.
uint32_t roll_film_end(const pipeline::ScanFile& scan, uint32_t width);

}  // namespace ostrel::gui
