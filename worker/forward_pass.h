// Running one model over every patch of a PreparedPatches in batches, and
// blending its outputs into one probability map per image.
#pragma once

#include "base/result.h"
#include "worker/float_array.h"
#include "worker/lint_backend.h"
#include "worker/linter_config.h"
#include "worker/patch_tiling.h"

#include <cstdint>
#include <vector>

namespace ostrel::worker {

// Patches per back-end call for N patches of C channels. Fixed gives its
// count (0 is taken as 1); Auto fits what the memory left after the patch
// copies allows, at least 1 and at most N, and logs its budget.
uint64_t forward_batch_size(const BatchSizing& batch, size_t channels, uint64_t patch_size, size_t patches);

// Calls the back end over the patches in ascending batches (a failing call
// ends the pass with its error, unchanged), then blends. The prepared
// patches are only read, so the next model may run on them.
Result<std::vector<FloatArray>> forward_prepared(LintBackend& backend, const PreparedPatches& prepared,
                                                 const LinterConfig& config);

}  // namespace ostrel::worker
