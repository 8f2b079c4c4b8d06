/*
 * Answers, from the roll's defect heat maps, whether a frame's infrared is refused, how many
 * defects of a kind it has, and where its masks lie. Questions asked by frame number first turn
 * the frame into a window of scan columns, then read that window from the map of each kind
 * concerned. Masks can be made by two routes, from runs in column order or by thresholding a whole
 * mask step by step, and the frame-sized ones share the same union code. Refusals and counts are
 * remembered on the roll by frame number and are not cleared here, so whatever changes a frame's
 * window or a map must drop them.
 */
#include "gui/roll/frame_defects.h"

#include "base/num.h"
#include "defects/heatmap_runs.h"
#include "defects/mask_geometry.h"
#include "gui/roll/frame_window_steps.h"
#include "roll_model/defect_preset.h"
#include "roll_model/frame_lookup.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

// A frame at the scan's start can reach left of column 0; an edge at -12.5 becomes column 0.
uint64_t column_of(float x) { return sat_cast<uint64_t>(std::max(x, 0.0f)); }

}  // namespace

// A look-up without insertion: a frame with no options of its own shares the default. The
// reference may point into the roll's map, so it must not be kept past a change to that entry.
const DefectOptions& frame_defect_options(const RollSession& roll, uint32_t frame) {
  const auto it = roll.defect_options.find(frame);
  return it == roll.defect_options.end() ? default_defect_options : it->second;
}

std::optional<std::pair<uint64_t, uint64_t>> frame_defect_columns(const RollSession& roll, uint32_t frame) {
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr) return std::nullopt;
  const float half = frame_picture_width(roll, *span) / 2.0f;
  // A frame centred at 1000 with a picture width of 600 gives columns 700 and 1300.
  return std::pair{column_of(span->center_x - half), column_of(span->center_x + half)};
}

std::optional<defects::HeatmapMaskParams> defect_mask_params(const defects::HeatmapReader& reader, size_t kind,
                                                             uint8_t preset) {
  if (kind >= defect_kinds.size()) return std::nullopt;
  // Widths beyond 32 bits are held at UINT32_MAX, since a plain cast would wrap them to a small
  // number.
  return defects::heatmap_mask_params(defect_kinds[kind], acting_preset(preset),
                                      static_cast<uint32_t>(std::min<uint64_t>(reader.map_width, UINT32_MAX)),
                                      static_cast<uint32_t>(std::min<uint64_t>(reader.scan_width, UINT32_MAX)));
}

// Decides once per frame and remembers the answer on the roll, which is why the roll is not const
// here.
bool frame_infrared_refused(RollSession& roll, uint32_t frame) {
  if (const auto cached = roll.infrared_refused.find(frame); cached != roll.infrared_refused.end())
    return cached->second;
  const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[infrared_index];
  const auto columns = frame_defect_columns(roll, frame);
  // This answer is not remembered, so the question is decided properly once the map and the frame
  // are both there.
  if (!reader || !columns) return false;
  bool refused = false;
  if (reader->refusal) {
    // The cells are read only when the map carries a refusal rule; without one the frame is not
    // refused.
    const auto cells = defects::read_heatmap_columns(*reader, columns->first, columns->second);
    refused = cells && defects::refused_by(*reader->refusal, cells->cells);
  }
  roll.infrared_refused[frame] = refused;
  return refused;
}

// Gives no value when there is nothing to count with: an unknown kind, a preset without
// thresholds, refused infrared, or a missing frame or map. That differs from 0, which means the
// analysis ran or failed without finding a defect.
std::optional<uint64_t> frame_defect_count(RollSession& roll, uint32_t frame, size_t kind) {
  if (kind >= defect_kinds.size()) return std::nullopt;
  const uint8_t preset = frame_defect_options(roll, frame)[kind].preset;
  if (!defects::heatmap_thresholds(defect_kinds[kind], acting_preset(preset))) return std::nullopt;
  // Stands before the cache look-up, so a refused frame reports no count even if one was
  // remembered.
  if (kind == infrared_index && frame_infrared_refused(roll, frame)) return std::nullopt;
  if (const auto slots = roll.defect_counts.find(frame); slots != roll.defect_counts.end()) {
    const DefectCount& slot = slots->second[kind];
    // A count holds only for the preset it was made with. There is one slot per kind, so going
    // from one preset to another and back counts again each time.
    if (slot.valid && slot.preset == preset) return slot.count;
  }
  const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
  const auto columns = frame_defect_columns(roll, frame);
  // Nothing is stored on these early exits, so the next call tries again.
  if (!reader || !columns) return std::nullopt;
  const auto window = defects::read_heatmap_window(*reader, columns->first, columns->second);
  if (!window) return std::nullopt;
  const auto params = defect_mask_params(*reader, kind, preset);
  if (!params) return std::nullopt;
  uint64_t count = 0;
  const cv::Mat probabilities = defects::heatmap_to_probabilities(window->cells, window->width, window->height);
  if (!probabilities.empty()) {
    // A failed analysis counts as no defects, as the dust panel shows it.
    const auto regions = defects::hysteresis_defect_mask(probabilities, params->min_area, params->low, params->high);
    if (regions.ok()) count = regions->regions.size();
  }
  // Indexing by frame may create the slots of the other kinds as well; the valid flag tells this
  // filled slot from those.
  roll.defect_counts[frame][kind] = DefectCount{true, preset, count};
  return count;
}

std::optional<std::vector<uint8_t>> thumbnail_defect_mask(const defects::HeatmapReader& reader,
                                                          std::pair<uint64_t, uint64_t> columns,
                                                          const defects::HeatmapMaskParams& params, size_t width,
                                                          size_t height) {
  // A frame's window is megabytes; the buffer stays with the thread (the
  // interface's) from frame to frame instead of being faulted in anew.
  thread_local defects::HeatmapColumns window;
  if (!defects::read_heatmap_columns_into(reader, columns.first, columns.second, window)) return std::nullopt;
  // Tests the cells just read, so the refusal needs no second read of the map.
  if (reader.refusal && defects::refused_by(*reader.refusal, window.cells)) return std::nullopt;
  const auto runs = defects::heatmap_mask_runs(window.cells, window.columns, window.rows, params);
  if (!runs) return std::nullopt;
  return defects::resample_runs_max(*runs, window.columns, window.rows, width, height);
}

// Takes the same arguments as thumbnail_defect_mask, but thresholds the window into a whole mask
// before bringing it to the thumbnail's size.
std::optional<std::vector<uint8_t>> thumbnail_defect_mask_by_steps(const defects::HeatmapReader& reader,
                                                                   std::pair<uint64_t, uint64_t> columns,
                                                                   const defects::HeatmapMaskParams& params,
                                                                   size_t width, size_t height) {
  const auto window = defects::read_heatmap_window(reader, columns.first, columns.second);
  if (!window) return std::nullopt;
  const auto mask = defects::threshold_heatmap_mask(window->cells, window->width, window->height, params);
  if (!mask) return std::nullopt;
  // The last argument starts at 0, 0 and spans the full output, so the whole thumbnail is made and
  // nothing is cropped away.
  return defects::crop_resample_mask_max(*mask, window->width, window->height, width, height, {0, 0, width, height});
}

namespace {

using ColumnWindow = std::pair<uint64_t, uint64_t>;
using KindMask = std::optional<FrameDefectMasks> (*)(const defects::HeatmapReader&, ColumnWindow,
                                                     const defects::HeatmapMaskParams&);

// One kind's mask over a frame's window, found as runs in the map's own
// column order: a whole frame's cells are never turned into rows first.
std::optional<FrameDefectMasks> kind_mask(const defects::HeatmapReader& reader, ColumnWindow columns,
                                          const defects::HeatmapMaskParams& params) {
  defects::HeatmapColumns window;
  if (!defects::read_heatmap_columns_into(reader, columns.first, columns.second, window)) return std::nullopt;
  if (reader.refusal && defects::refused_by(*reader.refusal, window.cells)) return std::nullopt;
  const auto runs = defects::heatmap_mask_runs(window.cells, window.columns, window.rows, params);
  if (!runs) return std::nullopt;
  // Source and target sizes are equal, so this step only spreads the runs out into a full mask,
  // one value per cell.
  return FrameDefectMasks{defects::resample_runs_max(*runs, window.columns, window.rows, window.columns, window.rows),
                          window.columns, window.rows};
}

// Has the same signature as kind_mask, so either can be passed to the union code as a KindMask.
std::optional<FrameDefectMasks> kind_mask_by_steps(const defects::HeatmapReader& reader, ColumnWindow columns,
                                                   const defects::HeatmapMaskParams& params) {
  auto window = defects::read_heatmap_window(reader, columns.first, columns.second);
  if (!window) return std::nullopt;
  auto mask = defects::threshold_heatmap_mask(window->cells, window->width, window->height, params);
  if (!mask) return std::nullopt;
  return FrameDefectMasks{std::move(*mask), window->width, window->height};
}

// Merges the kinds' masks into one that is 255 wherever at least one of them is set. The parameter
// kind_mask hides the function of that name, so the route the caller passed is the one that runs.
std::optional<FrameDefectMasks> union_of_kind_masks(ColumnWindow columns, std::span<const KindMaskSource> kinds,
                                                    KindMask kind_mask) {
  std::vector<FrameDefectMasks> kept;
  for (const KindMaskSource& kind : kinds)
    if (auto mask = kind_mask(*kind.reader, columns, kind.params)) kept.push_back(std::move(*mask));
  // A kind whose mask could not be made is left out; with none left the result is no mask at all,
  // not an empty one.
  if (kept.empty()) return std::nullopt;
  FrameDefectMasks out;
  // Masks may differ in size, so the result takes the largest width and the largest height: 100 by
  // 50 and 80 by 60 give 100 by 60. Masks are laid from the top left corner without scaling.
  for (const FrameDefectMasks& m : kept) {
    out.width = std::max(out.width, m.width);
    out.height = std::max(out.height, m.height);
  }
  out.mask.assign(out.width * out.height, 0);
  // Each mask is indexed with its own width and the result with the common one; mixing them up
  // would shear the rows.
  for (const FrameDefectMasks& m : kept)
    for (uint64_t r = 0; r < m.height; ++r)
      for (uint64_t k = 0; k < m.width; ++k)
        if (m.mask[r * m.width + k] != 0) out.mask[r * out.width + k] = 255;
  return out;
}

std::optional<FrameDefectMasks> union_of_roll_masks(const RollSession& roll, uint32_t frame, KindMask kind_mask) {
  const auto kinds = frame_mask_kinds(roll, frame);
  if (!kinds) return std::nullopt;
  std::vector<KindMaskSource> sources;
  // The sources point into the roll's heat maps, which must stay in place until the union is done.
  // The dereference relies on frame_mask_kinds listing only kinds that have a map.
  for (const auto& [kind, params] : kinds->second) sources.push_back({&*roll.heat_maps[kind], params});
  return union_of_kind_masks(kinds->first, sources, kind_mask);
}

}  // namespace

// No value means the frame is not on the list or has no window. A frame with no kind to remove
// gives its columns with an empty list, from which the union then makes no mask.
std::optional<FrameMaskKinds> frame_mask_kinds(const RollSession& roll, uint32_t frame) {
  const auto columns = frame_defect_columns(roll, frame);
  if (!columns) return std::nullopt;
  const DefectOptions& options = frame_defect_options(roll, frame);
  FrameMaskKinds out{*columns, {}};
  for (size_t kind = 0; kind < defect_kinds.size(); ++kind) {
    const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
    // A kind takes part when its removal is switched on for this frame and its heat map is there.
    if (!options[kind].remove || !reader) continue;
    if (const auto params = defect_mask_params(*reader, kind, options[kind].preset))
      out.second.emplace_back(kind, *params);
  }
  return out;
}

// Works without a roll. Each source's reader is dereferenced unchecked, so it must not be null and
// must live through the call.
std::optional<FrameDefectMasks> union_defect_masks(std::pair<uint64_t, uint64_t> columns,
                                                   std::span<const KindMaskSource> kinds) {
  return union_of_kind_masks(columns, kinds, kind_mask);
}

std::optional<FrameDefectMasks> frame_defect_masks(const RollSession& roll, uint32_t frame) {
  return union_of_roll_masks(roll, frame, kind_mask);
}

// Differs from frame_defect_masks only in the route passed on; the choice of kinds and the union
// are the same code.
std::optional<FrameDefectMasks> frame_defect_masks_by_steps(const RollSession& roll, uint32_t frame) {
  return union_of_roll_masks(roll, frame, kind_mask_by_steps);
}

}  // namespace ostrel::gui
