// How faithfully the Legacy chain renders the fidelity scene
// (fidelity_scene.h): a roll from make_test_roll goes through the prescan,
// the roll analysis and the frame render as the "__legacy" mode runs them
// (built-in tables, the scanner gains, render level 3), and each frame's
// picture is read as sRGB and compared with the scene in CIELAB (D65).
//
//   auto roll = make_test_roll(fidelity_roll_options());
//   auto figures = measure_fidelity(*roll, tables);
#pragma once

#include "base/result.h"
#include "fidelity_scene.h"
#include "legacy/tables/validation.h"
#include "records/legacy_decisions.h"
#include "test_roll.h"

#include <array>
#include <string>
#include <vector>

namespace ostrel::testing {

using Lab = std::array<double, 3>;

// CIELAB of linear sRGB values (D65 white), and the CIEDE2000 difference.
Lab lab_of_linear(const std::array<double, 3>& rgb);
// The scene's colour patch k in CIELAB.
Lab fidelity_patch_lab(size_t k);
double delta_e2000(const Lab& a, const Lab& b);

struct FrameFidelity {
  double grey18_l = 0;                              // L* of the 18 % patch
  std::array<Lab, fidelity_wedge_steps> wedge{};    // each step as rendered
  double worst_wedge_chroma = 0;                    // the largest C* of a wedge step
  std::array<Lab, fidelity_patch_count> patches{};  // each colour patch as rendered
  double mean_de = 0, p95_de = 0;                   // ΔE2000 of the 24 patches
  double mean_de_matched = 0, p95_de_matched = 0;   // after matching the 18 % patch's luminance
  double black_clipped = 0, white_clipped = 0;      // share of pixels with a channel at 0, at full scale
};

struct RollFidelity {
  RollDecisions decisions;
  std::vector<FrameFidelity> frames;
};

Result<RollFidelity> measure_fidelity(const TestRoll& roll, const legacy::LegacyTables& tables);

// The figures as lines of text, one block per frame.
std::string fidelity_report(const RollFidelity& figures);

}  // namespace ostrel::testing
