#include "gui/heal/frame_heal_job.h"

#include "base/num.h"
#include "gui/heal/heal_images.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>

namespace ostrel::gui {

FrameHealResult frame_heal_images(const FrameHealJob& job) {
  FrameHealResult result;
  result.key = job.key;
  const uint32_t level = static_cast<uint32_t>(std::min<uint64_t>(job.level, pipeline::SCAN_LEVELS - 1));
  const float s = static_cast<float>(1u << level);
  auto read = pipeline::read_frame_columns_rgb16(job.scan,
                                                 static_cast<uint32_t>(std::min<uint64_t>(job.scan_width, UINT32_MAX)),
                                                 level, job.center_x, job.frame_width);
  if (!read.ok()) {
    std::string_view why = read.error().message;
    while (!why.empty() && why.back() == '.') why.remove_suffix(1);
    result.failure = fmt::format("Frame {} cannot be healed: its pixels cannot be read from the scan file ({}).",
                                 job.key.frame, why);
    return result;
  }
  const pipeline::Rgb16Image& frame = read.value();
  const size_t w = frame.width;
  const size_t h = frame.height;
  if (w == 0 || h == 0) return result;
  // The image's first column at the level, as the reader took it.
  const uint32_t x0 = sat_cast<uint32_t>(std::round(std::max((job.center_x - job.frame_width / 2.0f) / s, 0.0f)));

  std::vector<uint8_t> heal_mask(w * h, 0);
  bool healed_kind = false;
  for (size_t kind = 0; kind < job.defect_masks.size(); ++kind) {
    const std::optional<DefectOverlayMask>& mask = job.defect_masks[kind];
    if (!mask) continue;
    const std::vector<uint8_t> on_image = mask_on_window(
        {mask->cells, mask->width, mask->height, mask->first_column, mask->end_column}, s, h, {x0, 0, w, h});
    const std::array<uint8_t, 4> colour = {mask->colour[0], mask->colour[1], mask->colour[2], defect_overlay_alpha};
    result.overlays[kind] = oriented_image(tinted_mask(on_image, w, h, colour), job.orientation);
    if (!mask->heal) continue;
    for (size_t i = 0; i < heal_mask.size(); ++i)
      if (on_image[i] != 0) heal_mask[i] = 255;
    healed_kind = true;
  }

  // The level-0 column of the image's first column.
  const float origin = static_cast<float>(x0) * s;
  std::vector<defects::HealSpot> spots;
  spots.reserve(job.spots.size());
  for (const Spot& spot : job.spots)
    spots.push_back({(spot.x - origin) / s, spot.y / s, spot.r / s, spot.dx / s, spot.dy / s});
  // Overlays alone need no render.
  if (!healed_kind && spots.empty()) return result;
  HealBuffers::Lent rendered = job.buffers.lend(w * h * 3);
  render_heal_rgb8_into(frame.pixels, heal_renderer(job.preview_params), legacy::renders_in_grey(job.preview_params),
                        *rendered);
  HealBuffers::Lent repaired = job.buffers.lend(w * h * 3);
  if (repair_picture_into(*repaired, *rendered, heal_mask, w, h, healed_kind, spots))
    result.healed = oriented_image(masked_picture(*repaired, heal_mask, w, h, {0, 0, w, h}), job.orientation);
  return result;
}

std::string heal_memory_failure(uint32_t frame) {
  return fmt::format(
      "There is not enough memory to heal frame {}. Close other programs or rolls, then change a heal setting to try "
      "again.",
      frame);
}

void frame_heal_job_thread(FrameHealJob job) {
  lower_job_thread_priority();
  FrameHealResult result;
  try {
    result = frame_heal_images(job);
  } catch (const std::bad_alloc&) {
    result = FrameHealResult{};
    result.key = job.key;
    result.failure = heal_memory_failure(job.key.frame);
  }
  (void)job.result.send(std::move(result));
  job.repaint();
}

}  // namespace ostrel::gui
