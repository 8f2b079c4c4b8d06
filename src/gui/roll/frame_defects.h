// A frame's view of the roll's heat maps: the cells under its window, the
// infrared verdict, its defect count per kind at its preset and its single
// combined defect mask. Everything runs on the interface thread with
// positional reads of the readers the roll grid holds open; the verdicts
// and counts are cached in the roll because the dust panel and the frame
// inspector ask for them at every redraw. Nothing here reports an error:
// a missing reader, an unknown frame or a failed read gives nothing.
#pragma once

#include "defects/heatmap_mask.h"
#include "defects/heatmap_reader.h"
#include "gui/roll/roll_session.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::gui {

// Dust, scratches, infrared: always visited in this order.
inline constexpr std::array<defects::HeatmapKind, 3> defect_kinds = {
    defects::HeatmapKind::dust, defects::HeatmapKind::scratches, defects::HeatmapKind::infrared};
inline constexpr std::array<std::string_view, 3> defect_kind_names = {"dust", "scratches", "infrared"};
// A kind's place in the arrays kept per kind (the heat maps, a frame's
// options and counts, the masks), which follow defect_kinds.
constexpr size_t defect_index(defects::HeatmapKind kind) { return static_cast<size_t>(kind); }
inline constexpr size_t infrared_index = defect_index(defects::HeatmapKind::infrared);
inline constexpr std::array<std::string_view, 3> heat_map_file_names = {"heatmap_dust.raw", "heatmap_scratches.raw",
                                                                        "heatmap_ir.raw"};

// The frame's own repair settings, else the defaults.
const DefectOptions& frame_defect_options(const RollSession& roll, uint32_t frame);

// The frame's columns on the roll: max(centre ∓ frame length / 2, 0), each
// truncated to a whole column (saturating); none for a frame not listed.
std::optional<std::pair<uint64_t, uint64_t>> frame_defect_columns(const RollSession& roll, uint32_t frame);

// The thresholds and smallest area for a kind at a preset on a reader's
// map; none for "Off" (a code past it acts as "Moderate", defect_preset.h).
std::optional<defects::HeatmapMaskParams> defect_mask_params(const defects::HeatmapReader& reader, size_t kind,
                                                             uint8_t preset);

// Whether more than a tenth of the cells under the frame read 64 or more
// on the infrared map. Cached per frame until the maps are opened again;
// without a reader, or for a frame not listed, false (not cached).
bool frame_infrared_refused(RollSession& roll, uint32_t frame);

// The number of defects of a kind under the frame at the frame's preset
// (its repair switch does not matter); cached per frame and kind with the
// preset it was counted at. None for "Off", a refused infrared map, no
// reader, a frame not listed or a failed read (none of these cached).
std::optional<uint64_t> frame_defect_count(RollSession& roll, uint32_t frame, size_t kind);

// A kind's defect mask carried onto a grid of `width` × `height` cells (a
// frame's thumbnail, unturned), as crop_resample_mask_max carries it: a
// cell is 255 when any map cell it covers is part of a defect. None when
// the window cannot be read, the reader's refusal rule refuses it or no
// defect survives. This is the grid's form: it reads the cells as the file
// holds them into a buffer kept by the calling thread and finds the
// defects as runs, so its cost is one pass over the cells.
std::optional<std::vector<uint8_t>> thumbnail_defect_mask(const defects::HeatmapReader& reader,
                                                          std::pair<uint64_t, uint64_t> columns,
                                                          const defects::HeatmapMaskParams& params, size_t width,
                                                          size_t height);

// The same step by step, as the definition: the window in rows
// (read_heatmap_window), its mask (threshold_heatmap_mask), resampled
// (crop_resample_mask_max).
std::optional<std::vector<uint8_t>> thumbnail_defect_mask_by_steps(const defects::HeatmapReader& reader,
                                                                   std::pair<uint64_t, uint64_t> columns,
                                                                   const defects::HeatmapMaskParams& params,
                                                                   size_t width, size_t height);

// One byte a cell, 0 clean or 255 defect, row-major.
struct FrameDefectMasks {
  std::vector<uint8_t> mask;
  uint64_t width = 0;
  uint64_t height = 0;
};

// The union of the masks of every kind whose repair is on, whose preset is
// not "Off" and whose reader is open, aligned at their top-left corners on
// the largest width and height; none when no kind gives a mask. Not cached.
std::optional<FrameDefectMasks> frame_defect_masks(const RollSession& roll, uint32_t frame);

// The kinds frame_defect_masks takes for a frame (repair on, preset not
// "Off", reader open), each with its thresholds, and the frame's columns;
// none for a frame not listed. Reads no cells.
using FrameMaskKinds =
    std::pair<std::pair<uint64_t, uint64_t>, std::vector<std::pair<size_t, defects::HeatmapMaskParams>>>;
std::optional<FrameMaskKinds> frame_mask_kinds(const RollSession& roll, uint32_t frame);

// One kind's part in a frame's combined mask: a reader (the roll's, or one
// of its own on the same file) and the kind's thresholds.
struct KindMaskSource {
  const defects::HeatmapReader* reader = nullptr;
  defects::HeatmapMaskParams params;
};

// What frame_defect_masks makes, from the kinds' readers alone, on any
// thread: the roll is not read.
std::optional<FrameDefectMasks> union_defect_masks(std::pair<uint64_t, uint64_t> columns,
                                                   std::span<const KindMaskSource> kinds);

// The same, each kind's mask made step by step (the window turned into rows,
// then thresholded): the plain form the quick one is checked against.
std::optional<FrameDefectMasks> frame_defect_masks_by_steps(const RollSession& roll, uint32_t frame);

}  // namespace ostrel::gui
