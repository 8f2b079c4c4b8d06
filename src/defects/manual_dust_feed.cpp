/*
 * Runs a patch-mode detection worker over chosen column intervals. start_manual_dust_feed spawns
 * the worker, packs all it needs into a ManualDustFeed and hands that to a thread, which pulls
 * each chunk from the source, writes it to the worker's pipe, closes the pipe and waits for the
 * exit. The caller watches through the shared state, progress and done cells. The state is set to
 * running before the thread starts and gets its final value once the wait is over.
 */
#include "defects/manual_dust_feed.h"

#include "base/log.h"
#include "defects/lint_stream_writer.h"
#include "legacy/tables/loader.h"

#include <algorithm>

namespace ostrel::defects {

namespace {

void ask_repaint(const ManualDustFeed& feed) {
  if (feed.repaint) feed.repaint();
}

}  // namespace

uint32_t manual_dust_chunk_count(const std::vector<std::pair<uint32_t, uint32_t>>& intervals) {
  uint64_t columns = 0;
  // A reversed interval counts as 0 instead of wrapping round in the unsigned subtraction. [0,
  // 1024) and [2048, 2560) add up to 1536 columns, which is 3 chunks.
  for (const auto& [start, end] : intervals) columns += end > start ? end - start : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(columns / dust_frame_width, UINT32_MAX));
}

void manual_dust_feed_thread(ManualDustFeed feed) {
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the process;
  // with it blocked the write returns an error that stop_on can handle.
  block_sigpipe_in_this_thread();
  const int fd = feed.worker.stdin_pipe.get();
  const KeepWaiting guard = worker_progress_guard(feed.worker, feed.limits.no_progress);
  bool stopped = false;
  // Ends the feeding on any error passed to it, but stops the worker only when a write stalled.
  // The end byte, the close and the wait below still run afterwards.
  auto stop_on = [&](const Error& e) {
    if (e.has_kind(write_stalled_error)) stop_stalled_worker(feed.worker, feed.limits.no_progress);
    stopped = true;
  };
  if (auto h = write_lint_stream_header(fd, feed.height, guard); !h) stop_on(h.error());

  const uint32_t w = std::max<uint32_t>(feed.chunk_width, 1);
  // The bytes of one roll column, three for each pixel of its height, so a chunk's size divided by
  // this is its width in columns.
  const uint64_t row_bytes = uint64_t{3} * feed.height;
  uint32_t chunks_fed = 0;
  for (const auto& [start, end] : feed.intervals) {
    if (stopped) break;
    // Both ends round down: with chunks of 512 columns, [512, 1600) gives chunks 1 and 2. An
    // interval must therefore come rounded out to whole chunks, past the roll's end if need be, or
    // a narrow last chunk is not fed.
    const uint32_t first = start / w;
    const uint32_t last = end / w;
    if (first >= last) continue;
    uint64_t x = uint64_t{first} * feed.chunk_width;
    bool sent_any = false;
    for (uint32_t k = first; k < last; ++k) {
      std::optional<std::vector<unsigned char>> bytes = feed.source ? feed.source(k) : std::nullopt;
      // One chunk without pixels ends the whole feed, not just this interval, and the run cannot
      // end as finished even if the worker exits with 0.
      if (!bytes) {
        stopped = true;
        break;
      }
      // A chunk must fill whole columns of the roll's height, and only the
      // roll's last chunk may be narrower than the others: any other chunk
      // would put every later one into the wrong columns.
      const uint64_t width = row_bytes == 0 ? 0 : bytes->size() / row_bytes;
      const bool whole = row_bytes != 0 && width >= 1 && bytes->size() % row_bytes == 0;
      // In a roll 1100 columns wide, chunk 2 starts at column 1024 and may be 76 columns wide, as
      // 1024 + 76 = 1100.
      const bool fits = width == feed.chunk_width || (width < feed.chunk_width && x + width == feed.roll_width);
      if (!whole || !fits) {
        OSTREL_WARN(dust_log_target, "[dust] manual feed stopped at column {}", k);
        stopped = true;
        break;
      }
      if (auto wrote =
              write_lint_column_frame(fd, static_cast<uint32_t>(x), static_cast<uint32_t>(width), *bytes, guard);
          !wrote) {
        OSTREL_WARN(dust_log_target, "[dust] manual feed stopped at column {}", k);
        stop_on(wrote.error());
        break;
      }
      sent_any = true;
      chunks_fed += 1;
      const uint32_t total = std::max<uint32_t>(feed.total_chunks, 1);
      // One chunk of four gives 250; the fourth would give 1000 and is held at 999, because the
      // worker has still to finish.
      feed.progress->store(std::min<uint32_t>(999, static_cast<uint32_t>(uint64_t{chunks_fed} * 1000 / total)),
                           std::memory_order_relaxed);
      if (chunks_fed % 2 == 0) ask_repaint(feed);
      x += width;
    }
    // The interval is announced only when all its chunks went out. Its end is x, not the rounded
    // `end`, so a narrow last chunk closes it at the roll's width.
    if (sent_any && !stopped) {
      const auto sent = write_lint_frame_message(fd, static_cast<uint32_t>(x), first * feed.chunk_width,
                                                 static_cast<uint32_t>(x), guard);
      if (!sent) stop_on(sent.error());
    }
  }

  // Sent even after a failure. Only a stall counts here; after another error the worker's exit
  // code decides.
  if (auto e = write_lint_end_of_stream(fd, guard); !e && e.error().has_kind(write_stalled_error)) {
    stop_on(e.error());
  }
  // The worker sees the end of its input only once this end is closed, so the close has to come
  // before the wait.
  feed.worker.stdin_pipe.reset();
  OSTREL_INFO(dust_log_target,
              "[dust] manual feed done: {} col(s) over {} interval(s); waiting for the worker to finalise", chunks_fed,
              feed.intervals.size());
  auto status = wait_lint_worker(feed.worker);
  if (!status) {
    OSTREL_WARN(dust_log_target, "[dust] waiting on manual worker failed: {}", status.error());
    store_state(*feed.state, DustWorkerState::failed);
  } else if (const auto code = exit_code_of(*status); code != 0 || stopped) {
    OSTREL_WARN(dust_log_target, "[dust] manual worker exited with {} (broken pipe: {})", describe_wait_status(*status),
                stopped);
    store_state(*feed.state, code == 3 ? DustWorkerState::unsupported : DustWorkerState::failed);
  } else {
    OSTREL_INFO(dust_log_target, "[dust] manual worker finished cleanly");
    store_state(*feed.state, DustWorkerState::finished);
  }
  // Stored after failures too, so 1000 means only that the run is over; the state tells how it
  // ended.
  feed.progress->store(1000, std::memory_order_relaxed);
  ask_repaint(feed);
}

DustChunkSource scan_chunk_source(const pipeline::ScanFile& scan,
                                  std::function<legacy::PreviewParams(uint32_t column)> params_at) {
  // Holds its own copies of the layout and descriptor handles, not the reference to the scan,
  // because it is called later from the feed thread.
  return [layout = scan.layout, fd = scan.fd,
          params_at = std::move(params_at)](uint32_t k) -> std::optional<std::vector<unsigned char>> {
    // Chunk numbers become columns by dust_frame_width, so this source fits only a feed whose
    // chunk_width has that value. The params and the renderer are made anew for each chunk, as the
    // next may lie in another frame.
    const legacy::PreviewParams params = params_at(k * dust_frame_width);
    const legacy::LegacyTables* tables =
        params.legacy.hd_on == legacy::hd_no_legacy ? nullptr : legacy::shared_legacy_tables();
    const legacy::PixelRenderer renderer(params, tables);
    std::vector<unsigned char> frame;
    std::vector<uint16_t> tile;
    if (!render_dust_frame(*layout, fd->get(), k, renderer, dust_monochrome(params), frame, tile)) return std::nullopt;
    return frame;
  };
}

std::optional<ManualDustRun> start_manual_dust_feed(const std::filesystem::path& roll_folder, uint32_t roll_width,
                                                    uint32_t height,
                                                    std::vector<std::pair<uint32_t, uint32_t>> intervals,
                                                    DustChunkSource source, std::function<void()> repaint,
                                                    DustFeedLimits limits) {
  auto state = std::make_shared<DustWorkerStateCell>(static_cast<uint8_t>(DustWorkerState::idle));
  // Rounds the roll's width up to whole tiles: 1100 becomes 1536. The 64-bit sum cannot wrap for a
  // width near the 32-bit limit.
  const uint64_t patch_width = (uint64_t{roll_width} + dust_frame_width - 1) / dust_frame_width * dust_frame_width;
  auto worker = spawn_lint_worker(roll_folder, patch_width);
  if (!worker) return std::nullopt;
  store_state(*state, DustWorkerState::running);
  auto progress = std::make_shared<std::atomic<uint32_t>>(0);
  auto feed = std::make_shared<ManualDustFeed>();
  // Counted before the next line moves the intervals away.
  feed->total_chunks = manual_dust_chunk_count(intervals);
  feed->intervals = std::move(intervals);
  feed->source = std::move(source);
  feed->progress = progress;
  feed->repaint = std::move(repaint);
  feed->worker = std::move(*worker);
  feed->state = state;
  feed->height = height;
  feed->roll_width = roll_width;
  feed->limits = limits;
  OSTREL_INFO(dust_log_target, "[dust] manual detection started \u2192 {} ({} frame col(s))",
              log::escape_outside_text(roll_folder.string()), std::max<uint32_t>(feed->total_chunks, 1));
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named(ThreadSpec{"dust-manual-feed", 2u << 20, 10}, [feed, done] {
    manual_dust_feed_thread(std::move(*feed));
    // By now the feed that the body took by value is destroyed, and the source and worker handle
    // with it.
    done->store(true);
  });
  if (!thread) {
    OSTREL_ERROR(dust_log_target, "[dust] the detection feed could not start: {}", thread.error());
    return std::nullopt;
  }
  return ManualDustRun{state, progress, done, std::move(*thread)};
}

}  // namespace ostrel::defects
