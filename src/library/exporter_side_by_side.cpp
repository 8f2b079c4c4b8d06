#include "library/exporter_frame.h"

#include "base/thread.h"
#include "library/exporter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::library {

namespace {

// The frames handed to the makers, in the export's order, each made once;
// at most the plan's `at_once` hold their bands or pixels, and of them at
// most its `making` hold a whole frame; they start in the export's order; at most `at_once` + `flushing` are handed out
// and not yet written under their names. Its results come back in the same order.
class FrameHandout {
 public:
  FrameHandout(const ExportJob& job, ExportPlan plan)
      : job_(job),
        at_once_(std::max<size_t>(plan.at_once, 1)),
        making_(std::clamp<size_t>(plan.making, 1, at_once_)),
        ahead_(at_once_ + plan.flushing),
        files_(job.frames.size()) {}

  // The next frame to make, or none once the export is over: every frame
  // handed out, a cancel, or a stop.
  std::optional<size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || (holding_ < at_once_ && next_ - written_ < ahead_); });
    if (!stopped_ && job_.cancel && job_.cancel->load()) stopped_ = true;
    if (stopped_ || next_ >= files_.size()) {
      changed_.notify_all();
      return std::nullopt;
    }
    ++holding_;
    return next_++;
  }

  // A frame taken holds its pixels or bytes no more: on the disk, or none.
  void let_go() {
    std::lock_guard lock(mutex_);
    --holding_;
    changed_.notify_all();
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

  // Waits until frame k may start: the frames before it have started and,
  // for a frame held whole, fewer than `making` hold theirs.
  void enter_making(size_t k, bool whole) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ == k && (!whole || in_making_ < making_); });
    ++entered_;
    if (whole) ++in_making_;
    changed_.notify_all();  // the next frame's turn to enter
  }

  // The frame held whole has its file, holding its frame no more.
  void leave_making() {
    std::lock_guard lock(mutex_);
    --in_making_;
    changed_.notify_all();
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
  const size_t making_;  // at most this many in the heavy stage
  const size_t ahead_;   // at most this many handed out and not yet written
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Result<ExportFrameFile>>> files_;
  size_t next_ = 0;     // the next frame to hand out
  size_t written_ = 0;  // the frames before it are written, or passed over
  size_t entered_ = 0;  // the frames before it have entered the heavy stage
  size_t in_making_ = 0;
  size_t holding_ = 0;  // taken, and not yet let go
  bool stopped_ = false;
};

}  // namespace

ExportOutcome export_frames_side_by_side(const ExportJob& job, ExportPlan plan) {
  const size_t n = job.frames.size();
  if (n == 0) return {0, {}};
  FrameHandout handout(job, plan);
  std::vector<Thread> makers;
  for (size_t i = 0; i < std::min(std::max<size_t>(plan.at_once, 1) + plan.flushing, n); ++i) {
    auto maker = spawn_named(ThreadSpec{"export-frame", 2u << 20, 10}, [&handout, &job] {
      while (const auto k = handout.take()) {
        // A frame that may be held whole starts among those that hold
        // theirs, and leaves them as soon as its mask says it is not.
        bool whole = export_frame_may_hold_whole(job, *k);
        handout.enter_making(*k, whole);
        Result<ExportFrameFile> file = export_frame_in_bands(job, *k, [&] {
          if (!whole) return;
          handout.leave_making();
          whole = false;
        });
        if (whole) handout.leave_making();
        // Written and flushed here, beside the other frames' writes; only
        // the renames go in the export's order. Once written, the bytes
        // are let go and the next frame may start while the disk flushes.
        if (file.ok()) prepare_export_file(job, *k, file.value());
        handout.let_go();
        if (file.ok() && file.value().prepared) file.value().prepared->flush();
        handout.made(*k, std::move(file));
      }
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
