// Defect detection run again over chosen frames of an open roll: a worker
// in patch mode fed, on a thread of its own, the frames' columns rendered
// as each frame is shown, so that only those columns of the roll's heat
// maps change. The roll keeps the run in `manual_detection` until its
// upkeep sees the feed thread end and opens the maps again.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"
#include "legacy/render_params.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::gui {

// A numbered frame's columns [start, end) as floating-point numbers, and
// the parameters it is rendered with.
struct FrameRender {
  double start = 0.0;
  double end = 0.0;
  legacy::PreviewParams params;
};

// Every numbered frame of the roll, sorted by span start (stable).
std::vector<FrameRender> frame_render_list(const RollSession& roll);

// The parameters for the chunk that starts at `column`: the frame whose
// span covers it, else the first frame that starts within the chunk, else
// the last one before it. The list must not be empty.
const legacy::PreviewParams& render_params_at(const std::vector<FrameRender>& list, uint32_t column);

// What a run reports while the roll keeps it: its progress in thousandths
// (999 once every chunk is fed, 1000 once the worker has exited) and its
// DustWorkerState byte. They are shared with the feed thread, and found
// from the job's `finished` flag; a job started elsewhere reads 0, idle.
struct ManualRunShares {
  std::shared_ptr<std::atomic<uint32_t>> progress = std::make_shared<std::atomic<uint32_t>>(0);
  std::shared_ptr<std::atomic<uint8_t>> state = std::make_shared<std::atomic<uint8_t>>(0);
};
ManualRunShares manual_run_shares(const ManualDetectionJob& job);

// The job a started run leaves on the roll, its shares kept for
// manual_run_shares while the job lasts. Interface thread only.
ManualDetectionJob track_manual_run(std::shared_ptr<std::atomic<bool>> finished, ManualRunShares shares);

// Starts a run over the detection frames (the opened frame, else the
// selection). False when nothing starts: no scan file, an empty scan, no
// window left, or a worker or thread that cannot start (logged).
bool start_manual_detection(RollSession& roll, const RepaintHandle& repaint);

// What a click on "Re-run detection" does: refused with a warning when
// detection is not available, else the run is started.
void rerun_detection(RollSession& roll, bool detection_available, const RepaintHandle& repaint);

}  // namespace ostrel::gui
