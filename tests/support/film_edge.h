// Where the emulated film lies in a scan of it: the scan column of the
// film's leading edge (roll column 0), found from the scan alone, so that a
// test can set what it found against what the emulated film holds.
#pragma once

#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_file.h"
#include "scanners/usb/emu/film_render.h"

#include <algorithm>
#include <vector>

namespace ostrel::testing {

// The empty gate before the edge reads brighter than the base after it. The
// crossing of the half-way level in the mean brightness of the first
// columns, in scan columns (the first base column's left edge); -1 when the
// scan shows no such edge.
inline double film_edge_in_scan(const pipeline::ScanFile& scan) {
  auto profile = pipeline::read_column_profile(scan.fd->get(), *scan.layout, 4, 0);
  if (!profile.ok()) return -1;
  const std::vector<float>& p = *profile;
  const float gate = p[2];
  size_t drop = 0;
  while (drop < p.size() && p[drop] > gate - 0.02f) ++drop;
  if (drop + 800 >= p.size()) return -1;
  std::vector<float> base(p.begin() + static_cast<long>(drop) + 300, p.begin() + static_cast<long>(drop) + 800);
  std::nth_element(base.begin(), base.begin() + base.size() / 2, base.end());
  const float half = (gate + base[base.size() / 2]) / 2;
  size_t x = 1;
  while (x < p.size() && p[x] >= half) ++x;
  if (x >= p.size()) return -1;
  // Linear crossing between x - 1 and x; the first base column starts half a column later.
  const double t = (p[x - 1] - half) / (p[x - 1] - p[x]);
  return static_cast<double>(x - 1) + t + 0.5;
}

// The scan column of frame i's centre on the emulated film, its edge at
// scan column `edge`.
inline double emulated_frame_centre(double edge, uint32_t i, const usb::emu::FilmSpec& film = {}) {
  return edge + static_cast<double>(usb::emu::frame_start_column(film, i)) + usb::emu::film_frame_columns / 2.0;
}

}  // namespace ostrel::testing
