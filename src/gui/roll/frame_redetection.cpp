#include "gui/roll/frame_redetection.h"

#include "base/log.h"
#include "gui/services/background_threads.h"
#include "roll_model/detected_frames.h"
#include "roll_model/frame_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace ostrel::gui {
namespace {

bool slide_film(const RollSession& roll) {
  return roll.session.film &&
         (roll.session.film->process == FilmProcess::e6 || roll.session.film->process == FilmProcess::bw_reversal);
}

uint32_t pitch_columns(const RollSession& roll) {
  const float pitch = roll.frame_length_px;
  if (!(pitch > 0.0f)) return 0;
  return pitch >= static_cast<float>(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                           : static_cast<uint32_t>(pitch);
}

using DetectionReceiver = chan::Receiver<Result<pipeline::FrameDetectResult>>;

// A detection of the roll's first `frontier` columns at this frame length, on a
// thread of its own; none when the thread did not start. `busy` is raised
// until the thread has sent its result, and the window is then woken to
// take it.
std::optional<DetectionReceiver> spawn_detection(const RollSession& roll, uint32_t frontier, float frame_length,
                                                 bool auto_aspect, std::shared_ptr<std::atomic<bool>> busy,
                                                 const RepaintHandle& repaint) {
  auto [results, receiver] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
  pipeline::FrameDetectJob job;
  job.results = std::move(results);
  job.scan = *roll.scan;
  job.frontier = frontier;
  job.edge_level = (1.0f - roll.session.scan.pedestal) * 0.98f;
  job.frame_length = frame_length;
  job.auto_aspect = auto_aspect;
  job.gaps = slide_film(roll) ? pipeline::GapKind::black : pipeline::GapKind::clear;
  job.end_final = !roll.scan_adds_columns;
  busy->store(true);
  // Counted with the window's other background threads, so that the exit
  // waits for it; the job is shared because the counted body is copyable.
  auto shared_job = std::make_shared<decltype(job)>(std::move(job));
  auto thread = spawn_background(ThreadSpec{"frame-detect", 2u << 20, 10}, [shared_job, busy, repaint] {
    pipeline::frame_redetect_thread(std::move(*shared_job));
    busy->store(false);
    repaint();
  });
  if (!thread.ok()) {
    OSTREL_WARN("ostrel", "frame detection did not start: {}", thread.error().message);
    busy->store(false);
    return std::nullopt;
  }
  return std::move(receiver);
}

// The look's next step once its detection has answered: an automatic
// aspect that the frames measure as another one is looked at again at that
// aspect's frame length, as the re-run settles it and detects again.
void take_look_result(RollSession& roll, DetectionLook& look, Result<pipeline::FrameDetectResult> result,
                      const RepaintHandle& repaint) {
  look.job.reset();
  if (!result.ok()) {
    look.error = result.error().message;
    return;
  }
  const uint32_t height = roll.scan->layout->height();
  if (std::exchange(look.measuring, false) && result->auto_aspect_found) {
    const auto [w, h] = aspect_for_frame_length(result->auto_frame_length, height);
    if (w != roll.aspect_w || h != roll.aspect_h) {
      look.aspect_changes = true;
      look.frame_length = frame_window_width(w, h, height);
      look.job = spawn_detection(roll, roll.roll_length->load(), look.frame_length, false,
                                 std::make_shared<std::atomic<bool>>(), repaint);
      if (!look.job) look.error = "the frame detection did not start";
      return;
    }
  }
  look.frontier = result->frontier;
  look.found = std::move(result->frames);
}

// Whether a re-run at an automatic aspect measures the frames afresh.
bool measured_afresh(const RollSession& roll) { return !roll.aspect_auto || !roll.aspect_auto_settled; }

}  // namespace

void start_frame_redetection(RollSession& roll, const RepaintHandle& repaint, bool force) {
  if (roll.detection_job || roll.frame_detection_running->load() || roll.session.scan.compacted) return;
  if (!roll.scan) return;
  const uint32_t frontier = roll.roll_length->load();
  if (frontier == 0) return;
  const auto last = static_cast<uint32_t>(std::max<int32_t>(roll.last_detection_frontier, 0));
  if (!force && last != 0) {
    const uint64_t grown = frontier > last ? frontier - last : 0;
    if (grown < 2 * uint64_t{pitch_columns(roll)}) return;
  }
  roll.last_detection_frontier = static_cast<int32_t>(std::min<uint32_t>(frontier, INT32_MAX));
  roll.detection_job =
      spawn_detection(roll, frontier, roll.frame_length_px, roll.aspect_auto && !roll.aspect_auto_settled,
                      roll.frame_detection_running, repaint);
}

void look_for_frames_at(RollSession& roll, bool aspect_auto, uint32_t ratio_w, uint32_t ratio_h,
                        const RepaintHandle& repaint) {
  if (roll.detection_look) {
    const DetectionLook& look = *roll.detection_look;
    const bool same =
        look.aspect_auto == aspect_auto && (aspect_auto || (look.ratio_w == ratio_w && look.ratio_h == ratio_h));
    if (!same) roll.detection_look.reset();
  }
  if (!roll.detection_look) {
    DetectionLook& look = roll.detection_look.emplace(DetectionLook{aspect_auto, ratio_w, ratio_h});
    if (!roll.scan || roll.roll_length->load() == 0) {
      look.error = "the roll holds no scanned columns";
      return;
    }
    if (roll.session.scan.compacted) {
      look.error = "the scan was trimmed to its frames";
      return;
    }
    // As the re-run finds them: at the chosen aspect's frame length, or at
    // the roll's own while its aspect stays or is measured from the film.
    const bool own = aspect_auto || (ratio_w == roll.aspect_w && ratio_h == roll.aspect_h);
    look.frame_length = own ? roll.frame_length_px : frame_window_width(ratio_w, ratio_h, roll.scan->layout->height());
    look.aspect_changes = !own;
    look.measuring = aspect_auto && measured_afresh(roll);
    look.job = spawn_detection(roll, roll.roll_length->load(), look.frame_length, look.measuring,
                               std::make_shared<std::atomic<bool>>(), repaint);
    if (!look.job) look.error = "the frame detection did not start";
    return;
  }
  DetectionLook& look = *roll.detection_look;
  if (!look.job) return;
  auto outcome = look.job->try_recv();
  if (auto* result = std::get_if<Result<pipeline::FrameDetectResult>>(&outcome)) {
    take_look_result(roll, look, std::move(*result), repaint);
  } else if (std::get<chan::RecvError>(outcome) == chan::RecvError::disconnected) {
    look.job.reset();
    look.error = "the frame detection ended without an answer";
  }
}

std::optional<std::string> redetection_refusal(const RollSession& roll) {
  if (roll.session.scan.compacted)
    return "This scan was trimmed to its frames: there is nothing between them left to detect.";
  if (!roll.scan) return "The roll's scan cannot be read: its frames cannot be found again.";
  if (roll.roll_length->load() == 0) return "The roll holds no scanned film: there are no frames to find.";
  return std::nullopt;
}

}  // namespace ostrel::gui
