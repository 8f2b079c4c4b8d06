// The frame patch-fill job: for a frame shown at full resolution, the heal
// spots repaired at full resolution as small patches. Spots whose boxes,
// grown by a margin of 71 pixels, overlap share one group: one read of the
// scan, one render, one inpainting of the healed defect kinds and one
// patch fill, and one patch holding only the spots' discs. It runs on a
// thread of its own at nice 10 and sends one PatchFillResult; a group that
// cannot be read gives no patch and the others are still made.
#pragma once

#include "base/chan.h"
#include "defects/heal_spots.h"
#include "gui/heal/heal_buffers.h"
#include "gui/platform/window.h"
#include "gui/services/repaint.h"
#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/frame_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::gui {

// Cells around each spot that the patch fill and the inpainting may draw from.
inline constexpr int64_t patch_margin = 71;

// The union of the masks of the kinds healed on the frame. Its cells (row
// by row, non-zero a defect) span the level-0 columns [first_column,
// end_column) and all rows; the job cuts it to each group's rectangle.
struct PatchDefectMask {
  std::vector<uint8_t> cells;
  uint64_t width = 0;
  uint64_t height = 0;
  double first_column = 0.0;
  double end_column = 0.0;
};

struct PatchJobKey {
  uint64_t spots_hash = 0;
  uint32_t frame = 0;
  float center_x = 0.0f;
  float frame_width = 0.0f;
  legacy::PreviewParams preview_params;
  uint8_t orientation = 0;
  // Dust preset, dust heal, scratches preset, scratches heal, infrared
  // preset, infrared heal.
  std::array<uint8_t, 6> switches{};
  friend bool operator==(const PatchJobKey&, const PatchJobKey&) = default;
};

struct HealPatch {
  // The rectangle in level-0 roll pixels, x1 and y1 exclusive.
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  RgbaImage image;  // turned as the frame is shown; opaque on the spots' discs only
};

struct PatchFillResult {
  std::vector<HealPatch> patches;  // one per group that gave a patch, in group order
  PatchJobKey key;
};

struct PatchFillJob {
  chan::Sender<PatchFillResult> result;
  std::vector<Spot> spots;  // the frame's spots that are on; level-0 roll pixels
  std::optional<PatchDefectMask> defect_mask;
  legacy::PreviewParams preview_params;
  PatchJobKey key;
  pipeline::ScanFile scan;
  RepaintHandle repaint;
  uint64_t scan_width = 0;  // level-0 columns
  float center_x = 0.0f;
  float frame_width = 0.0f;
  uint8_t orientation = 0;
  // Where each group's rendered rectangle and its repair are borrowed
  // from; none kept unless the job's slot shares its shelf.
  HealBuffers buffers;
};

// A rectangle of frame cells, right and bottom exclusive.
struct CellBox {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  [[nodiscard]] bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const CellBox&, const CellBox&) = default;
};

// The cells within max(r, 0.71) of a spot (a NaN radius counts as 0.71),
// rounded out to whole cells and clipped to the frame of width × height;
// empty for a spot off the frame or with a NaN centre.
CellBox spot_box(const defects::HealSpot& spot, int64_t width, int64_t height);

// The box grown by the margin on each side, clipped to the frame.
CellBox grown_box(const CellBox& box, int64_t width, int64_t height);

struct SpotGroup {
  std::vector<size_t> members;  // indices into the spots, ascending
  CellBox outer;                // the union of the members' grown boxes
  CellBox inner;                // the union of their spot boxes
};

// Spots (in frame cells) whose grown boxes overlap, directly or through
// others, in one group; edges that only touch do not overlap. Spots with an
// empty box take part in nothing. Groups are ordered by their first member.
std::vector<SpotGroup> group_patch_spots(std::span<const defects::HealSpot> spots, int64_t width, int64_t height);

// What the job sends, worked out on the calling thread.
PatchFillResult frame_patchfill_images(const PatchFillJob& job);

// The job's body: lowers its thread to nice 10, sends the result (dropped
// when nobody listens any more) and asks for a repaint.
void frame_patchfill_job_thread(PatchFillJob job);

}  // namespace ostrel::gui
