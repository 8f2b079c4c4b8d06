/*
 * Keeps the scan columns received from the host and turns requested intervals of them into float
 * images for inference. Frames come in through append_columns or append_frame;
 * infer_lint_intervals then clips an interval to what is buffered and not yet inferred, hands it
 * to infer_interval, and frees frames once the watermark has passed them. The functions share one
 * LintStreamState, whose buffered_start and inferred_up_to bound what may still be inferred. The
 * frames must follow on without gaps, because buffered_end and the pixel lookup both rely on it.
 */
#include "worker/lint_stream_state.h"

#include "worker/machine_report.h"
#include "worker/parallel_steps.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace ostrel::worker {
namespace {

using Clock = LintStreamState::Clock;

constexpr double MiB = 1048576.0;
// Rows of the interval image a task of the pool converts.
constexpr size_t image_row_run = 16;
// Past this the log says once that the buffer only shrinks by watermarks.
constexpr uint64_t buffer_warning_bytes = uint64_t{4} << 30;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

LintStreamState::LintStreamState(const LinterConfig& settings, std::vector<LintModel> list,
                                 std::optional<uint64_t> patch, uint32_t rows)
    : config(settings), patch_width(patch), height(rows) {
  for (LintModel& m : list) models.push_back({std::move(m), {}});
}

// Columns never inferred are empty vectors and add nothing here, so the figure is the bytes of map
// data actually held, not the scan's width times its height.
uint64_t LintStreamState::heatmap_bytes() const {
  uint64_t columns = 0;
  for (const ModelHeatmap& m : models) columns += m.columns.size();
  return columns * height;
}

uint64_t narrowest_image(const LinterConfig& config) {
  return config.half_res ? 2 * config.patch_size : config.patch_size;
}

// x must be a buffered column: one before the first frame would leave std::prev nothing to step
// back to. With frames starting at 0 and 100, x = 130 finds the second frame and its column 30.
const uint8_t* LintStreamState::buffered_pixel(uint64_t x, size_t r) const {
  // The frame holding x: the last one starting at or before it.
  const auto after = std::upper_bound(frames.begin(), frames.end(), x,
                                      [](uint64_t column, const BufferedFrame& f) { return column < f.x; });
  const BufferedFrame& frame = *std::prev(after);
  // Rows are stored one after another, so a step down is frame.width pixels: with width 100, row 2
  // and column 30 the offset is (200 + 30) * 3 = 690 bytes.
  return frame.bytes.data() + (r * frame.width + (x - frame.x)) * 3;
}

void append_frame(LintStreamState& state, BufferedFrame frame) {
  // An empty buffer takes its start from the new frame, so columns skipped by the host in between
  // are not counted as buffered.
  if (state.frames.empty()) state.buffered_start = frame.x;
  // Counted before the move below, which takes the bytes out of `frame`.
  state.bytes_received += frame.bytes.size();
  state.frames.push_back(std::move(frame));
  if (!state.warned_buffer_size && state.buffered_bytes() > buffer_warning_bytes) {
    state.warned_buffer_size = true;
    write_worker_line(fmt::format(
        "[linter-worker] WARN {} columns are buffered, more than 4 GiB: they are freed only as the host's watermarks "
        "pass them",
        state.buffered_columns()));
  }
}

void append_columns(LintStreamState& state, uint64_t x, uint64_t width, std::span<const uint8_t> payload) {
  BufferedFrame frame{x, width, {}};
  // The payload is copied here, so the caller may reuse its memory once this returns.
  frame.bytes.assign(payload.begin(), payload.end());
  append_frame(state, std::move(frame));
}

// The pieces point into state.frames and hold only until those frames are popped. Columns 90 to
// 119 over frames [0, 100) and [100, 200) give the pieces [90, 100) and [100, 120).
std::vector<FramePiece> frame_pieces(const LintStreamState& state, uint64_t first, uint64_t width) {
  std::vector<FramePiece> pieces;
  for (const BufferedFrame& f : state.frames) {
    const uint64_t begin = std::max(first, f.x), end = std::min(first + width, f.x + f.width);
    if (begin < end) pieces.push_back({&f, begin, end});
  }
  return pieces;
}

FloatArray interval_image_plain(const LintStreamState& state, uint64_t first, uint64_t width) {
  const size_t rows = state.height;
  FloatArray image = FloatArray::uninitialised({3, rows, width});
  for (size_t c = 0; c < 3; ++c)
    for (size_t r = 0; r < rows; ++r)
      for (size_t k = 0; k < width; ++k)
        image.data[(c * rows + r) * width + k] = static_cast<float>(state.buffered_pixel(first + k, r)[c]) / 255.0f;
  return image;
}

FloatArray interval_image(const LintStreamState& state, uint64_t first, uint64_t width) {
  const size_t rows = state.height;
  FloatArray image = FloatArray::uninitialised({3, rows, width});
  const size_t plane = rows * width;
  // The image starts uninitialised and only the pieces fill it, so the whole of [first, first +
  // width) must be buffered; a column without a piece would keep arbitrary floats.
  const std::vector<FramePiece> pieces = frame_pieces(state, first, width);
  // Runs of rows on the pool; each row of each piece is one run of pixels.
  parallel_each((rows + image_row_run - 1) / image_row_run, [&](size_t b) {
    // With 40 rows there are three tasks: rows 0 to 15, 16 to 31 and 32 to 39. No two tasks write
    // the same row, so they need no lock.
    for (size_t r = b * image_row_run; r < std::min(rows, (b + 1) * image_row_run); ++r) {
      for (const FramePiece& piece : pieces) {
        const uint8_t* px = piece.frame->bytes.data() + (r * piece.frame->width + (piece.begin - piece.frame->x)) * 3;
        // The source interleaves the three colours, the image keeps a plane for each: green lies
        // `plane` floats after red, and blue twice that.
        float* red = image.data.data() + r * width + (piece.begin - first);
        const size_t n = piece.end - piece.begin;
        for (size_t k = 0; k < n; ++k) {
          red[k] = static_cast<float>(px[3 * k]) / 255.0f;
          red[plane + k] = static_cast<float>(px[3 * k + 1]) / 255.0f;
          red[2 * plane + k] = static_cast<float>(px[3 * k + 2]) / 255.0f;
        }
      }
    }
  });
  return image;
}

void infer_lint_intervals(LintStreamState& state, uint64_t watermark, std::vector<ScanInterval> intervals) {
  // Order matters because inferred_up_to only moves forward: were [300, 400) handled before [100,
  // 200), the second would be skipped as already inferred.
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const ScanInterval& a, const ScanInterval& b) { return a.first < b.first; });
  const Clock::time_point handling_start = Clock::now();
  const uint64_t narrowest = narrowest_image(state.config);
  uint64_t inferred_now = 0;
  for (const auto& [start, end] : intervals) {
    // Clips to what is new and still held: with columns [100, 400) buffered and inferred up to
    // 200, a request for [150, 500) becomes [200, 400). Empty and repeated intervals end up with
    // from >= to and are skipped.
    const uint64_t from = std::max({start, state.inferred_up_to, state.buffered_start});
    const uint64_t to = std::min(end, state.buffered_end());
    if (from >= to) {
      write_worker_line(
          fmt::format("[linter-worker] interval [{}..{}) skipped: already inferred up to {} / buffered "
                      "[{}..{})",
                      start, end, state.inferred_up_to, state.buffered_start, state.buffered_end()));
      continue;
    }
    // An interval narrower than the tiling takes its neighbours from the
    // buffer, on either side; only [from, to) is merged.
    uint64_t image_first = from;
    uint64_t image_width = to - from;
    if (image_width < narrowest) {
      if (state.buffered_columns() < narrowest) {
        // Left for a later message: the columns stay uninferred, so that
        // they are inspected once their neighbours have arrived.
        write_worker_line(fmt::format("[linter-worker] interval [{}..{}) too narrow to infer ({} columns buffered)",
                                      from, to, state.buffered_columns()));
        continue;
      }
      // The image preferably ends at `to`, but may not start before the buffer. With narrowest =
      // 1024, columns [1000, 3000) buffered and [1100, 1200) wanted, 1200 - 1024 = 176 is raised
      // to 1000, so the image is [1000, 2024). The test keeps the unsigned subtraction from
      // wrapping.
      const uint64_t ending_at_to = to >= narrowest ? to - narrowest : 0;
      image_first = std::min(std::max(ending_at_to, state.buffered_start), state.buffered_end() - narrowest);
      image_width = narrowest;
    }
    const Result<void> done = infer_interval(state, from, to, image_first, image_width);
    if (done.ok()) {
      write_worker_line(fmt::format("[linter-worker] frame inferred [{}..{}) ({}px)", from, to, to - from));
      state.inferred.emplace_back(from, to);
      ++inferred_now;
    } else {
      write_worker_line(fmt::format("[linter-worker] frame [{}..{}) failed: {:#}", from, to, done.error()));
    }
    // Moves on after a failure too, so a later message that names these columns again does not
    // retry them; `inferred` lists only the successes.
    state.inferred_up_to = std::max(state.inferred_up_to, to);
  }
  const Clock::time_point handled = Clock::now();
  if (watermark >= state.buffered_start) {
    // Limited to the buffered end, so that a watermark ahead of the data does not push
    // buffered_start past columns still to come. It is worked out before the pops, which change
    // what buffered_end() returns.
    const uint64_t cut = std::min(watermark, state.buffered_end());
    // Only whole frames are released. With frames [0, 100) and [100, 200) and a watermark of 150,
    // the first goes, the second keeps all its bytes, and buffered_start becomes 150.
    while (!state.frames.empty() && state.frames.front().x + state.frames.front().width <= cut)
      state.frames.pop_front();
    state.buffered_start = cut;
  }
  ++state.frame_messages;
  const Clock::time_point now = Clock::now();
  // The first message has no predecessor, so its cycle is measured from stream_start.
  write_worker_line(fmt::format(
      "[linter-worker] frame #{}: inferred {} interval(s) in {:.0f} ms | cycle {:.0f} ms (stdin wait {:.0f} ms) | "
      "buffered {} cols = {:.1f} MiB | heatmap acc {:.1f} MiB | in {:.1f} MiB total | {} | t+{:.1f}s",
      state.frame_messages, inferred_now, ms_between(handling_start, handled),
      ms_between(state.previous_message.value_or(state.stream_start), now),
      std::chrono::duration<double, std::milli>(state.stdin_wait).count(), state.buffered_columns(),
      static_cast<double>(state.buffered_bytes()) / MiB, static_cast<double>(state.heatmap_bytes()) / MiB,
      static_cast<double>(state.bytes_received) / MiB, process_memory_summary(),
      std::chrono::duration<double>(now - state.stream_start).count()));
  state.previous_message = now;
  // Cleared so that the next message's line reports only its own wait.
  state.stdin_wait = {};
}

}  // namespace ostrel::worker
