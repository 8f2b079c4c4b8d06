#include "gui/frame_view/grid_overlays.h"

#include "base/hash.h"
#include "base/log.h"
#include "defects/heal_spots.h"
#include "defects/mask_geometry.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/frame_view/grid_heal.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/heal/heal_images.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_helpers.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

namespace ostrel::gui {
namespace {

// Whether any frame asks for repair or masks of its own, or the roll has
// spots: the defaults alone never start the overlays.
bool overlays_wanted(const RollSession& roll) {
  if (!roll.session.heal_spots.empty()) return true;
  return std::any_of(roll.defect_options.begin(), roll.defect_options.end(), [](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [](const DefectOption& o) { return o.remove != 0 || o.show_mask != 0; });
  });
}

RgbaImage coloured_mask(const defects::OrientedBuffer& mask, const std::array<uint8_t, 4>& colour) {
  return tinted_mask(mask.data, mask.width, mask.height, colour);
}

// Builds one frame's entry; none when the frame has no picture to lay it on.
std::optional<OverlayEntry> build_entry(const RollSession& roll, TextureRegistry& textures, uint32_t frame,
                                        const std::vector<Spot>& spots, const OverlayKey& key,
                                        const RepaintHandle& repaint) {
  const auto picture = frame_work(roll).frame_pictures.find({frame, false});
  const auto columns = frame_defect_columns(roll, frame);
  if (picture == frame_work(roll).frame_pictures.end() || !columns) return std::nullopt;
  const FramePicture& thumb = picture->second;
  const size_t w = static_cast<size_t>(std::max(thumb.width, 0));
  const size_t h = static_cast<size_t>(std::max(thumb.height, 0));
  if (w == 0 || h == 0 || thumb.rgb.size() != w * h * 3) return std::nullopt;
  const uint8_t code = frame_orientation_code(roll, frame);
  const bool quarter = (code & 1) != 0;
  const size_t unturned_w = quarter ? h : w;
  const size_t unturned_h = quarter ? w : h;

  OverlayEntry entry;
  entry.key = key;
  entry.has_spots = !spots.empty();
  HealInputs heal;
  heal.repair.assign(w * h, 0);
  const DefectOptions& options = frame_defect_options(roll, frame);
  for (size_t kind = 0; kind < defect_kinds.size(); ++kind) {
    const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
    if (!reader) continue;
    const auto params = defect_mask_params(*reader, kind, options[kind].preset);
    if (!params) continue;
    // The mask on the thumbnail's grid: shown over the thumbnail at its
    // size, every defect keeps at least one cell, where a map-sized mask
    // drawn with nearest filtering would drop most small specks.
    const auto on_grid = thumbnail_defect_mask(*reader, *columns, *params, unturned_w, unturned_h);
    if (!on_grid) continue;
    const defects::OrientedBuffer on_thumb = defects::orient_mask8(*on_grid, unturned_w, unturned_h, code);
    entry.masks[kind] =
        textures.queue_upload(roll_texture_name(roll, fmt::format("{}_mask_{}", defect_kind_names[kind], frame)),
                              coloured_mask(on_thumb, overlay_colours[kind]), TextureRegistry::Filter::nearest);
    if (!options[kind].remove || on_thumb.width != w || on_thumb.height != h) continue;
    for (size_t i = 0; i < heal.repair.size(); ++i)
      if (on_thumb.data[i] != 0) heal.repair[i] = 255;
    heal.repair_due = true;
  }
  if (!spots.empty()) {
    const pipeline::FrameSpan& span = *find_frame(roll.frames, frame);
    const float height = roll.scan ? static_cast<float>(roll.scan->layout->height()) : 0.0f;
    for (const Spot& s : spots) {
      const OrientedSpot o = frame_rect_to_oriented_uv(s, code, span.center_x, frame_picture_width(roll, span), height,
                                                       static_cast<float>(w), static_cast<float>(h));
      heal.spots.push_back({o.x, o.y, o.r, o.dx, o.dy});
    }
  }
  if (heal.repair_due || !heal.spots.empty()) {
    heal.rgb = thumb.rgb;
    heal.width = w;
    heal.height = h;
    heal.buffers = focus_work(roll).grid_heal_buffers;
    entry.heal_patch = start_grid_heal(textures, roll_texture_name(roll, fmt::format("dust_frame_{}", frame)),
                                       std::move(heal), repaint);
  }
  return entry;
}

}  // namespace

void open_heat_maps(RollSession& roll, bool linter) {
  if (roll.heat_maps_open) return;
  roll.heat_maps_open = true;
  for (std::optional<defects::HeatmapReader>& reader : roll.heat_maps) reader.reset();
  roll.defect_counts.clear();
  roll.infrared_refused.clear();
  // Overlays drawn from the maps just closed would otherwise stay under a
  // key that still holds.
  grid_work(roll).overlay_cache.clear();
  // A map is believed only as far as the roll's own scan reaches: every
  // read of its cells is then bounded by what a frame of this roll can ask.
  // A roll without a scan file has no frames to lay them over.
  records::ScanExtent extent;
  if (roll.scan && roll.scan->layout)
    extent = {std::max(roll.roll_length->load(), written_length(*roll.scan->layout)), roll.scan->layout->height()};
  for (size_t kind = 0; kind < defect_kinds.size(); ++kind) {
    if (kind != infrared_index && !linter) continue;  // without the linter, the infrared map alone
    auto opened = defects::open_heatmap_reader(roll.folder / std::string(heat_map_file_names[kind]), extent);
    if (!opened.ok()) {
      OSTREL_WARN("ostrel", "[dust] {}", opened.error().message);
      continue;
    }
    roll.heat_maps[kind] = std::move(opened).value();
  }
  if (roll.heat_maps[infrared_index]) roll.heat_maps[infrared_index]->refusal = defects::infrared_refusal;
}

void follow_dust_map(RollSession& roll, const RepaintHandle& repaint) {
  constexpr auto every = std::chrono::seconds(1);
  // A scan still writes the map: it is looked at from the first frame
  // after the scan's files are complete.
  if (roll.scan_adds_columns) {
    roll.dust_map_looked_at.reset();
    roll.dust_map_reach.reset();
    return;
  }
  const auto now = monotonic_now(roll.clock);
  if (roll.dust_map_looked_at && now - *roll.dust_map_looked_at < every && now >= *roll.dust_map_looked_at) return;
  roll.dust_map_looked_at = now;
  std::error_code error;
  if (!std::filesystem::is_directory(roll.folder, error)) {
    // Its library is away: nothing is known of the map until it is back.
    roll.dust_map_reach.reset();
    repaint.after(every);
    return;
  }
  const pipeline::DustMapFiles files = pipeline::look_at_dust_map_files(roll.folder);
  if (!roll.dust_map_reach || files != roll.dust_map_files) {
    const bool map_replaced =
        roll.dust_map_reach &&
        (files.map_device != roll.dust_map_files.map_device || files.map_inode != roll.dust_map_files.map_inode ||
         files.map_size != roll.dust_map_files.map_size || files.map_changed_ns != roll.dust_map_files.map_changed_ns);
    roll.dust_map_files = files;
    roll.dust_map_reach = pipeline::read_dust_map_reach(roll.folder);
    if (map_replaced) roll.heat_maps_open = false;
  }
  // What the map does not reach yet may still be made: looked at again.
  if (!roll_dust_gaps(roll).unmapped.empty()) repaint.after(every);
}

size_t build_grid_overlays(RollSession& roll, TextureRegistry& textures, const RepaintHandle& repaint) {
  take_heal_patches(roll, textures);
  if (!overlays_wanted(roll)) return 0;
  const bool any_reader = std::any_of(roll.heat_maps.begin(), roll.heat_maps.end(),
                                      [](const std::optional<defects::HeatmapReader>& r) { return r.has_value(); });
  size_t budget = overlays_per_update;
  size_t spent = 0;
  // Overlays lie over grid pictures: only the frames holding one are
  // walked, a bounded number however long the roll.
  for (const auto& [picture_key, picture] : frame_work(roll).frame_pictures) {
    if (picture_key.second || !roll.frame_analysis.contains(picture_key.first)) continue;
    const uint32_t frame = picture_key.first;
    if (budget == 0) {
      repaint();
      break;
    }
    std::vector<Spot> spots = spots_on_for_frame(roll, frame);
    const DefectOptions& options = frame_defect_options(roll, frame);
    OverlayKey key;
    for (size_t kind = 0; kind < defect_kinds.size(); ++kind) {
      key.presets[kind] = options[kind].preset;
      key.removes[kind] = options[kind].remove;
    }
    key.spots_hash = spots_hash(spots);
    if (!any_reader && spots.empty()) {
      if (grid_work(roll).overlay_cache.erase(frame) != 0) {
        --budget;
        ++spent;
      }
      continue;
    }
    const auto cached = grid_work(roll).overlay_cache.find(frame);
    if (cached != grid_work(roll).overlay_cache.end() && cached->second.key == key) continue;
    std::optional<OverlayEntry> entry = build_entry(roll, textures, frame, spots, key, repaint);
    if (!entry) continue;
    grid_work(roll).overlay_cache.insert_or_assign(frame, std::move(*entry));
    --budget;
    ++spent;
  }
  return spent;
}

std::vector<const TextureHandle*> shown_overlays(const RollSession& roll, uint32_t frame) {
  std::vector<const TextureHandle*> shown;
  const auto entry = grid_work(roll).overlay_cache.find(frame);
  if (entry == grid_work(roll).overlay_cache.end()) return shown;
  if (entry->second.heal_patch) shown.push_back(&entry->second.heal_patch);
  const DefectOptions& options = frame_defect_options(roll, frame);
  for (size_t kind = 0; kind < defect_kinds.size(); ++kind)
    if (options[kind].show_mask != 0 && entry->second.masks[kind]) shown.push_back(&entry->second.masks[kind]);
  return shown;
}

}  // namespace ostrel::gui
