// The frame heal job: for a frame shown enlarged, at one reduced level of
// the scan's pyramid, one overlay per defect kind (its colour at alpha 150
// on its cells) and one picture of the repaired pixels (the defects of the
// kinds switched to healing, inpainted, and the heal spots, patch-filled),
// all turned as the frame is shown. It runs on a thread of its own at nice
// 10 and sends one FrameHealResult. A scan that cannot be read, or too
// little memory, leaves the images out and says why in a sentence for the
// screen.
#pragma once

#include "base/chan.h"
#include "gui/heal/heal_buffers.h"
#include "gui/platform/window.h"
#include "gui/services/repaint.h"
#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/frame_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// One defect kind's thresholded mask. Its cells (row by row, non-zero a
// defect) span the level-0 columns [first_column, end_column) of the roll,
// normally the frame's window, and all its rows; the job clips it to the
// columns it reads, so the parts before column 0 or past the scan's width
// fall away instead of stretching the rest.
struct DefectOverlayMask {
  std::vector<uint8_t> cells;
  uint64_t width = 0;
  uint64_t height = 0;
  double first_column = 0.0;
  double end_column = 0.0;
  std::array<uint8_t, 3> colour{};  // dust 255, 40, 40; scratches 40, 200, 255; infrared 255, 220, 0
  bool heal = false;                // the kind's heal switch for the frame
};

// What a request was made from; the job returns it unchanged.
struct HealJobKey {
  uint64_t level = 0;
  uint32_t frame = 0;
  // Dust preset, dust heal, scratches preset, scratches heal, infrared
  // preset, infrared heal (a preset of 3 is off).
  std::array<uint8_t, 6> switches{};
  uint8_t orientation = 0;
  uint64_t spots_hash = 0;
  friend bool operator==(const HealJobKey&, const HealJobKey&) = default;
};

struct FrameHealResult {
  std::optional<RgbaImage> healed;                   // opaque on repaired cells
  std::array<std::optional<RgbaImage>, 3> overlays;  // dust, scratches, infrared
  HealJobKey key;
  std::optional<std::string> failure;  // a whole sentence: why nothing could be made
};

struct FrameHealJob {
  chan::Sender<FrameHealResult> result;
  std::vector<Spot> spots;                                       // the frame's spots that are on; level-0 roll pixels
  std::array<std::optional<DefectOverlayMask>, 3> defect_masks;  // dust, scratches, infrared
  HealJobKey key;
  legacy::PreviewParams preview_params;
  pipeline::ScanFile scan;
  RepaintHandle repaint;
  uint64_t scan_width = 0;  // level-0 columns
  uint64_t level = 1;       // the pyramid level read
  float center_x = 0.0f;
  float frame_width = 0.0f;
  uint8_t orientation = 0;  // quarter turns in bits 0-1, mirrors in bits 2 and 3
  // Where the rendered frame and its repair are borrowed from; none kept
  // unless the job's slot shares its shelf.
  HealBuffers buffers;
};

// What the job sends, worked out on the calling thread.
FrameHealResult frame_heal_images(const FrameHealJob& job);

// The sentence sent when the job runs out of memory.
std::string heal_memory_failure(uint32_t frame);

// The job's body: lowers its thread to nice 10, sends the result (dropped
// when nobody listens any more) and asks for a repaint. Running out of
// memory sends a result that says so instead of ending the thread.
void frame_heal_job_thread(FrameHealJob job);

}  // namespace ostrel::gui
