// The brightness decision of one frame: how bright it is to be printed and
// with how much contrast. It works on the frame's sample grid after the
// tone conversion (12-bit output codes): the tails of the luma histogram,
// the deletion of flat bright and dark regions, 22 features of the luma
// distribution (tone classes, edge steepness, centre and surround, a
// position- and face-weighted colour cube), the linear model of the
// `regression` constants, a lower level for thin negatives, and the
// contrast from `contrast_ct` blended by how colourful the frame is.
#pragma once

#include "base/result.h"
#include "legacy/deletion_mask.h"
#include "legacy/frame_brightness.h"
#include "legacy/frame_sampling.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::legacy {

struct LegacyTables;

// Everything the decision reads, as views; the roll analysis fills it from
// the frame's analysis and subject step.
struct BrightnessInputs {
  std::span<const int64_t> codes;                    // the analysis codes, R, G, B per sample
  std::span<const int64_t> frame_codes;              // the driver's copy of the grid codes
  std::array<std::span<const int64_t>, 3> tone_lut;  // the frame's final tone tables
  int64_t rows = 0;
  int64_t columns = 0;
  int64_t coloured = 0;            // coloured samples of the analysis
  std::array<int64_t, 3> gains{};  // Q10
  std::array<int64_t, 3> v{};      // the frame's cast correction (R, 0, B)
  std::optional<std::span<const int64_t>> hd_table;
  std::array<int64_t, 3> roll_base{};  // all 0: the roll has no measured base
  std::array<int64_t, 3> roll_base_conditioned{};
  const SubjectStepResult* subject = nullptr;
  SampleGeometry geometry;
};

// Fails with the luma or channel edges' error ("histogram edges: ...") or
// "centre and surround: empty region".
Result<FrameBrightness> decide_brightness(const BrightnessInputs& in, const LegacyTables& tables);

// What the roll driver hands the decision of one frame, each by name: the
// three triples are all plain numbers, and a call site that named them by
// position could swap two unnoticed.
struct FrameBrightnessInputs {
  const FrameAnalysis& analysis;         // codes, tone tables, grid size and coloured count
  std::span<const int64_t> frame_codes;  // the driver's copy of the grid codes
  std::array<int64_t, 3> gains{};        // Q10
  std::array<int64_t, 3> v{};            // the frame's cast correction (R, 0, B)
  std::optional<std::span<const int64_t>> hd_table;
  std::array<int64_t, 3> roll_base{};  // all 0: the roll has no measured base
  std::array<int64_t, 3> roll_base_conditioned{};
  const SubjectStepResult& subject;
  SampleGeometry geometry;
};

// The same for a frame of the roll analysis: the analysis codes, tone
// tables, grid size and coloured count from `in.analysis`.
Result<FrameBrightness> decide_frame_brightness(const FrameBrightnessInputs& in, const LegacyTables& tables);

}  // namespace ostrel::legacy
