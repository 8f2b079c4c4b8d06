#include "gui/roll/frame_redetection.h"

#include "base/log.h"
#include "gui/services/background_threads.h"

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

  auto [results, receiver] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
  pipeline::FrameDetectJob job;
  job.results = std::move(results);
  job.scan = *roll.scan;
  job.frontier = frontier;
  job.edge_level = (1.0f - roll.session.scan.pedestal) * 0.98f;
  job.frame_length = roll.frame_length_px;
  job.auto_aspect = roll.aspect_auto && !roll.aspect_auto_settled;
  job.gaps = slide_film(roll) ? pipeline::GapKind::black : pipeline::GapKind::clear;
  job.end_final = !roll.scan_adds_columns;

  roll.last_detection_frontier = static_cast<int32_t>(std::min<uint32_t>(frontier, INT32_MAX));
  roll.detection_job = std::move(receiver);
  roll.frame_detection_running->store(true);
  // The busy flag drops when the thread has sent its result, and the window
  // is woken to take it.
  auto busy = roll.frame_detection_running;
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
    roll.detection_job.reset();
    roll.frame_detection_running->store(false);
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
