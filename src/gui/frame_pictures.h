// The open rolls' frame processors: each roll with a scan file gets one, and
// what it finishes becomes a texture kept with the roll, newest per frame
// and kind, for the roll grid and the focus view. Closing the roll (dropping
// its RollSession) closes the request channel and waits for the thread.
#pragma once

#include "defects/orientation.h"
#include "frame_processor/frame_request.h"
#include "gui/platform/textures.h"
#include "legacy/autolevels.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct AppState;
struct RollSession;

// One finished picture of a frame.
struct FramePicture {
  TextureHandle texture;
  int width = 0;
  int height = 0;
  uint64_t level = 0;
  float centre = 0;
  std::optional<defects::OrientationGuess> orientation;
  std::optional<legacy::CellGrid> cell_grid;
  std::vector<frame_processor::Histogram> histograms;
};

// Starts the roll's frame processor unless it has one, has no scan file or
// failed before; a failure is reported in the status line.
void start_frame_processor(AppState& state, RollSession& roll);

// Starts the frame processor of every roll that has a scan file and none
// yet; a processor that cannot start is reported in the status line and not
// tried again for that roll.
void keep_frame_processors(AppState& state, RollSession* current);

// Turns what the roll's processor has finished into textures.
void take_frame_pictures(RollSession& roll, TextureRegistry& textures);

// At the end of the run: closes every roll's request channel and waits at
// most `limit` for all the threads together. Those still working are left
// to themselves; returns how many.
size_t close_frame_processors(AppState& state, std::chrono::milliseconds limit);

}  // namespace ostrel::gui
