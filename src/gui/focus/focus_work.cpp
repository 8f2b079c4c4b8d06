/*
 * Keeps three pieces of work going for the opened frame, with their state in the roll's FocusWork:
 * a frame render, a heal preview and a set of full-resolution heal patches. For each, a key built
 * from the roll's present state is compared with the key shown and the key waited for, and work
 * starts only when it differs from both. A finished result is queued as textures and stored with
 * its key, which stops the next update from asking again. Empty and failed heal previews are
 * stored the same way.
 */
#include "gui/focus/focus_work.h"

#include "base/log.h"
#include "frame_processor/frame_processor.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/heal/heal_images.h"
#include "gui/heal/heal_job_inputs.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_textures.h"
#include "roll_model/frame_levels.h"
#include "roll_model/frame_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// Indexed by the loop counter that also walks defect_kinds, so order and count must agree with it;
// a kind without a name here would read past the end.
constexpr std::array<const char*, 3> kind_names{"dust", "scratches", "infrared"};

}  // namespace

// The process code counts only when the session has a film; without one, codes 2 and 3 give false
// as well.
bool roll_is_reversal(const RollSession& roll) {
  const uint8_t process = roll_process(roll);
  return roll.session.film && (process == 2 || process == 3);
}

frame_processor::FrameRenderRequest focus_render_request(const RollSession& roll, const pipeline::FrameSpan& span,
                                                        uint64_t level, uint8_t code) {
  frame_processor::FrameRenderRequest request;
  request.level = level;
  request.frame = span.number;
  request.width = frame_picture_width(roll, span);
  request.centre = span.center_x;
  request.orientation = code;
  request.plain = true;  // the view grades it as it draws
  request.gamma = roll_is_reversal(roll);
  // Linear values keep their 16 bits on the way to the graphics card, as
  // the frame view's tiles do: the preview takes their logarithm, and the
  // file is rendered from all 16.
  request.samples16 = !request.gamma;
  request.detect = false;
  return request;
}

bool send_focus_render(RollSession& roll, uint32_t frame, uint64_t level, uint8_t code) {
  FocusWork& work = focus_work(roll);
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr || !roll.frame_processor) return false;
  const FocusRenderKey key{frame, level, code};
  // Makes the call cheap to repeat on every update: the same frame, level and turn go out once,
  // whether already shown or still on the way.
  if ((work.opened_frame_image && work.opened_frame_image->key == key) || work.pending_focus_render == key)
    return false;
  if (!roll.frame_processor->request(focus_render_request(roll, *span, level, code))) return false;
  // Recorded only after the processor accepted the request, so that a refused one is tried again
  // by the next call.
  work.pending_focus_render = key;
  return true;
}

void take_focus_render(RollSession& roll, TextureRegistry& textures, frame_processor::FrameRenderResult& result) {
  FocusWork& work = focus_work(roll);
  const pipeline::FrameSpan* span = find_frame(roll.frames, result.frame);
  // Copied rather than referenced, because the slot is cleared below while the key is still needed
  // for the image and its name.
  const std::optional<FocusRenderKey> pending = work.pending_focus_render;
  // The comparison is negated so that a NaN centre also counts as moved. A frame now at 1000.0
  // accepts a render centred at 1000.4 and refuses one at 1000.5.
  if (span == nullptr || !(std::fabs(span->center_x - result.centre) < 0.5f)) {
    // Rendered where the frame no longer stands: asked for again.
    if (pending && pending->frame == result.frame && pending->level == result.level) work.pending_focus_render.reset();
    return;
  }
  if (!pending || pending->frame != result.frame || pending->level != result.level) return;
  // Cleared before the open-frame test, so a result for a frame that has since been closed still
  // frees the slot, though nothing is shown.
  work.pending_focus_render.reset();
  if (roll.opened_frame != result.frame) return;
  FocusImage image;
  image.key = *pending;
  image.width = static_cast<int>(result.image.width);
  image.height = static_cast<int>(result.image.height);
  image.gamma = result.gamma;
  const std::string name =
      roll_texture_name(roll, fmt::format("focus_{}_{}_{}", pending->frame, pending->level, pending->orientation));
  // Empty samples mean an 8-bit picture, otherwise the 16-bit values are uploaded. The size comes
  // from result.image in both cases, and the pixels are moved out, so the caller's result is spent
  // afterwards.
  image.texture =
      result.samples.empty()
          ? textures.queue_upload(name, RgbaImage{image.width, image.height, std::move(result.image.pixels)})
          : textures.queue_upload(name, Rgb16Image{image.width, image.height, std::move(result.samples)});
  work.opened_frame_image = std::move(image);  // the old texture goes with its handle
}

// Levels past the coarsest are clamped to it and share one key, so zooming out further does not
// start another job. The active spots enter as a hash, and an edit to them therefore calls for a
// new preview.
HealJobKey focus_heal_key_for(const RollSession& roll, uint32_t frame, uint64_t level) {
  const std::vector<Spot> spots = spots_on_for_frame(roll, frame);
  return HealJobKey{std::min<uint64_t>(level, pipeline::SCAN_LEVELS - 1), frame,
                    defect_switches(frame_defect_options(roll, frame)), frame_orientation_code(roll, frame),
                    spots_hash(spots)};
}

bool keep_focus_heal_preview(RollSession& roll, uint32_t frame, uint64_t level, const RepaintHandle& repaint) {
  FocusWork& work = focus_work(roll);
  if (find_frame(roll.frames, frame) == nullptr) return false;
  const DefectOptions& options = frame_defect_options(roll, frame);
  const bool spots = !spots_on_for_frame(roll, frame).empty();
  // A kind whose mask is merely displayed counts too, since the job delivers the overlays as well
  // as the healed picture.
  const bool switched =
      std::any_of(options.begin(), options.end(), [](const DefectOption& o) { return o.remove || o.show_mask; });
  if (!switched && !spots) return false;
  const HealJobKey key = focus_heal_key_for(roll, frame, level);
  if ((work.focus_heal_preview && work.focus_heal_preview->key == key) || !heal_job_wanted(work.focus_heal_job, key))
    return false;
  const bool maps_open = std::any_of(roll.heat_maps.begin(), roll.heat_maps.end(),
                                     [](const std::optional<defects::HeatmapReader>& m) { return m.has_value(); });
  // Spots can be healed without a heat map, so only a frame lacking both gives up here. No key is
  // stored, which lets a later call go on as soon as a map is open. A preview belonging to another
  // frame is left alone.
  if (!maps_open && !spots) {
    if (work.focus_heal_preview && work.focus_heal_preview->key.frame == frame) work.focus_heal_preview.reset();
    return false;
  }
  std::optional<FrameHealJob> job = frame_heal_job_for(roll, frame, level, repaint);
  const bool masked = job && std::any_of(job->defect_masks.begin(), job->defect_masks.end(),
                                         [](const std::optional<DefectOverlayMask>& m) { return m.has_value(); });
  // Masks and spots are checked on the finished job, because a kind may be switched on and still
  // yield no mask. The empty preview stored under this key answers the test above until the key
  // changes.
  if (!job || (!masked && job->spots.empty())) {
    work.focus_heal_preview = FocusHealPreview{key, {}, {}};
    return false;
  }
  if (auto started = start_heal_job(work.focus_heal_job, std::move(*job)); !started.ok()) {
    OSTREL_WARN("ostrel", "[dust] the heal preview of frame {} cannot start: {}", frame, started.error().message);
    // Stored as if it were a result, so a job that cannot start is neither retried nor logged
    // again on every update while its key stays the same.
    work.focus_heal_preview = FocusHealPreview{key, {}, {}};
    return false;
  }
  return true;
}

bool take_focus_heal_preview(RollSession& roll, TextureRegistry& textures) {
  FocusWork& work = focus_work(roll);
  if (!poll_heal_job(work.focus_heal_job) || !work.focus_heal_job.shown) return false;
  // The result is moved out and its slot cleared, so one result is installed once and the next
  // call finds nothing to take.
  FrameHealResult result = std::move(*work.focus_heal_job.shown);
  work.focus_heal_job.shown.reset();
  const uint32_t n = result.key.frame;
  FocusHealPreview preview{result.key, {}, {}};
  // A kind without an overlay keeps its empty mask, so the array stays indexed by kind.
  for (size_t kind = 0; kind < defect_kinds.size(); ++kind) {
    if (!result.overlays[kind]) continue;
    preview.masks[kind] =
        textures.queue_upload(roll_texture_name(roll, fmt::format("focusdust_{}_{}", kind_names[kind], n)),
                              std::move(*result.overlays[kind]));
  }
  if (result.healed)
    preview.healed =
        textures.queue_upload(roll_texture_name(roll, fmt::format("focusdust_{}", n)), std::move(*result.healed));
  // A job that made nothing leaves the frame unhealed under its key, so it
  // is not started again for the same inputs; said once per key.
  if (preview.empty() && !result.failure && !(work.focus_heal_preview && work.focus_heal_preview->key == result.key))
    OSTREL_WARN("ostrel", "[dust] the heal preview of frame {} at level {} gave no pictures", n, result.key.level);
  work.focus_heal_preview = std::move(preview);
  return true;
}

// Unlike the preview's key this one has no level, as the patches are made at full resolution. It
// does hold the frame's centre, width and preview parameters, so moving, resizing or regrading the
// frame calls for a new fill.
PatchJobKey focus_patch_key_for(const RollSession& roll, const pipeline::FrameSpan& span) {
  const std::vector<Spot> spots = spots_on_for_frame(roll, span.number);
  return PatchJobKey{spots_hash(spots),
                     span.number,
                     span.center_x,
                     frame_picture_width(roll, span),
                     frame_preview_params(roll, span.number),
                     frame_orientation_code(roll, span.number),
                     defect_switches(frame_defect_options(roll, span.number))};
}

// A finished fill is collected first and a new one considered after, so the test for starting
// already sees the tiles that have just arrived.
void keep_focus_heal_tiles(RollSession& roll, TextureRegistry& textures, uint32_t frame, const RepaintHandle& repaint) {
  FocusWork& work = focus_work(roll);
  if (poll_patch_job(work.patchfill_job) && work.patchfill_job.shown) {
    // A reference into the slot: the patch images are moved out of it, while the key must remain
    // there.
    PatchFillResult& result = *work.patchfill_job.shown;
    // Tiles of a frame no longer open are not kept.
    if (result.key.frame == frame) {
      FocusHealTiles tiles{result.key, {}};
      for (size_t i = 0; i < result.patches.size(); ++i) {
        HealPatch& patch = result.patches[i];
        const std::string name = roll_texture_name(roll, fmt::format("heal_{}_{}", frame, i));
        tiles.tiles.push_back(
            {patch.x0, patch.y0, patch.x1, patch.y1, textures.queue_upload(name, std::move(patch.image))});
      }
      if (tiles.tiles.empty())
        OSTREL_WARN("ostrel", "[dust] the full-resolution heal of frame {} gave no tiles", frame);
      // Stored even when it holds no tiles, since its key is what marks this fill as done.
      work.focus_heal_cache = std::move(tiles);
    }
    // The key stays shown, so that the same fill is not started again.
    result.patches.clear();
  }
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  // Runs after the collection above, so tiles that arrive once the last active spot is gone are
  // dropped in the same call.
  if (span == nullptr || spots_on_for_frame(roll, frame).empty()) {
    work.focus_heal_cache.reset();
    return;
  }
  const PatchJobKey key = focus_patch_key_for(roll, *span);
  if (!patch_job_wanted(work.patchfill_job, key) || (work.focus_heal_cache && work.focus_heal_cache->key == key))
    return;
  std::optional<PatchFillJob> job = frame_patch_job_for(roll, frame, repaint);
  // Nothing is recorded when no job can be put together, so the next update tries again.
  if (!job) return;
  if (auto started = start_patch_job(work.patchfill_job, std::move(*job)); !started.ok())
    OSTREL_WARN("ostrel", "[dust] the full-resolution heal of frame {} cannot start: {}", frame,
                started.error().message);
}

std::optional<std::string> heal_failure_line(const RollSession& roll) {
  const FocusWork& work = focus_work(roll);
  if (!roll.opened_frame) return std::nullopt;
  const uint32_t frame = *roll.opened_frame;
  const HealJobSlot& heal = work.focus_heal_job;
  // The failed key's frame is compared so that a failure left from a frame opened earlier is not
  // reported for this one. When both jobs failed, the preview's sentence is given.
  if (heal.failure && heal.failed && heal.failed->frame == frame) return heal.failure;
  const PatchJobSlot& patch = work.patchfill_job;
  if (patch.failure && patch.failed && patch.failed->frame == frame) return patch.failure;
  return std::nullopt;
}

void drop_focus_render(RollSession& roll) { focus_work(roll).drop_render(); }

void drop_focus_work(RollSession& roll) { focus_work(roll).drop(); }

}  // namespace ostrel::gui
