// What the open rolls' frame processors finish (gui/roll/roll_frame_processor.h
// starts them): each picture becomes a texture kept with the roll, newest per frame
// and kind, for the roll grid and the focus view. A converted (grid)
// picture also brings the frame's analysis, its first levels and its
// orientation guess, which may turn the frame upright. Closing the roll
// (dropping its RollSession) closes the request channel and waits for the
// thread.
#pragma once

#include "defects/orientation.h"
#include "frame_processor/frame_request.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_frame_processor.h"
#include "gui/services/repaint.h"
#include "legacy/autolevels.h"
#include "records/processing_profiles.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct RollSession;

// One finished picture of a frame.
struct FramePicture {
  TextureHandle texture;
  int width = 0;
  int height = 0;
  uint64_t level = 0;
  float centre = 0;
  std::optional<defects::OrientationGuess> orientation;
  std::vector<uint8_t> rgb;  // converted pictures: R, G, B a pixel, for the overlays' repair
};

// Takes everything the roll's processor has finished, then applies it in
// order of arrival, and then saves what it changed (save_grid_changes). A converted picture is applied only while its frame is
// still within half a pixel of where it was rendered: it becomes the
// texture "grid_frame_{n}" of the roll, drops the frame's overlays, gives a
// frame still waiting for levels its first ones (the levels of the film's
// default profile when `profiles` names one) and stores a confident
// orientation guess, turning the frame when the roll turns automatically
// and nobody turned it by hand.
void take_frame_pictures(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles = {});

// One result, as take_frame_pictures applies it; `profile` is the film's
// default profile or null. What it changes in the record is written by
// save_grid_changes.
void apply_frame_render_result(RollSession& roll, TextureRegistry& textures, const ProcessingProfile* profile,
                               frame_processor::FrameRenderResult& result);

// The film's default profile: the first that lists the roll's film.
const ProcessingProfile* film_default_profile(const RollSession& roll, const ProfileDb& profiles);

// One update of a roll's grid: results in, new requests out, the heat maps
// opened and at most two overlays rebuilt.
void keep_roll_grid(RollSession& roll, TextureRegistry& textures, const ProfileDb& profiles,
                    const RepaintHandle& repaint, bool linter);

}  // namespace ostrel::gui
