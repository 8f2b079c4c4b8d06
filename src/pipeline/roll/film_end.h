// Where a roll's film ends in its scan file. A scan ended within a strip
// (a Stop, a quit, a failing drive) writes that strip whole, and the
// columns past the last capture are black: shown as a negative, they are
// a band of white beside the last frame. The strip and the roll's card
// end where the film does.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>

namespace ostrel::pipeline {

// The level-0 column after the last one of the roll's `frontier` written
// columns that any light reached: the frontier less the black rest of its
// last strip. The frontier itself when that strip is lit to its end, not
// written or the frontier is 0; a failed read is the system's error.
Result<uint32_t> scanned_film_end(int fd, const ScanLayout& layout, uint32_t frontier);

// The columns of pyramid `level` that show the roll's film, from column 0:
// those within the `frontier` when the film reaches it, else those whose
// every tap of each halving lies on film short of `film_end`, since the
// halvings spread the black past it over the last few.
uint64_t film_columns_at_level(uint32_t film_end, uint32_t frontier, uint32_t level);

}  // namespace ostrel::pipeline
