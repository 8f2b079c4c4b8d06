/*
 * Collects one frame's spots, render parameters, window, orientation and defect masks from a roll
 * session into a job. Both job makers look the frame up, fill the common fields through job_for,
 * build the key from them and then read the heat maps over the frame's columns with
 * heat_map_overlay_mask. FrameHealJob keeps a mask for each kind with a flag for healing, while
 * PatchFillJob gets the healed kinds merged into one. Without a scan, or for a frame that is not
 * found, there is no job.
 */
#include "gui/heal/heal_job_inputs.h"

#include "defects/heatmap_mask.h"
#include "defects/mask_geometry.h"
#include "gui/heal/heal_images.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "roll_model/frame_lookup.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// What both jobs take alike from the roll: the frame's spots that are on,
// its render parameters, window and orientation, the scan and its width.
template <class Job>
Job job_for(const RollSession& roll, const pipeline::FrameSpan& span, RepaintHandle repaint) {
  Job job;
  job.spots = spots_on_for_frame(roll, span.number);
  job.preview_params = frame_preview_params(roll, span.number);
  // The scan is dereferenced unchecked here, so a caller has to test roll.scan first, as both do.
  job.scan = *roll.scan;
  job.repaint = std::move(repaint);
  job.scan_width = roll.roll_length->load();
  job.center_x = span.center_x;
  job.frame_width = frame_picture_width(roll, span);
  job.orientation = frame_orientation_code(roll, span.number);
  return job;
}

}  // namespace

std::optional<DefectOverlayMask> heat_map_overlay_mask(const defects::HeatmapReader& reader, size_t kind,
                                                       uint8_t preset, uint64_t x0, uint64_t x1) {
  // These checks guard the colour lookup by kind and the two divisions further down.
  if (kind >= overlay_colours.size() || reader.map_width == 0 || reader.scan_width == 0) return std::nullopt;
  const auto params = defect_mask_params(reader, kind, preset);
  if (!params) return std::nullopt;
  auto window = defects::read_heatmap_window(reader, x0, x1);
  if (!window) return std::nullopt;
  auto mask = defects::threshold_heatmap_mask(window->cells, window->width, window->height, *params);
  if (!mask) return std::nullopt;
  // The map columns the reader took, back in scan columns.
  const uint64_t first_cell = x0 * reader.map_width / reader.scan_width;
  // With 1000 map columns over 8000 scan columns a cell spans 8. An x0 of 2005 falls in cell 250,
  // so the mask begins at column 2000, the cell's edge, and not at x0.
  const double per_cell = static_cast<double>(reader.scan_width) / static_cast<double>(reader.map_width);
  DefectOverlayMask out;
  out.cells = std::move(*mask);
  out.width = window->width;
  out.height = window->height;
  out.first_column = static_cast<double>(first_cell) * per_cell;
  out.end_column = static_cast<double>(first_cell + window->width) * per_cell;
  out.colour = {overlay_colours[kind][0], overlay_colours[kind][1], overlay_colours[kind][2]};
  return out;
}

std::optional<FrameHealJob> frame_heal_job_for(const RollSession& roll, uint32_t frame, uint64_t level,
                                               RepaintHandle repaint) {
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (!roll.scan || span == nullptr) return std::nullopt;
  auto job = job_for<FrameHealJob>(roll, *span, std::move(repaint));
  // A level past the coarsest is taken as the coarsest, and the key below holds the level after
  // this cap.
  job.level = std::min<uint64_t>(level, pipeline::SCAN_LEVELS - 1);
  const DefectOptions& options = frame_defect_options(roll, frame);
  job.key = HealJobKey{job.level, frame, defect_switches(options), job.orientation, spots_hash(job.spots)};
  // The level-0 columns the job reads: its first and end column at the
  // level, as the reader rounds and clips them, scaled back.
  const float s = static_cast<float>(uint64_t{1} << job.level);
  // Clamped at 0 before the cast, because converting a negative float to an unsigned integer is
  // undefined. At level 2, centre 1000 and width 400 give first 200 and end 300, read back as
  // columns 800 to 1200.
  const auto first = static_cast<uint64_t>(std::round(std::max((job.center_x - job.frame_width / 2.0f) / s, 0.0f)));
  // The end also stops at the level's last whole pixel: 1003 scan columns at level 2 count as 250.
  const auto end =
      std::min(static_cast<uint64_t>(std::max(std::round((job.center_x + job.frame_width / 2.0f) / s), 0.0f)),
               job.scan_width >> job.level);
  for (size_t kind = 0; kind < 3; ++kind) {
    const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
    if (!reader || end <= first) continue;
    job.defect_masks[kind] =
        heat_map_overlay_mask(*reader, kind, options[kind].preset, first << job.level, end << job.level);
    // The mask is kept whether or not its kind is healed; this flag tells the two cases apart.
    if (job.defect_masks[kind]) job.defect_masks[kind]->heal = options[kind].remove != 0;
  }
  return job;
}

std::optional<PatchFillJob> frame_patch_job_for(const RollSession& roll, uint32_t frame, RepaintHandle repaint) {
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (!roll.scan || span == nullptr) return std::nullopt;
  auto job = job_for<PatchFillJob>(roll, *span, std::move(repaint));
  const DefectOptions& options = frame_defect_options(roll, frame);
  // The values follow the declaration order of PatchJobKey, so the two must change together. The
  // compiler would accept center_x and frame_width swapped, both being floats.
  job.key = PatchJobKey{spots_hash(job.spots), frame,           job.center_x,        job.frame_width,
                        job.preview_params,    job.orientation, defect_switches(options)};
  // The union of the healed kinds, read over the columns the job's frame
  // window covers; every kind's map spans them alike when the maps share
  // their resolution, else the first healed kind's grid takes the others.
  const auto x0f = static_cast<uint64_t>(std::round(std::max(0.0f, job.center_x - job.frame_width * 0.5f)));
  const uint64_t x1f = std::min(
      static_cast<uint64_t>(std::max(0.0f, std::round(job.center_x + job.frame_width * 0.5f))), job.scan_width);
  for (size_t kind = 0; kind < 3 && x1f > x0f; ++kind) {
    const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
    // Unlike in frame_heal_job_for, a kind that is not healed is left out altogether, so
    // defect_mask stays empty when no kind is healed.
    if (!reader || options[kind].remove == 0) continue;
    auto mask = heat_map_overlay_mask(*reader, kind, options[kind].preset, x0f, x1f);
    if (!mask) continue;
    if (!job.defect_mask) {
      job.defect_mask =
          PatchDefectMask{std::move(mask->cells), mask->width, mask->height, mask->first_column, mask->end_column};
      continue;
    }
    PatchDefectMask& together = *job.defect_mask;
    // The crop covers the whole grid of the first mask, so that the cells of onto line up with
    // those of together. Taking the maximum keeps a defect smaller than a target cell, which
    // averaging could fade away.
    const std::vector<uint8_t> onto =
        defects::crop_resample_mask_max(mask->cells, mask->width, mask->height, together.width, together.height,
                                        {0, 0, together.width, together.height});
    // Cells are only ever set here, so a later kind cannot clear what an earlier one marked.
    for (size_t i = 0; i < onto.size(); ++i)
      if (onto[i] != 0) together.cells[i] = 255;
  }
  return job;
}

}  // namespace ostrel::gui
