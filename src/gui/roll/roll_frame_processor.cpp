/*
 * Gives each roll with a scan one renderer and ends them all against one shared deadline. A failed
 * start marks its roll, so later calls return at once and the start functions can be called over
 * and over. Closing goes through the rolls twice, first to ask and then to wait.
 */
#include "gui/roll/roll_frame_processor.h"

#include "base/log.h"
#include "frame_processor/frame_processor.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/written_length.h"

#include <fmt/format.h>

namespace ostrel::gui {

void start_frame_processor(RollSession& roll, const RepaintHandle& repaint, std::optional<std::string>& status) {
  if (roll.frame_processor || roll.frame_processor_failed || !roll.scan) return;
  // A length of 0 counts as not yet known and is filled from the scan's layout. This comes before
  // the start, which is handed the same `roll_length`.
  if (roll.roll_length->load() == 0) roll.roll_length->store(written_length(*roll.scan->layout));
  auto started = frame_processor::FrameProcessor::start(*roll.scan, roll.roll_length, [handle = repaint] { handle(); });
  if (!started.ok()) {
    roll.frame_processor_failed = true;
    OSTREL_ERROR("ostrel", "{:#}", started.error());
    status = fmt::format("The roll's frames cannot be shown: {}", started.error().chain());
    return;
  }
  roll.frame_processor = std::move(started).value();
}

void keep_frame_processors(std::vector<RollSession>& rolls, RollSession* current, const RepaintHandle& repaint,
                           std::optional<std::string>& status) {
  for (RollSession& roll : rolls) start_frame_processor(roll, repaint, status);
  if (current != nullptr) start_frame_processor(*current, repaint, status);
}

size_t close_frame_processors(std::vector<RollSession>& rolls, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Every processor is asked to close before the first is waited for, so that they finish side by
  // side. With a limit of 500 ms, a first wait of 400 ms leaves 100 ms for the rest.
  for (RollSession& roll : rolls) {
    if (roll.frame_processor) roll.frame_processor->close();
  }
  size_t left = 0;
  for (RollSession& roll : rolls) {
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
