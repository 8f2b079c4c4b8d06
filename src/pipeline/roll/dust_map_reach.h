// How far a roll's infrared dust map reaches along its film, as the roll's
// files stand now, and which frames it leaves without dust removal. What
// the window says of a missing map is worked out from this each time, not
// remembered from the failure that caused it: once the map is made again
// over the frames, nothing is left to say.
#pragma once

#include "pipeline/roll/frame_span.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::pipeline {

struct DustMapReach {
  std::optional<uint64_t> mapped;  // scan columns "heatmap_ir.raw" covers; none without a map
  uint64_t kept = 0;               // scan columns of infrared "ir.raw" holds
  friend bool operator==(const DustMapReach&, const DustMapReach&) = default;
};

// Reads the heads of the roll folder's "heatmap_ir.raw" and "ir.raw": a
// file that is missing, not a regular file or whose head does not read
// counts as none (no map, nothing kept).
DustMapReach read_dust_map_reach(const std::filesystem::path& folder);

// What tells that either file changed: each one's device, inode, size and
// time of change (all zero while it is missing). Cheap enough to look at
// every second.
struct DustMapFiles {
  dev_t map_device = 0;
  ino_t map_inode = 0;
  off_t map_size = 0;
  int64_t map_changed_ns = 0;
  off_t raw_size = 0;
  int64_t raw_changed_ns = 0;
  friend bool operator==(const DustMapFiles&, const DustMapFiles&) = default;
};
DustMapFiles look_at_dust_map_files(const std::filesystem::path& folder);

// Columns of one numbered frame the map leaves without dust removal.
struct UncoveredFrame {
  uint32_t number = 0;
  uint32_t columns = 0;  // the frame's columns left out
  uint32_t width = 0;    // all its columns
  bool whole() const { return columns == width; }
  friend bool operator==(const UncoveredFrame&, const UncoveredFrame&) = default;
};

struct DustMapGaps {
  // Frames past the map whose infrared "ir.raw" holds: the map can still be
  // made over them.
  std::vector<UncoveredFrame> unmapped;
  // Frames past the infrared the scan kept: nothing can map them.
  std::vector<UncoveredFrame> unkept;
  bool empty() const { return unmapped.empty() && unkept.empty(); }
  friend bool operator==(const DustMapGaps&, const DustMapGaps&) = default;
};

// The numbered frames (in the order given) whose windows reach past what
// the map covers, each split between what "ir.raw" holds and what it lacks.
// Only the first `scanned` columns count: past them the scan holds no
// picture to clean.
DustMapGaps dust_map_gaps(std::span<const FrameSpan> frames, const DustMapReach& reach, uint64_t scanned = UINT64_MAX);

}  // namespace ostrel::pipeline
