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

// The frame the faces are scored on: its luma, w columns by h rows (row
// by row), and the centre of its spread grid. Four plain numbers, so
// callers name each one.
struct FaceFrame {
  std::span<const int64_t> luma;  // w * h values
  int64_t w = 0;
  int64_t h = 0;
  int64_t cx = 0;
  int64_t cy = 0;
};

// The records in the same order with their new scores (each a 16-bit
// signed value). Never fails.
std::vector<SubjectRecord> score_faces(std::vector<SubjectRecord> records, const FaceFrame& frame,
                                       const LegacyTables& tables);

// The summed-area table of a x r values: (a + 1) x (r + 1) entries, row
// 0 and column 0 zero, entry (x + 1, y + 1) the sum of the values at or
// above and left of (x, y).
std::vector<int64_t> integral_image(std::span<const int64_t> values, int64_t a, int64_t r);

// The score of the best template distance, held as a 16-bit signed value.
int64_t score_from_distance(int64_t best, const KFaces& k);

}  // namespace ostrel::legacy
