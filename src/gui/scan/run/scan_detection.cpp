#include "gui/scan/run/scan_detection.h"

#include "base/log.h"
#include "gui/services/background_threads.h"

#include <utility>

namespace ostrel::gui {

void start_scan_detection(ScanSlot& slot, const std::filesystem::path& folder, const pipeline::ScanFile& scan) {
  auto [jobs, receiver] = chan::unbounded<defects::DustJob>();
  std::optional<defects::DustDetectionRun> run = defects::start_dust_detection(folder, scan, std::move(receiver));
  if (!run) return;  // already logged; the scan runs without detection
  slot.detection_started->store(true);
  OSTREL_INFO("ostrel::dust", "[dust] detection started → {}", folder.string());
  // The card and the live view read the run's own state: running until the
  // worker has written its maps, then finished or failed.
  slot.dust_state = run->state;
  slot.dust_stats = run->stats;
  slot.worker_pid = run->worker_pid;
  slot.dust_jobs = std::move(jobs);
  // The feed thread ends by itself once the channel is closed and the worker
  // has exited; only the exit hook waits for it.
  (void)adopt_background(std::move(run->feed), "dust-feed");
}

void end_scan_detection(ScanSlot& slot) { slot.dust_jobs.reset(); }

}  // namespace ostrel::gui
