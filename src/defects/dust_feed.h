// Dust detection beside a scan: the roll's frames, as the scan writes them,
// rendered to 8-bit RGB and streamed to a detection worker in 512-column
// frames. The scan start makes the job channel, calls start_dust_detection
// and sends one DustJob per frame span; dropping its last sender ends the
// run, and the worker writes the heat maps into the roll folder.
#pragma once

#include "base/chan.h"
#include "base/file_io.h"
#include "base/thread.h"
#include "defects/dust_worker.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

inline constexpr uint32_t dust_frame_width = pipeline::TILE_SIZE;  // 512 columns a frame

// One frame span of the roll: start a multiple of 512, end exclusive.
struct DustJob {
  uint32_t start = 0;
  uint32_t end = 0;
  legacy::PreviewParams params;
};

// The job for a frame's columns [frame_start, frame_end): rounded out to
// whole tiles and clipped to the `written` columns of the scan; none when
// nothing of it is written.
std::optional<DustJob> dust_job_for_span(uint32_t frame_start, uint32_t frame_end, uint32_t written,
                                         const legacy::PreviewParams& params);

// Written by the feed, read by the window; relaxed atomics, shown only.
struct DustFeedStats {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<uint64_t> feed_ms_total{0};
  std::atomic<uint64_t> elapsed_ms{0};
  std::atomic<uint32_t> frames_total{0};
  std::atomic<uint32_t> frames_last_job{0};
  std::atomic<bool> finalising{false};
};

struct DustFeedLimits {
  // No byte taken by the worker and no line from it for this long: it is
  // stopped.
  std::chrono::milliseconds no_progress{std::chrono::seconds(300)};
};

// The byte of a rendered value: trunc(clamp(v × 255, 0, 255)); NaN gives 0.
// Inline and without branches, so that a loop over a frame's samples runs
// in vector registers instead of calling out for every byte.
inline uint8_t dust_byte(float v) {
  const float scaled = v * 255.0f;
  const float low = scaled > 0.0f ? scaled : 0.0f;  // negative, zero and NaN give 0
  const float held = low < 255.0f ? low : 255.0f;
  return static_cast<uint8_t>(held);  // truncated towards zero
}

// One 512-column frame: reads tile column `column` of level 0 (one tile per
// tile row) into `tile`, renders its rows above the roll's bottom into
// `frame` (height × 512 × 3 bytes, zeroed first). False when a tile is not
// written yet or cannot be read whole.
bool render_dust_frame(const pipeline::ScanLayout& layout, int fd, uint32_t column,
                       const legacy::PixelRenderer& renderer, bool monochrome, std::vector<unsigned char>& frame,
                       std::vector<uint16_t>& tile);

// Whether a frame's params ask for the monochrome render: invert on and a
// black-and-white process (1 or 3).
bool dust_monochrome(const legacy::PreviewParams& params);

// The feed thread's body. Ends once every sender of `jobs` is gone and the
// queued jobs are fed, after the worker has exited.
void dust_detection_thread(chan::Receiver<DustJob> jobs, LintWorkerHandle worker,
                           std::shared_ptr<DustWorkerStateCell> state, std::shared_ptr<DustFeedStats> stats,
                           std::shared_ptr<pipeline::ScanLayout> layout, std::shared_ptr<const UniqueFd> fd,
                           DustFeedLimits limits = {});

// A started run: its state and statistics for the window, and its thread.
struct DustDetectionRun {
  std::shared_ptr<DustWorkerStateCell> state;
  std::shared_ptr<DustFeedStats> stats;
  pid_t worker_pid = -1;  // whose memory the window's watch adds up while it runs
  Thread feed;
  // Waits for the run to end: the job channel must be closed first (every
  // sender dropped). A worker still writing its heat maps is waited for.
  void finish() {
    if (feed.joinable()) feed.join();
  }
};

// What the scan start calls: starts a worker on `roll_folder` in stream
// mode and the feed thread reading `scan` (its live layout and descriptor).
// None when the worker or the thread cannot start (logged); the scan goes
// on without detection.
std::optional<DustDetectionRun> start_dust_detection(const std::filesystem::path& roll_folder,
                                                     const pipeline::ScanFile& scan, chan::Receiver<DustJob> jobs,
                                                     DustFeedLimits limits = {});

}  // namespace ostrel::defects
