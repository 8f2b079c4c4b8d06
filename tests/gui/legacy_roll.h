// A synthetic 3840-row roll for the Legacy conversion's window tests: a
// private copy of its folder (the scan file linked, the record copied, so
// that saving writes only the copy), opened as the window opens a library
// roll.
#pragma once

#include "../legacy/test_roll.h"  // the synthetic rolls, not this folder's test roll
#include "edit_roll.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_open.h"
#include "legacy/analysis_anchors.h"
#include "legacy/tables/loader.h"
#include "support/passed_test_cleanup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

namespace ostrel::gui::testing {

inline ostrel::testing::TestRollOptions legacy_roll_options(uint32_t height) {
  ostrel::testing::TestRollOptions o;
  o.name = fmt::format("gui-legacy-{}", height);
  o.height = height;
  o.frame_count = 4;
  // Wide enough that the grid's previews read level 3, which a reduced
  // roll holds in full.
  o.frame_width = 4096;
  o.reduced_only = true;
  return o;
}

// A two-frame negative, written in full, whose film base (120, 100,
// 80 of 255) is far denser than the Zero the analysis anchors on (about
// 220): the whole negative, and most of all its densest samples (the light
// tones of the print), lies low on the linear scale.
inline ostrel::testing::TestRollOptions dense_base_roll_options() {
  ostrel::testing::TestRollOptions o;
  o.name = "gui-dense-base";
  o.height = 3840;  // the height the Legacy tables are made for
  o.frame_count = 2;
  o.frame_width = 1536;
  o.base = {120.0f, 100.0f, 80.0f};
  return o;
}

// A private copy of the roll made with `options`, opened as a library roll.
inline RollSession open_legacy_roll_copy(const ostrel::testing::TestRollOptions& options) {
  namespace fs = std::filesystem;
  auto made = ostrel::testing::make_test_roll(options);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "legacy_rolls" / test_folder_name();
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A hard link would keep the shared roll's scan on the disk after the
  // suite has removed the roll itself.
  ostrel::testing::remove_after_passing(folder);
  std::error_code ec;
  fs::create_hard_link(made.value().folder / "image.tiff", folder / "image.tiff", ec);
  if (ec) fs::copy_file(made.value().folder / "image.tiff", folder / "image.tiff");
  fs::copy_file(made.value().folder / "session.json", folder / "session.json");
  auto roll = load_library_roll(folder, 1, NewRollDefaults{}, ExifDefaults{}, system_clock());
  EXPECT_TRUE(roll.ok()) << (roll.ok() ? "" : roll.error().chain());
  return std::move(roll).value();
}

inline RollSession open_legacy_roll_copy(uint32_t height) { return open_legacy_roll_copy(legacy_roll_options(height)); }

// The roll's analysis on a thread of its own, as the window runs it.
inline RollDecisions analyse_roll(const RollSession& roll) {
  RollAnalysisJob job;
  job.scan = *roll.scan;
  job.frames = roll.frames;
  job.tables = legacy::shared_legacy_tables();
  job.gains = {job.tables->velket_gains[0], job.tables->velket_gains[1], job.tables->velket_gains[2]};
  job.scan_width = roll.roll_length->load();
  job.anchors.zero_anchor = legacy::legacy_zero_anchor(roll.session.scan.pedestal);
  std::optional<Result<RollDecisions>> got;
  std::thread([&] { got.emplace(prescan_tone_job_thread(job)); }).join();
  EXPECT_TRUE(got->ok()) << got->error().chain();
  return got->ok() ? got->value() : RollDecisions{};
}

}  // namespace ostrel::gui::testing
