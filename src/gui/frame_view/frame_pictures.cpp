#include "gui/frame_view/frame_pictures.h"

#include "base/log.h"
#include "frame_processor/frame_processor.h"
#include "gui/focus/focus_work.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::gui {

namespace {

// A confident guess turns the frame, unless the roll does not turn frames
// by itself or the user turned this one.
bool turn_by_guess(RollSession& roll, uint32_t frame, const defects::OrientationGuess& guess) {
  if (!roll.auto_rotate || guess.confidence < 0.5f || guess.class_index == 0 || roll.turned_by_hand.contains(frame))
    return false;
  const auto turns = roll.quarter_turns.find(frame);
  if ((turns == roll.quarter_turns.end() ? 0 : turns->second) == guess.class_index) return false;
  roll.quarter_turns[frame] = guess.class_index;
  return true;
}

// The levels of a film's default profile, in memory's order.
legacy::FrameLevels default_profile_levels(const ProcessingProfile& profile) {
  return levels_in_memory(std::array<LevelsSnap, 4>{
      LevelsSnap{profile.master.black, profile.master.white, profile.master.gamma, profile.master.crossover},
      LevelsSnap{profile.r.black, profile.r.white, profile.r.gamma, profile.r.crossover},
      LevelsSnap{profile.g.black, profile.g.white, profile.g.gamma, profile.g.crossover},
      LevelsSnap{profile.b.black, profile.b.white, profile.b.gamma, profile.b.crossover}});
}

// The frame's analysis from a grid result, and its first levels when it
// was waiting for them.
void take_grid_analysis(RollSession& roll, const ProcessingProfile* profile,
                        const frame_processor::FrameRenderResult& result) {
  const uint32_t n = result.frame;
  const bool first_levels = roll.levels_pending.contains(n) || !roll.frame_levels.contains(n);
  const std::optional<legacy::FrameLevels> profile_levels =
      profile != nullptr ? std::optional(default_profile_levels(*profile)) : std::nullopt;
  if (result.histograms.size() == 3) {
    follow_levels_that_came_with_it(roll, n, profile_levels ? &*profile_levels : nullptr);
    // The analysis is the one copy of the frame's measurements: the picture
    // keeps none of its own.
    legacy::ChannelHistograms counts{};
    for (size_t c = 0; c < 3; ++c) counts[c] = result.histograms[c];
    // The processor's solve, when it made one, spares this thread the
    // solver's work.
    take_frame_analysis(roll, n, FrameAnalysis{result.centre, PackedHistograms(counts), std::move(result.cell_grid)},
                        result.autolevels ? &*result.autolevels : nullptr);
  }
  if (first_levels && roll.frame_levels.contains(n)) {
    legacy::FrameLevels effective = roll.frame_levels.at(n);
    if (profile_levels) {
      effective = *profile_levels;
      roll.frame_levels[n] = effective;
    }
    if (roll.invert && roll.roll_levels == identity_levels()) roll.roll_levels = effective;
    ++roll.grid_changes_unsaved;
  }
  if (roll.session.film && roll_process(roll) > 1) roll.levels_dirty = true;
}

void take_grid_picture(RollSession& roll, TextureRegistry& textures, const ProcessingProfile* profile,
                       frame_processor::FrameRenderResult& result) {
  const uint32_t n = result.frame;
  roll.grid_renders_waiting.erase(n);
  // Rendered for a frame that has since moved, been renumbered or removed.
  const pipeline::FrameSpan* span = find_frame(roll.frames, n);
  if (span == nullptr || !(std::fabs(span->center_x - result.centre) < 0.5f)) return;
  if (result.levels_inputs_only) return take_grid_analysis(roll, profile, result);

  if (result.orientation) {
    const defects::OrientationGuess& guess = *result.orientation;
    roll.orientation_results[n] = OrientationDetection{guess.probabilities, guess.confidence, guess.class_index};
    roll.orientation_crop_hashes[n] = render_inputs_hash(*span, frame_picture_width(roll, *span));
    if (turn_by_guess(roll, n, guess)) ++roll.grid_changes_unsaved;
  }

  FramePicture picture;
  picture.width = static_cast<int>(result.image.width);
  picture.height = static_cast<int>(result.image.height);
  picture.level = result.level;
  picture.centre = result.centre;
  picture.orientation = result.orientation;
  // A byte at a time, which the compiler widens: a three-byte copy call a
  // pixel cost the interface thread a tenth of a millisecond a picture.
  const size_t count = result.image.pixels.size() / 4;
  picture.rgb.resize(count * 3);
  const uint8_t* from = result.image.pixels.data();
  uint8_t* to = picture.rgb.data();
  for (size_t p = 0; p < count; ++p, from += 4, to += 3) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
  picture.texture = textures.queue_upload(roll_texture_name(roll, fmt::format("grid_frame_{}", n)),
                                          RgbaImage{picture.width, picture.height, std::move(result.image.pixels)});
  grid_work(roll).overlay_cache.erase(n);

  take_grid_analysis(roll, profile, result);

  frame_work(roll).frame_pictures.insert_or_assign({n, false}, std::move(picture));
  note_grid_picture_made(roll, n);
}

}  // namespace

const ProcessingProfile* film_default_profile(const RollSession& roll, const ProfileDb& profiles) {
  if (!roll.session.film) return nullptr;
  const std::string& id = roll.session.film->id;
  for (const ProcessingProfile& p : profiles.profiles)
    if (std::find(p.film_ids.begin(), p.film_ids.end(), id) != p.film_ids.end()) return &p;
  return nullptr;
}

void take_frame_pictures(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles) {
  if (!roll.frame_processor) return;
  // Everything waiting is taken before any of it is applied.
  std::vector<frame_processor::FrameRenderResult> results;
  while (std::optional<frame_processor::FrameRenderResult> result = roll.frame_processor->take_result())
    results.push_back(std::move(*result));
  const ProcessingProfile* profile = film_default_profile(roll, profiles);
  for (frame_processor::FrameRenderResult& result : results) apply_frame_render_result(roll, textures, profile, result);
  save_grid_changes(roll);
}

void apply_frame_render_result(RollSession& roll, TextureRegistry& textures, const ProcessingProfile* profile,
                               frame_processor::FrameRenderResult& result) {
  if (result.plain) take_focus_render(roll, textures, result);
  else take_grid_picture(roll, textures, profile, result);
}

void keep_roll_grid(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles,
                    const RepaintHandle& repaint, bool linter) {
  take_frame_pictures(roll, textures, profiles);
  bound_grid_pictures(roll);
  send_grid_previews(roll);
  open_heat_maps(roll, linter);
  build_grid_overlays(roll, textures, repaint);
}

}  // namespace ostrel::gui
