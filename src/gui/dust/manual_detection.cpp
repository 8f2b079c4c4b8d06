/*
 * Starts a background detection run over the chosen frames and keeps its progress within reach of
 * the panel. `start_manual_detection` collects render parameters and column windows, hands them to
 * the feed with a chunk source, and stores the resulting job on the roll. The job is given only
 * the finished flag; progress and state sit in a static list and are found again through that
 * flag. The list has no lock, so the functions that use it belong on one thread.
 */
#include "gui/dust/manual_detection.h"

#include "base/log.h"
#include "defects/manual_dust_feed.h"
#include "gui/dust/column_windows.h"
#include "gui/dust/dust_panel_model.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/services/background_threads.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace ostrel::gui {
namespace {

constexpr uint32_t tile = pipeline::TILE_SIZE;

// The runs' shares by their job's `finished` flag; an entry goes once the
// flag has no owner left (the job dropped and the feed thread ended).
struct TrackedRun {
  // Weak, so that the list does not itself keep the flag alive and stop the entry from ever
  // expiring.
  std::weak_ptr<std::atomic<bool>> finished;
  ManualRunShares shares;
};
std::vector<TrackedRun>& tracked_runs() {
  static std::vector<TrackedRun> runs;
  return runs;
}

}  // namespace

// Expired entries are cleared first, then the run is found by the identity of its flag, not its
// value. A job that is not in the list gets default shares.
ManualRunShares manual_run_shares(const ManualDetectionJob& job) {
  std::vector<TrackedRun>& runs = tracked_runs();
  std::erase_if(runs, [](const TrackedRun& r) { return r.finished.expired(); });
  for (const TrackedRun& r : runs)
    if (r.finished.lock() == job.finished) return r.shares;
  return {};
}

ManualDetectionJob track_manual_run(std::shared_ptr<std::atomic<bool>> finished, ManualRunShares shares) {
  std::vector<TrackedRun>& runs = tracked_runs();
  std::erase_if(runs, [](const TrackedRun& r) { return r.finished.expired(); });
  // The entry must be made before `finished` is moved into the job: taken from the emptied
  // pointer, it would count as expired at the next look.
  runs.push_back({finished, std::move(shares)});
  ManualDetectionJob job;
  job.finished = std::move(finished);
  return job;
}

std::vector<FrameRender> frame_render_list(const RollSession& roll) {
  std::vector<FrameRender> list;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    // The span is centred on the frame: centre 1000 and width 600 give 700 to 1300.
    const double half = static_cast<double>(frame_picture_width(roll, f)) / 2.0;
    list.push_back({f.center_x - half, f.center_x + half, frame_preview_params(roll, f.number)});
  }
  // `render_params_at` relies on this order. `strong_order` is a total order over doubles, and
  // frames with equal starts keep the roll's order.
  std::stable_sort(list.begin(), list.end(),
                   [](const FrameRender& a, const FrameRender& b) { return std::strong_order(a.start, b.start) < 0; });
  return list;
}

// A column inside a frame takes that frame's parameters. Between frames it takes the next one's if
// a tile starting at the column reaches into that frame, else the previous one's: with frames
// 0–1000 and 1400–2400, column 1100 takes the second only if a tile is wider than 300. Columns
// before the first frame take the first, those past the last take the last. The list must not be
// empty, and the reference lives only as long as it does.
const legacy::PreviewParams& render_params_at(const std::vector<FrameRender>& list, uint32_t column) {
  const double x = column;
  const FrameRender* before = nullptr;
  for (const FrameRender& f : list) {
    if (f.start <= x && x < f.end) return f.params;
    if (f.start > x) return (f.start < x + tile || before == nullptr) ? f.params : before->params;
    before = &f;
  }
  return before != nullptr ? before->params : list.front().params;
}

bool start_manual_detection(RollSession& roll, const RepaintHandle& repaint) {
  if (!roll.scan || !roll.scan->layout) return false;
  const uint32_t width = roll.roll_length->load();
  if (width == 0) return false;
  std::vector<FrameRender> renders = frame_render_list(roll);
  if (renders.empty()) return false;
  // The width rounded up to whole tiles, so two and a half tiles become three, but no more than
  // the largest multiple of a tile that fits 32 bits. The sum is done in 64 bits so that it cannot
  // wrap.
  const uint32_t clip = static_cast<uint32_t>(
      std::min<uint64_t>((uint64_t{width} + tile - 1) / tile * tile, uint64_t{UINT32_MAX} / tile * tile));
  const std::vector<pipeline::ColumnSpan> windows = pipeline::merge_column_spans(
      selected_frame_column_windows(roll.frames, detection_frames(roll), roll.frame_length_px, clip));
  if (windows.empty()) return false;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
  intervals.reserve(windows.size());
  for (const pipeline::ColumnSpan& w : windows) intervals.emplace_back(w.start, w.end);

  // The source keeps this list alive after the function returns. It is a copy made at the start,
  // so later edits to the roll do not alter the parameters of a run under way.
  auto list = std::make_shared<const std::vector<FrameRender>>(std::move(renders));
  defects::DustChunkSource source =
      defects::scan_chunk_source(*roll.scan, [list](uint32_t column) { return render_params_at(*list, column); });
  auto run = defects::start_manual_dust_feed(roll.folder, width, roll.scan->layout->height(), std::move(intervals),
                                             std::move(source), [repaint] { repaint(); });
  if (!run) return false;
  ManualDetectionJob job = track_manual_run(run->done, {run->progress, run->state});
  // Counted with the window's other background threads, so that quitting
  // waits a little for it and names it when it is left behind.
  if (auto adopted = adopt_background(std::move(run->feed), "dust-manual-feed"); !adopted.ok())
    OSTREL_WARN(defects::dust_log_target, "[dust] the detection feed is not counted: {}", adopted.error());
  // Set even when the feed could not be counted, since it runs all the same; this field is what
  // keeps `rerun_detection` from starting a second run.
  roll.manual_detection = std::move(job);
  return true;
}

// An unavailable detector is logged, a run already under way is passed over silently. A start that
// returns false leaves the roll without a job, so the user can try again.
void rerun_detection(RollSession& roll, bool detection_available, const RepaintHandle& repaint) {
  if (!detection_available) {
    OSTREL_WARN(defects::dust_log_target, "[dust] manual detection refused: linter unsupported on this machine");
    return;
  }
  if (roll.manual_detection) return;  // one run a roll
  (void)start_manual_detection(roll, repaint);
}

}  // namespace ostrel::gui
