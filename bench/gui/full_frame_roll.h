// A generated roll of one full-size frame (5,760 × 3,840) with its scan file
// open, for the benchmarks that read, render and heal one whole frame.
#pragma once

#include "pipeline/scan_file/scan_file.h"
#include "test_roll.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel {

struct FullFrameRoll {
  testing::TestRoll roll;
  pipeline::ScanFile scan;
};

// Aborts the benchmark when the roll cannot be made or opened: every figure
// after that would be meaningless.
inline FullFrameRoll make_full_frame_roll(const char* name) {
  testing::TestRollOptions o;
  o.name = name;
  o.height = 3840;
  o.frame_count = 1;
  o.frame_width = 5760;
  auto made = testing::make_test_roll(o);
  if (!made.ok()) {
    std::fprintf(stderr, "%s\n", made.error().chain().c_str());
    std::abort();
  }
  auto opened = pipeline::open_scan_file(made.value().folder / "image.tiff");
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().chain().c_str());
    std::abort();
  }
  return {made.value(), opened.value()};
}

}  // namespace ostrel
