/*
 * Renders spans of a stored scan to 8-bit RGB column frames and streams them through a pipe to a
 * worker process, on a thread of its own. start_dust_detection spawns the worker, then the thread;
 * the thread writes the stream header, feeds each job through feed_job and render_dust_frame, then
 * sends the end-of-stream, closes the pipe and waits for the exit. One Feed is shared by these
 * writes, and once its broken flag is set no further job is fed, though the channel is still
 * drained. The outcome is published through the state cell, progress through the atomic counters.
 */
#include "defects/dust_feed.h"

#include "base/log.h"
#include "defects/lint_stream_writer.h"
#include "legacy/tables/loader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ostrel::defects {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(std::endian::native == std::endian::little, "tiles hold little-endian samples read in place");

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Null when the params choose the render without legacy tables, which also spares asking for the
// shared ones.
const legacy::LegacyTables* tables_for(const legacy::PreviewParams& params) {
  return params.legacy.hd_on == legacy::hd_no_legacy ? nullptr : legacy::shared_legacy_tables();
}

// What the writes of one run share. The worker and the layout are held by reference, so both must
// outlive it; in the thread body they do.
struct Feed {
  LintWorkerHandle& worker;
  const pipeline::ScanLayout& layout;
  int fd;
  DustFeedLimits limits;
  KeepWaiting guard;
  bool broken = false;

  // A failed write: the worker is gone, or stopped for making no progress.
  void mark_broken(const Error& e) {
    // Only a stalled worker has to be stopped here. After any other write error it is left to the
    // wait at the thread's end, which collects its exit code.
    if (e.has_kind(write_stalled_error)) stop_stalled_worker(worker, limits.no_progress);
    broken = true;
  }
};

// end_sent is exclusive and counts whole frames, so it may pass the job's end, or fall short of it
// after an unreadable tile or a failed write.
struct FedJob {
  uint32_t frames = 0;
  uint32_t end_sent = 0;
  double convert_ms = 0;
  double blocked_ms = 0;
};

// Sends a job one tile column at a time, then one message for the run of columns. For [1024, 2500)
// the frames start at 1024, 1536 and 2048 and x ends at 2560, so the watermark is 2560 and not
// 2500.
FedJob feed_job(Feed& feed, const DustJob& job) {
  const bool monochrome = dust_monochrome(job.params);
  const legacy::PixelRenderer renderer(job.params, tables_for(job.params));
  FedJob fed;
  uint32_t x = job.start;
  while (x < job.end) {
    const auto t0 = Clock::now();
    std::vector<unsigned char> frame;
    std::vector<uint16_t> tile;
    // Exact only because a job starts on a tile boundary; otherwise the x sent with the frame
    // would not match the tile column read.
    const uint32_t column = x / dust_frame_width;
    const bool readable = render_dust_frame(feed.layout, feed.fd, column, renderer, monochrome, frame, tile);
    const auto t1 = Clock::now();
    fed.convert_ms += ms_between(t0, t1);
    if (!readable) {
      OSTREL_WARN(dust_log_target, "[dust] tile column {} unreadable; frame [{}..{}) truncated", column, job.start,
                  job.end);
      // x is not advanced, so the columns before this one still get their message below, and the
      // feed stays usable for the next job.
      break;
    }
    auto wrote = write_lint_column_frame(feed.worker.stdin_pipe.get(), x, dust_frame_width, frame, feed.guard);
    fed.blocked_ms += ms_between(t1, Clock::now());
    if (!wrote) {
      OSTREL_WARN(dust_log_target, "[dust] worker pipe closed early; detection incomplete");
      feed.mark_broken(wrote.error());
      break;
    }
    fed.frames += 1;
    x += dust_frame_width;
  }
  fed.end_sent = x;
  // With no column sent there is nothing to announce, and on a broken pipe the message could not
  // arrive.
  if (!feed.broken && x > job.start) {
    // The watermark covers every column sent: with the job's end alone the
    // columns past it would stay buffered in the worker, and the next job,
    // which starts on a tile boundary below them, would not continue them.
    const uint32_t watermark = std::max(job.end, x);
    auto sent = write_lint_frame_message(feed.worker.stdin_pipe.get(), watermark, job.start, x, feed.guard);
    if (!sent) feed.mark_broken(sent.error());
  }
  return fed;
}

}  // namespace

// For a frame [700, 1300) the job is [512, 1536) when 5000 columns are written, and [512, 1400)
// when 1400 are. With only 512 written the end meets the start and there is no job.
std::optional<DustJob> dust_job_for_span(uint32_t frame_start, uint32_t frame_end, uint32_t written,
                                         const legacy::PreviewParams& params) {
  const uint32_t start = frame_start / dust_frame_width * dust_frame_width;
  // Rounded up in 64 bits, since the sum can pass the 32-bit range for a large frame_end. The clip
  // to `written` below makes the narrowing cast exact.
  const uint64_t rounded_end = (uint64_t{frame_end} + dust_frame_width - 1) / dust_frame_width * dust_frame_width;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(rounded_end, written));
  if (end <= start) return std::nullopt;
  return DustJob{start, end, params};
}

bool dust_monochrome(const legacy::PreviewParams& params) {
  return params.invert && (params.process == 1 || params.process == 3);
}

// On false the frame may be partly filled, so the caller must drop it. Both buffers are resized
// and cleared here, so their earlier contents do not matter.
bool render_dust_frame(const pipeline::ScanLayout& layout, int fd, uint32_t column,
                       const legacy::PixelRenderer& renderer, bool monochrome, std::vector<unsigned char>& frame,
                       std::vector<uint16_t>& tile) {
  constexpr uint32_t w = pipeline::TILE_SIZE;
  const uint32_t height = layout.height();
  frame.assign(size_t{height} * w * 3, 0);
  tile.assign(pipeline::TILE_SAMPLES, 0);
  std::vector<float> row(size_t{w} * 3);
  const uint32_t tile_rows = layout.levels[0].tile_rows;
  for (uint32_t r = 0; r < tile_rows; ++r) {
    const uint64_t offset = layout.tile_offset(0, column, r);
    if (offset == 0) return false;
    auto got = pipeline::pread_full(fd, tile.data(), pipeline::TILE_BYTES, offset);
    // A short read is a failure too: the tail of the buffer would still hold samples of the tile
    // above.
    if (!got || *got != pipeline::TILE_BYTES) return false;
    const uint32_t y0 = r * w;
    // The last tile can reach below the roll's bottom. At height 1300 the third tile starts at row
    // 1024 and only its first 276 rows are rendered.
    const uint32_t y1 = std::min(height, y0 + w);
    for (uint32_t y = y0; y < y1; ++y) {
      renderer.render_row16(tile.data() + size_t{y - y0} * w * 3, w, row.data(), monochrome);
      unsigned char* out = frame.data() + size_t{y} * w * 3;
      for (size_t i = 0; i < row.size(); ++i) out[i] = dust_byte(row[i]);
    }
  }
  return true;
}

void dust_detection_thread(chan::Receiver<DustJob> jobs, LintWorkerHandle worker,
                           std::shared_ptr<DustWorkerStateCell> state, std::shared_ptr<DustFeedStats> stats,
                           std::shared_ptr<pipeline::ScanLayout> layout, std::shared_ptr<const UniqueFd> fd,
                           DustFeedLimits limits) {
  // Without this, writing to a worker that has exited would raise SIGPIPE, which by default ends
  // the whole process; blocked, the write returns an error instead.
  block_sigpipe_in_this_thread();
  const auto t0 = Clock::now();
  Feed feed{worker, *layout, fd->get(), limits, worker_progress_guard(worker, limits.no_progress)};
  // A failed header does not end the thread: it still drains the jobs and waits for the worker, so
  // a final state is stored.
  if (auto h = write_lint_stream_header(worker.stdin_pipe.get(), layout->height(), feed.guard); !h) {
    feed.mark_broken(h.error());
  }

  uint64_t job_count = 0;
  std::optional<Clock::time_point> previous_end;
  while (auto job = jobs.recv()) {
    // Goes on receiving without feeding, so that the loop still ends only when the channel closes.
    if (feed.broken) continue;
    // The first test keeps the unsigned subtraction from wrapping. The second asks for at least
    // 1024 columns: [512, 1536) is fed, [512, 1400) is skipped.
    if (job->start >= job->end || job->end - job->start < 2 * dust_frame_width) {
      OSTREL_WARN(dust_log_target, "[dust] skipping degenerate lint slab [{}..{})", job->start, job->end);
      continue;
    }
    const auto tj = Clock::now();
    const double idle_ms = previous_end ? ms_between(*previous_end, tj) : 0.0;
    const FedJob fed = feed_job(feed, *job);
    const auto done = Clock::now();
    job_count += 1;
    const auto duration_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(done - tj).count());
    stats->frames_total.fetch_add(fed.frames, std::memory_order_relaxed);
    stats->feed_ms_total.fetch_add(duration_ms, std::memory_order_relaxed);
    stats->frames_last_job.store(fed.frames, std::memory_order_relaxed);
    // Counted from the creation of the statistics and updated only after a fed job, so it stands
    // still between jobs.
    stats->elapsed_ms.store(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(done - stats->started).count()),
        std::memory_order_relaxed);
    OSTREL_INFO(dust_log_target,
                "[dust] job #{} [{}..{}) → {} col(s) fed in {} ms (read+convert {} ms, blocked on worker {} ms; idle "
                "before job {} ms) t+{:.1f}s",
                job_count, job->start, fed.end_sent, fed.frames, duration_ms, fed.convert_ms, fed.blocked_ms, idle_ms,
                std::chrono::duration<double>(done - t0).count());
    previous_end = done;
  }

  OSTREL_INFO(dust_log_target,
              "[dust] job channel closed after {} job(s); sending end-of-stream and waiting for the worker to finalise",
              job_count);
  stats->finalising.store(true, std::memory_order_relaxed);
  // An error other than a stall does not mark the feed broken here; the worker's exit code then
  // decides the outcome.
  if (auto e = write_lint_end_of_stream(worker.stdin_pipe.get(), feed.guard); !e && !feed.broken) {
    if (e.error().has_kind(write_stalled_error)) feed.mark_broken(e.error());
  }
  // Must come before the wait: a worker reading to the end of its input would otherwise wait for
  // this end to close while this thread waits for it.
  worker.stdin_pipe.reset();
  const auto tf = Clock::now();
  auto status = wait_lint_worker(worker);
  if (!status) {
    OSTREL_WARN(dust_log_target, "[dust] waiting on worker failed: {}", status.error());
    store_state(*state, DustWorkerState::failed);
    return;
  }
  const std::optional<int> code = exit_code_of(*status);
  // An empty code also compares unequal to 0, so a worker that left no exit code counts as failed.
  if (code != 0 || feed.broken) {
    OSTREL_WARN(dust_log_target, "[dust] worker exited with {} (broken pipe: {})", describe_wait_status(*status),
                feed.broken);
    // Code 3 is looked at even when the pipe broke, since a worker that gives up early with it can
    // break the pipe as well.
    store_state(*state, code == 3 ? DustWorkerState::unsupported : DustWorkerState::failed);
    return;
  }
  const auto end = Clock::now();
  OSTREL_INFO(dust_log_target, "[dust] worker finished cleanly (finalise wait {:.1f} s, total {:.1f} s)",
              std::chrono::duration<double>(end - tf).count(), std::chrono::duration<double>(end - t0).count());
  store_state(*state, DustWorkerState::finished);
}

std::optional<DustDetectionRun> start_dust_detection(const std::filesystem::path& roll_folder,
                                                     const pipeline::ScanFile& scan, chan::Receiver<DustJob> jobs,
                                                     DustFeedLimits limits) {
  auto state = std::make_shared<DustWorkerStateCell>(static_cast<uint8_t>(DustWorkerState::idle));
  auto worker = spawn_lint_worker(roll_folder, std::nullopt);
  if (!worker) return std::nullopt;
  // Stored before the thread exists, so it cannot overwrite the final state the thread stores.
  store_state(*state, DustWorkerState::running);
  auto stats = std::make_shared<DustFeedStats>();
  // Read now, because the handle is moved from just below.
  const pid_t worker_pid = worker->child.pid();
  // The worker moves into the thread through a shared cell, since the
  // thread body must be copyable.
  auto cell = std::make_shared<LintWorkerHandle>(std::move(*worker));
  auto receiver = std::make_shared<chan::Receiver<DustJob>>(std::move(jobs));
  // The body moves the receiver and the handle out of their cells, so it can run only once. The
  // layout and descriptor are captured as shared pointers, which keeps them alive however long the
  // thread runs.
  auto thread = spawn_named(ThreadSpec{"dust-feed", 2u << 20, 10}, [cell, receiver, state, stats, layout = scan.layout,
                                                                    fd = scan.fd, limits] {
    dust_detection_thread(std::move(*receiver), std::move(*cell), state, stats, layout, fd, limits);
  });
  if (!thread) {
    OSTREL_ERROR(dust_log_target, "[dust] the detection feed could not start: {}", thread.error());
    // Dropping the handle kills the worker and reaps it.
    return std::nullopt;
  }
  return DustDetectionRun{state, stats, worker_pid, std::move(*thread)};
}

}  // namespace ostrel::defects
