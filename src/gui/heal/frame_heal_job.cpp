/*
 * Builds the overlays and the repaired picture of one frame in two parallel stages. The first
 * renders the frame and merges the masks of the healed kinds; the second repairs that render while
 * the overlays are tinted and the output picture is cleared. The tasks share local buffers by
 * reference without locks, which works because each buffer has one writer within a stage and is
 * read by other tasks only after the stage has joined. The thread function wraps this, turns a
 * failed allocation into a message, and sends the result.
 */
#include "gui/heal/frame_heal_job.h"

#include "base/num.h"
#include "gui/heal/heal_images.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <string_view>
#include <utility>

namespace ostrel::gui {

FrameHealResult frame_heal_images(const FrameHealJob& job) {
  FrameHealResult result;
  result.key = job.key;
  // Clamped to the coarsest level there is. s is then the number of level-0 pixels along one image
  // cell, for example 8 at level 3.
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
  pipeline::Rgb16Image frame = std::move(read).value();
  const size_t w = frame.width;
  const size_t h = frame.height;
  // An empty image is not reported as a failure: the result carries the key alone.
  if (w == 0 || h == 0) return result;
  // The image's first column at the level, as the reader took it.
  const uint32_t x0 = sat_cast<uint32_t>(std::round(std::max((job.center_x - job.frame_width / 2.0f) / s, 0.0f)));

  // Each present kind's mask carried onto the image.
  std::array<std::vector<uint8_t>, 3> on_image;
  // Dereferences the mask without testing it, so callers must first know that the kind is present.
  const auto lay = [&](size_t kind) {
    const DefectOverlayMask& mask = *job.defect_masks[kind];
    on_image[kind] = mask_on_window({mask.cells, mask.width, mask.height, mask.first_column, mask.end_column}, s, h,
                                    {x0, 0, w, h});
  };
  const auto heals = [&](size_t kind) { return job.defect_masks[kind] && job.defect_masks[kind]->heal; };
  bool healed_kind = false;
  for (size_t kind = 0; kind < job.defect_masks.size(); ++kind) healed_kind = healed_kind || heals(kind);
  // The render is needed only for a repair: a healed kind or a spot.
  const bool repairs = healed_kind || !job.spots.empty();

  // The inpainting is the job's one long step, and it waits only for the
  // render and the heal mask: those two are made side by side, and all
  // that does not feed the repair (the overlays, the healed picture's
  // cleared pixels, freeing the read frame) is made beside the repair.
  HealBuffers::Lent rendered;
  HealBuffers::Lent repaired;
  defects::PictureBytes heal_mask;
  if (repairs) {
    rendered = job.buffers.lend(w * h * 3);
    repaired = job.buffers.lend(w * h * 3);
    tbb::parallel_invoke(
        [&] {
          render_heal_rgb8_into(frame.pixels, heal_renderer(job.preview_params),
                                legacy::renders_in_grey(job.preview_params), *rendered);
        },
        [&] {
          std::vector<std::span<const uint8_t>> marked;
          for (size_t kind = 0; kind < job.defect_masks.size(); ++kind) {
            if (!heals(kind)) continue;
            // The mask is laid before its span is taken, since laying assigns the vector the span
            // points into.
            lay(kind);
            marked.emplace_back(on_image[kind]);
          }
          heal_mask.resize(w * h);
          merge_heal_masks(heal_mask, marked);
        });
  }

  // The level-0 column of the image's first column.
  const float origin = static_cast<float>(x0) * s;
  // Spots arrive in level-0 roll pixels. At level 2 (s = 4) a centre of 10000 and a width of 5760
  // give x0 = 1780 and an origin of 7120, so a spot at x = 7520 with r = 12 becomes x = 100, r =
  // 3. The image starts at the top row, so y is only scaled.
  std::vector<defects::HealSpot> spots;
  spots.reserve(job.spots.size());
  for (const Spot& spot : job.spots)
    spots.push_back({(spot.x - origin) / s, spot.y / s, spot.r / s, spot.dx / s, spot.dy / s});
  bool any_repair = false;
  RgbaImage healed;
  tbb::parallel_invoke(
      [&] {
        if (repairs) any_repair = repair_picture_into(*repaired, *rendered, heal_mask, w, h, healed_kind, spots);
      },
      [&] {
        for (size_t kind = 0; kind < job.defect_masks.size(); ++kind) {
          const std::optional<DefectOverlayMask>& mask = job.defect_masks[kind];
          if (!mask) continue;
          // Healed kinds were laid in the first stage, which is sure to have run when there is
          // one.
          if (!heals(kind)) lay(kind);
          const std::array<uint8_t, 4> colour = {mask->colour[0], mask->colour[1], mask->colour[2],
                                                 defect_overlay_alpha};
          result.overlays[kind] = oriented_image(tinted_mask(on_image[kind], w, h, colour), job.orientation);
          // Freed while the repair may still be running: the repair reads the merged heal_mask,
          // not these.
          on_image[kind] = {};
        }
      },
      [&] {
        // The render was the last reader of these pixels, and it has finished by now.
        frame.pixels = {};
        if (repairs) healed = cleared_image(w, h);
      });
  if (any_repair) {
    masked_picture_into(healed, *repaired, heal_mask, w, h, {0, 0, w, h});
    result.healed = oriented_image(std::move(healed), job.orientation);
  }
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
  // The result is sent first, so the frame this brings about can already find it.
  job.repaint();
}

}  // namespace ostrel::gui
