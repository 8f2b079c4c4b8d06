// The face pass, the last stage of the subject step: gives each subject
// rectangle a score of how much it looks like a face. A rectangle whose
// luma is nearly uniform, or busy like foliage, gets a fixed low score;
// any other is resampled to a small grid, blurred, normalised to three
// fixed luma levels and compared with four face templates, and the closest
// distance becomes the score. Works on the frame's full-resolution luma
// (0..4095, w columns across the strip, h rows along it).
#pragma once

#include "records/legacy_diagnostics.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables;
struct KFaces;

// The records in the same order with their new scores (each a 16-bit
// signed value). `luma` holds w * h values. Never fails.
std::vector<SubjectRecord> score_faces(std::vector<SubjectRecord> records, std::span<const int64_t> luma, int64_t w,
                                       int64_t h, int64_t cx, int64_t cy, const LegacyTables& tables);

// The summed-area table of a x r values: (a + 1) x (r + 1) entries, row
// 0 and column 0 zero, entry (x + 1, y + 1) the sum of the values at or
// above and left of (x, y).
std::vector<int64_t> integral_image(std::span<const int64_t> values, int64_t a, int64_t r);

// The score of the best template distance, held as a 16-bit signed value.
int64_t score_from_distance(int64_t best, const KFaces& k);

}  // namespace ostrel::legacy
