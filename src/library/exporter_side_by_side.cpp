#include "library/exporter_frame.h"

#include "base/thread.h"
#include "library/exporter.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::library {

namespace {

// What an export may hold of frames at once: a quarter of the memory, and
// never more than 1 GiB. A full-resolution 35 mm frame's working copies
// take about 390 MB, so the cap lets two be made side by side; a larger
// budget made all six frames of a roll at once, which took over 2 GB on
// top of the open rolls and failed outright where less than that was free.
constexpr uint64_t max_export_budget_bytes = uint64_t{1} << 30;

uint64_t export_budget_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return max_export_budget_bytes / 4;
  return std::min(max_export_budget_bytes, static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(page));
}

// The frames handed to the makers, in the export's order, each made once;
// at most `at_once` are made or wait to be written. Its results come back
// in the same order.
class FrameHandout {
 public:
  FrameHandout(const ExportJob& job, size_t at_once) : job_(job), at_once_(at_once), files_(job.frames.size()) {}

  // The next frame to make, or none once the export is over: every frame
  // handed out, a cancel, or a stop.
  std::optional<size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ - written_ < at_once_; });
    if (!stopped_ && job_.cancel && job_.cancel->load()) stopped_ = true;
    if (stopped_ || next_ >= files_.size()) {
      changed_.notify_all();
      return std::nullopt;
    }
    return next_++;
  }

  void made(size_t k, Result<ExportFrameFile> file) {
    std::lock_guard lock(mutex_);
    files_[k].emplace(std::move(file));
    changed_.notify_all();
  }

  // Frame k's file once it is made; none when it will never be, because
  // the handout ended before it.
  std::optional<Result<ExportFrameFile>> wait_for(size_t k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return files_[k].has_value() || ((stopped_ || next_ >= files_.size()) && k >= next_); });
    if (!files_[k]) return std::nullopt;
    std::optional<Result<ExportFrameFile>> file = std::move(files_[k]);
    files_[k].reset();
    return file;
  }

  // Frame k is written: its place goes to the next frame.
  void written(size_t k) {
    std::lock_guard lock(mutex_);
    written_ = k + 1;
    changed_.notify_all();
  }

  // No more frames are handed out.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  const ExportJob& job_;
  const size_t at_once_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Result<ExportFrameFile>>> files_;
  size_t next_ = 0;     // the next frame to hand out
  size_t written_ = 0;  // the frames before it are written, or passed over
  bool stopped_ = false;
};

}  // namespace

size_t export_frames_at_once(const ExportJob& job) {
  if (job.frames_at_once > 0) return job.frames_at_once;
  const uint32_t level = export_level(job);
  // A width that is no number, or past any scan, counts as one frame too
  // large to hold two of.
  const float columns = std::isfinite(job.frame_width) ? std::clamp(job.frame_width, 1.0f, 1e12f) : 1e12f;
  const uint64_t width = static_cast<uint64_t>(columns) >> level;
  const uint64_t height = job.scan_file.layout ? uint64_t{job.scan_file.layout->height()} >> level : 0;
  // Three 16-bit RGB copies of the frame: the pixels read, the image
  // rendered and healed, the turned image or the encoded file.
  const uint64_t frame_bytes = std::max<uint64_t>(3 * 6 * std::max<uint64_t>(width, 1) * std::max<uint64_t>(height, 1), 1);
  const uint64_t fits = export_budget_bytes() / frame_bytes;
  const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<size_t>(std::clamp<uint64_t>(fits, 1, cores));
}

ExportOutcome export_frames_side_by_side(const ExportJob& job, size_t at_once) {
  const size_t n = job.frames.size();
  if (n == 0) return {0, {}};
  FrameHandout handout(job, std::max<size_t>(at_once, 1));
  std::vector<Thread> makers;
  for (size_t i = 0; i < std::min(at_once, n); ++i) {
    auto maker = spawn_named(ThreadSpec{"export-frame", 2u << 20, 10}, [&handout, &job] {
      while (const auto k = handout.take()) handout.made(*k, export_frame_file(job, *k));
    });
    if (!maker.ok()) break;
    makers.push_back(std::move(maker).value());
  }
  // Without a thread of its own the export runs here, frame by frame.
  if (makers.empty()) return export_frames_in_turn(job);
  const auto ended = [&](ExportOutcome outcome) {
    handout.stop();
    for (Thread& maker : makers) maker.join();
    return outcome;
  };
  ExportFileWriter writer(job);
  for (size_t k = 0; k < n; ++k) {
    auto file = handout.wait_for(k);
    if (!file) break;
    if (!file->ok()) return ended(export_failure(file->error()));
    if (auto written = writer.write(k, file->value()); !written.ok()) return ended(export_failure(written.error()));
    handout.written(k);
  }
  return ended({writer.written(), {}});
}

}  // namespace ostrel::library
