// The deletion step of the brightness decision. Large, flat, nearly grey
// bright or dark regions of a frame (a sky, snow, a dark background) are
// marked so that the later statistics see the rest of the picture; the
// samples that lie on a subject record and bright samples of skin colour
// are given back. On the way the face statistics are made: per subject
// record its sample count, a weight from its score and its share of the
// kept samples, and the records' weighted mean luma.
//
// All values are 12-bit output codes of the frame's sample grid, in grid
// order (column by column, sample i in column i / rows, row i % rows).
#pragma once

#include "base/result.h"
#include "legacy/frame_sampling.h"
#include "legacy/subject_step.h"
#include "records/legacy_diagnostics.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables;

inline constexpr uint8_t mask_kept = 255;
inline constexpr uint8_t mask_bright = 10;  // deleted with a bright region
inline constexpr uint8_t mask_dark = 20;    // deleted with a dark region

struct DeletionMask {
  std::vector<uint8_t> mask;  // one byte a sample: mask_kept, mask_bright or mask_dark
  int64_t deleted = 0;        // samples deleted before any was given back
  std::optional<FaceDiag> face;     // only when the subject step found records
  std::vector<int64_t> face_weights;  // by face index, [0] = 0; empty without faces
  std::vector<int64_t> face_index;    // per sample, 0 on no record; empty without faces
};

struct DeletionInputs {
  std::span<const int64_t> p;        // R, G, B output codes per sample
  std::span<const int64_t> luma_p;   // their luma
  std::span<const int64_t> luma_h;   // the luma of the codes made with the HD table
  int64_t rows = 0;
  int64_t columns = 0;
  const SubjectStepResult* subject = nullptr;  // none: no face pass
  SampleGeometry geometry;
};

// Fails only on tables that break the engine's limits (which loading
// refuses); a frame whose luma tails cannot be measured gets no deletion.
Result<DeletionMask> build_deletion_mask(const DeletionInputs& in, const LegacyTables& tables);

}  // namespace ostrel::legacy
