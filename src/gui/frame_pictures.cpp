/*
 * Carries each roll's background frame processor from start to shutdown. Starting hands it the
 * scan, the shared roll length and a repaint callback; its finished results are then polled, fed
 * to the level analysis where they are converted pictures, and queued as textures. Closing asks
 * all processors to stop before waiting for the first. RollSession holds the processor, the flag
 * of a failed start and the pictures.
 */
#include "gui/frame_pictures.h"

#include "base/log.h"
#include "frame_processor/frame_processor.h"
#include "gui/app_state.h"
#include "gui/frame_levels.h"
#include "gui/roll_view.h"

#include <fmt/format.h>

namespace ostrel::gui {

void start_frame_processor(AppState& state, RollSession& roll) {
  if (roll.frame_processor || roll.frame_processor_failed || !roll.scan) return;
  // A length of 0 counts as not set and is filled from the layout. This comes before the start
  // because the processor is given the same roll_length.
  if (roll.roll_length->load() == 0) roll.roll_length->store(written_length(*roll.scan->layout));
  // The callback owns a copy of the repaint handle, so it does not refer back to AppState.
  auto started =
      frame_processor::FrameProcessor::start(*roll.scan, roll.roll_length, [handle = state.repaint] { handle(); });
  if (!started.ok()) {
    roll.frame_processor_failed = true;
    OSTREL_ERROR("ostrel", "{:#}", started.error());
    state.status_message = fmt::format("The roll's frames cannot be shown: {}", started.error().chain());
    return;
  }
  roll.frame_processor = std::move(started).value();
}

void keep_frame_processors(AppState& state, RollSession* current) {
  for (RollSession& roll : state.rolls) start_frame_processor(state, roll);
  // The current roll may lie outside state.rolls. If it is in the list, this second call changes
  // nothing, as a started or failed processor returns early.
  if (current != nullptr) start_frame_processor(state, *current);
}

void take_frame_pictures(RollSession& roll, TextureRegistry& textures) {
  if (!roll.frame_processor) return;
  // Empties the queue in one go; a later result for the same frame and kind replaces the earlier
  // one.
  while (std::optional<frame_processor::FrameRenderResult> result = roll.frame_processor->take_result()) {
    FramePicture picture;
    picture.width = static_cast<int>(result->image.width);
    picture.height = static_cast<int>(result->image.height);
    picture.level = result->level;
    picture.centre = result->centre;
    picture.orientation = result->orientation;
    // A converted picture carries the frame's analysis, from which its
    // levels follow.
    if (!result->plain && result->histograms.size() == 3) {
      // The analysis gets copies of the grid and histograms, because the picture takes the
      // originals by move further down. Moving this block below those lines would hand it emptied
      // data.
      FrameAnalysis analysis{result->centre, {}, result->cell_grid};
      for (size_t c = 0; c < 3; ++c) analysis.histograms[c] = result->histograms[c];
      take_frame_analysis(roll, result->frame, std::move(analysis));
    }
    picture.cell_grid = std::move(result->cell_grid);
    picture.histograms = std::move(result->histograms);
    // The kind is part of the name, as in "roll3/frame12/plain", so a frame's plain and converted
    // textures stay apart.
    const std::string name =
        fmt::format("roll{}/frame{}/{}", roll.id, result->frame, result->plain ? "plain" : "converted");
    picture.texture =
        textures.queue_upload(name, RgbaImage{picture.width, picture.height, std::move(result->image.pixels)});
    roll.frame_pictures.insert_or_assign({result->frame, result->plain}, std::move(picture));
  }
}

size_t close_frame_processors(AppState& state, std::chrono::milliseconds limit) {
  // One deadline serves all rolls: with a limit of 2 seconds, three slow rolls share those 2
  // seconds instead of getting 2 each.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (RollSession& roll : state.rolls) {
    // Closing them all first lets the threads wind down side by side while the second loop waits
    // for them in turn.
    if (roll.frame_processor) roll.frame_processor->close();
  }
  size_t left = 0;
  for (RollSession& roll : state.rolls) {
    if (!roll.frame_processor) continue;
    if (!roll.frame_processor->close_and_wait(deadline)) {
      roll.frame_processor->abandon();
      ++left;
    }
  }
  if (left > 0) {
    OSTREL_WARN("ostrel", "{} frame processor{} still working at the end; not waited for", left,
                left == 1 ? " was" : "s were");
  }
  return left;
}

}  // namespace ostrel::gui
