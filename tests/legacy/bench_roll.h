// The 219,000-column roll of the prescan benchmark (36 frames of 5,760
// columns, 300 between them), shared with the test that pins its frame
// analysis: a scan file whose level-4 tiles are all written with a neutral
// negative (film base between the frames, a smooth scene of densities up to
// 1.1, 1.25, 1.4 inside them), and one tile on each other level up to 5 so
// that level 4 is the one the prescan reads. Made once per process in the
// temporary folder and unlinked as soon as it is open.
//
//   const auto& roll = testing::bench_roll();
//   auto grids = testing::bench_roll_grids(tables);  // the frame analysis's input
#pragma once

#include "legacy/frame_analysis.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <vector>

namespace ostrel::legacy::testing {

inline constexpr uint32_t bench_roll_columns = 219'000;
inline constexpr uint32_t bench_roll_frame_count = 36;
inline constexpr uint32_t bench_roll_level = 4;  // the pyramid level the prescan reads

struct BenchRoll {
  pipeline::ScanFile scan;
  std::vector<uint64_t> tile_offsets;  // level 4, tile columns in order
};

// Aborts when the scan file cannot be made.
const BenchRoll& bench_roll();

// The frames on the roll, in order.
std::vector<pipeline::FrameSpan> bench_roll_frames();

// The prescan of the roll sampled into the frame analysis's grids.
std::vector<SampleGrid> bench_roll_grids(const LegacyTables& tables);

}  // namespace ostrel::legacy::testing
