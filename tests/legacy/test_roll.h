// Synthetic rolls for the engine and exporter tests: a roll folder as a scan
// leaves it ("image.tiff" written by the scan writer, "session.json"), made
// at run time under build/test-out/rolls/. Every frame is a negative of a
// neutral scene on a known film base: its densities over the base are
// dense_c × f(x, y) with f in 0.08 .. 0.80 for the scene and exactly 1 on
// a dense block that covers 8 % of the frame (its edges blend smoothly into
// the scene), so the densest value of each
// channel, and with it the frame's black point, is known beforehand. The
// columns before, between and after the frames are bare film base.
//
//   auto roll = make_test_roll({});            // six frames, 3840 rows
//   auto touching = make_test_roll(touching_roll_options());
//
// A roll is generated once per set of options and reused by later tests
// (a stamp with the options' text marks it complete); concurrent test
// processes each build into a private folder and the first rename wins.
//
// To add a feature (a dust mask, heal spots, ...): add a field to
// TestRollOptions, include it in test_roll_fingerprint and apply it in
// make_test_roll.
#pragma once

#include "base/result.h"
#include "records/scan_meta.h"
#include "records/session.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct TestRollOptions {
  std::string name = "six-frames";  // folder under build/test-out/rolls
  uint32_t height = 3840;           // rows of the full-resolution level
  uint32_t frame_count = 6;
  uint32_t frame_width = 2048;                        // columns of each frame
  uint32_t gap = 256;                                 // film base between frames; 0: the frames touch
  uint32_t leader = 256;                              // film base before the first and after the last frame
  std::array<float, 3> base{224.0f, 216.0f, 208.0f};  // film base, 0..255
  std::array<float, 3> dense{1.10f, 1.25f, 1.40f};    // frame 0's densest area over the base (log10)
  float dense_step = 0.04f;                           // added to every channel for each later frame
  uint32_t dense_cycle = 0;  // when not 0, frame k is made as frame k mod dense_cycle: a long roll of a few scenes
  float pedestal = new_scan_pedestal;
  std::optional<float> base_level = 216.0f / 255.0f + new_scan_pedestal;  // the film's Zero, a fraction
  bool store_roll_base = true;  // the measured base in the scan metadata's roll_base
  // Every frame shows test patches instead of the scene: its upper half
  // (rows) a ramp of eight grey steps across its width, its lower half four
  // colour patches (test_patch_fractions).
  bool patches = false;
  // Every frame shows the fidelity scene (fidelity_scene.h) on the model
  // colour negative instead: `base` is then the orange mask's values, and
  // frame k is exposed `fidelity_stops[k]` stops from the metered exposure
  // (0 for frames past the list).
  bool fidelity = false;
  std::vector<float> fidelity_stops;
  // Only what the Legacy conversion reads is written in full: level 3 (its
  // pixels sampled at the middle of their 8 × 8 level-0 pixels) and the
  // levels above, halved from it; the levels below hold one tile each. A
  // long roll's file then takes about 1/64 of its full size, and its
  // writing as much of the time.
  bool reduced_only = false;
  // Tiles are written only up to the middle of the last frame (rounded up
  // to whole tile columns), as a scan stopped part way through leaves the
  // file; the session's frontier_px is that written width.
  bool partial_last_frame = false;
  // No "session.json" is written: a roll whose record was never saved.
  bool write_session = true;
  // "heatmap_dust.raw", "heatmap_scratches.raw" and "heatmap_ir.raw" at half
  // resolution (test_heatmap_cell tells their cells).
  bool heat_maps = false;
  // Heal spots stored in the session.
  std::vector<Spot> heal_spots;
  // Changes made to the described session before it is written (names,
  // turns, levels, film ...); the written text is part of the fingerprint.
  std::function<void(SessionJson&)> edit_session;
};

// The density fractions (R, G, B) of the patch frames at frame coordinates
// u (along the roll) and w (across), both 0..1: equal fractions 0.1, 0.2,
// .. 0.8 on the grey steps (a neutral subject), unequal ones on the colour
// patches.
std::array<float, 3> test_patch_fractions(float u, float w);

// The cell (column, row) of the half-resolution heat map `kind` (0 dust,
// 1 scratches, 2 infrared) for a roll of `map_width` × `map_height` cells:
// 0 except a 2 × 2 blob of 255 at (40, 40), an L of three cells of 255 at
// (80, 40), (81, 40), (80, 41), and two diagonal cells of 255 at (120, 40)
// and (121, 41); the infrared map also sets to 100 the first 10 % of the
// cells (column by column) of the first frame's span `ir_frame` [start, end)
// in map columns.
uint8_t test_heatmap_cell(int kind, uint32_t column, uint32_t row, uint32_t map_height,
                          std::array<uint32_t, 2> ir_frame);

// What a frame was made with.
struct TestFrameTruth {
  uint32_t x_start = 0;
  uint32_t x_end = 0;
  std::array<float, 3> dense{};  // densest area over the base
  std::array<float, 3> black{};  // its value on the 0..255 scale: base_c × 10^(−dense_c)
};

struct TestRoll {
  std::filesystem::path folder;
  uint32_t width = 0;  // written columns, the session's frontier_px
  uint32_t height = 0;
  std::array<float, 3> base{};
  std::vector<TestFrameTruth> frames;
  SessionJson session;  // as written to "session.json"
};

TestRollOptions touching_roll_options();  // six frames, no gaps
TestRollOptions short_roll_options();     // 1920 rows
// The fidelity scene on an orange-masked negative, 3840 rows, frames of
// 5760 columns: six frames (one and a half stop under, metered twice,
// half a stop and one stop over) with film base between them, and one metered frame alone, which has no
// gap between frames.
TestRollOptions fidelity_roll_options();
TestRollOptions fidelity_single_frame_options();
// The one-frame roll without a stored roll base: nothing measured its film.
TestRollOptions fidelity_unmeasured_options();

// Every option as text; a roll on disk is reused only when its stamp holds
// the same text.
std::string test_roll_fingerprint(const TestRollOptions& options);

// The layout and session of a roll without writing anything.
TestRoll describe_test_roll(const TestRollOptions& options);

// The 16-bit sample channel c of the full-resolution pixel (x, y) holds.
uint16_t test_roll_sample(const TestRollOptions& options, uint32_t x, uint32_t y, int c);

// Writes the roll folder (or finds it already written) and describes it.
Result<TestRoll> make_test_roll(const TestRollOptions& options);

}  // namespace ostrel::testing
