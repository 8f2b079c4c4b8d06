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

// The first fall of the mean brightness per column `p` from `before` to
// the median of its columns [from, to): the crossing of the half-way level,
// in scan columns (the left edge of the first column past it); -1 when it
// never falls that far.
inline double fall_in_profile(const std::vector<float>& p, float before, size_t from, size_t to) {
  if (from >= to || to > p.size()) return -1;
  std::vector<float> after(p.begin() + static_cast<long>(from), p.begin() + static_cast<long>(to));
  std::nth_element(after.begin(), after.begin() + after.size() / 2, after.end());
  const float half = (before + after[after.size() / 2]) / 2;
  size_t x = 1;
  while (x < p.size() && p[x] >= half) ++x;
  if (x >= p.size()) return -1;
  // Linear crossing between x - 1 and x; the first column past it starts half a column later.
  const double t = (p[x - 1] - half) / (p[x - 1] - p[x]);
  return static_cast<double>(x - 1) + t + 0.5;
}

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
  return fall_in_profile(p, gate, drop + 300, drop + 800);
}

// A slide's clear leader reads as bright as the empty gate (the slide
// exposure clips both), so such a scan shows no edge where the film
// begins; the end of its leader of `leader` columns, where the first
// frame's denser film starts, places the film instead: the crossing of
// half-way between the leader and the frame after it, less the leader's
// length; -1 when the first columns show no such fall.
inline double film_edge_by_leader_end(const pipeline::ScanFile& scan, uint32_t leader) {
  auto profile = pipeline::read_column_profile(scan.fd->get(), *scan.layout, 8, 0);
  if (!profile.ok()) return -1;
  const std::vector<float>& p = *profile;
  const float clear = p[2];
  size_t fall = 0;
  while (fall < p.size() && p[fall] > clear - 0.2f) ++fall;
  if (fall == 0 || fall + 216 >= p.size()) return -1;
  const double end = fall_in_profile(p, clear, fall + 16, fall + 216);
  return end < 0 ? -1 : end - leader;
}

// The scan column of frame i's centre on the emulated film, its edge at
// scan column `edge`.
inline double emulated_frame_centre(double edge, uint32_t i, const usb::emu::FilmSpec& film = {}) {
  return edge + static_cast<double>(usb::emu::frame_start_column(film, i)) + usb::emu::film_frame_columns / 2.0;
}

}  // namespace ostrel::testing
