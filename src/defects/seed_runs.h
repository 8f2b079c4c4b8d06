// The labelling both heat-map mask builders share: seed cells (those whose
// byte reaches a threshold) gathered into runs along the plane's lines,
// runs joined into 4-connected regions by union-find, and the size-class
// limits that decide which surviving regions are painted.
#pragma once

#include "defects/heatmap_mask.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

// A stretch of seed cells [begin, end) of one line. Runs are made line by
// line, each left to right, so walking them in order visits every region's
// cells in the plane's own order.
struct SeedRun {
  size_t row = 0;  // the line
  uint32_t begin = 0;
  uint32_t end = 0;
  size_t parent = 0;  // union-find link to the run that stands for the region
};

size_t find_root(std::vector<SeedRun>& runs, size_t i);

// The 4-connected seed regions of a byte plane of `lines` lines of
// `line_length` cells: a cell is a seed when its byte reaches `first_seed`
// (none when it is past 255). Runs of consecutive lines that share a place
// belong to one region.
std::vector<SeedRun> label_seed_runs(const uint8_t* cells, size_t line_length, size_t lines, unsigned first_seed);

// Each byte's probability (byte / 255 in float), and the smallest byte
// whose probability reaches `low` (256: none does, as with a NaN `low`).
// The probability grows with the byte, so every byte from there on is a
// seed.
struct SeedScale {
  std::array<float, 256> probability{};
  unsigned first_seed = 256;
};
SeedScale seed_scale(float low);

// The area limit of each class of the schedule over the areas of the
// surviving regions (the class's percentile of them, interpolated linearly
// between neighbours); none when the schedule does not hold. A region is
// painted when some limit reaches its area.
std::optional<std::vector<float>> class_area_limits(std::vector<float> areas,
                                                    std::span<const PercentileClass> schedule);

}  // namespace ostrel::defects
