#include "gui/frame_view/roll_switch.h"

#include "base/log.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/services/background_threads.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// A closed roll's frame processor may be in the middle of a batch: its
// request channel is closed at once and the wait for the thread is left to
// a thread of its own, so that a close never stalls the window. The
// processor's thread owns what it reads (its copy of the scan file's
// handles, the shared width, its channels), so nothing it touches goes
// with the roll.
void release_frame_processor(std::unique_ptr<frame_processor::FrameProcessor> processor) {
  if (!processor) return;
  processor->close();
  auto owner = std::make_shared<std::unique_ptr<frame_processor::FrameProcessor>>(std::move(processor));
  if (auto spawned = spawn_background(ThreadSpec{"roll-close"}, [owner] { owner->reset(); }); !spawned.ok()) {
    OSTREL_WARN("ostrel", "the closed roll's frame processor is left to end by itself: {}", spawned.error());
    (*owner)->abandon();
  }
}

}  // namespace

void activate_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll, uint64_t id,
                           const RepaintHandle& repaint, ScreenMessages& messages) {
  messages.text.reset();
  if (current_roll == id) return;
  if (current_roll) {
    if (RollSession* previous = open_roll_by_id(rolls, *current_roll)) suspend_roll_session(*previous);
  }
  RollSession* roll = open_roll_by_id(rolls, id);
  if (roll == nullptr) return;
  current_roll = id;
  if (!frame_work(*roll).viewer && roll->scan) {
    if (auto opened = open_tile_viewer(*roll, repaint); !opened.ok())
      messages.status = fmt::format("The roll cannot be shown: {}", opened.error());
  }
}

void suspend_roll_session(RollSession& roll) {
  (void)commit_roll_record(roll);  // a failure stays on the roll for its frame view
  drop_tile_viewer(roll);
  // The open frame and heal mode stay for the roll's return.
  roll.focus_zoom = 1.0f;
  roll.focus_pan = {};
  roll.neutral_pick = false;
}

void close_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                        std::map<fs::path, KeptRollWork>& kept_roll_work, uint64_t id) {
  const auto it = std::find_if(rolls.begin(), rolls.end(), [&](const RollSession& r) { return r.id == id; });
  if (it == rolls.end()) return;
  drop_tile_viewer(*it);
  (void)commit_roll_record(*it);  // nothing typed or batched is lost with the roll
  kept_roll_work.insert_or_assign(comparable_folder(it->folder), take_roll_work(*it));
  release_frame_processor(std::move(it->frame_processor));
  rolls.erase(it);
  if (current_roll == id) current_roll.reset();
}

void close_unscanned_roll(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                          std::map<fs::path, KeptRollWork>& kept_roll_work, const std::vector<ScanSlot>& scans,
                          uint64_t id) {
  if (roll_is_scanning(scans, id)) return;
  close_roll_session(rolls, current_roll, kept_roll_work, id);
}

}  // namespace ostrel::gui
