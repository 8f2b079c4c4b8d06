#include "worker/lint_stream.h"

#include "records/binary_records.h"
#include "records/scan_extent.h"
#include "worker/heatmap_files.h"
#include "worker/lint_stream_state.h"
#include "worker/machine_report.h"
#include "worker/worker_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ostrel::worker {
namespace {

using Clock = LintStreamState::Clock;

// A payload is read into memory that grows as its bytes arrive, never
// ahead of them by more than this.
constexpr size_t payload_step = size_t{64} << 20;

// Reads the descriptor through a buffer of 8,192 bytes; larger reads go
// straight into the caller's memory once the buffer is drained.
class StreamInput {
 public:
  explicit StreamInput(int fd) : fd_(fd) {}

  // Exactly `n` bytes; an end of input first is "failed to fill whole buffer".
  Result<void> read_exact(unsigned char* dst, size_t n) {
    while (n > 0) {
      if (pos_ < len_) {
        const size_t take = std::min(n, len_ - pos_);
        std::memcpy(dst, buffer_.data() + pos_, take);
        pos_ += take;
        dst += take;
        n -= take;
        continue;
      }
      if (n >= buffer_.size()) {
        const ssize_t got = OSTREL_TRY(read_some(dst, n));
        if (got == 0) return fail("failed to fill whole buffer");
        dst += got;
        n -= static_cast<size_t>(got);
        continue;
      }
      const ssize_t got = OSTREL_TRY(read_some(buffer_.data(), buffer_.size()));
      if (got == 0) return fail("failed to fill whole buffer");
      pos_ = 0;
      len_ = static_cast<size_t>(got);
    }
    return {};
  }

  // One tag byte, or none at the end of input.
  Result<std::optional<unsigned char>> read_tag() {
    if (pos_ == len_) {
      const ssize_t got = OSTREL_TRY(read_some(buffer_.data(), buffer_.size()));
      if (got == 0) return std::optional<unsigned char>{};
      pos_ = 0;
      len_ = static_cast<size_t>(got);
    }
    return std::optional<unsigned char>{buffer_[pos_++]};
  }

 private:
  Result<ssize_t> read_some(unsigned char* dst, size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd_, dst, n);
      if (got >= 0) return got;
      if (errno != EINTR) return fail(Error(os_error_text(errno)));
    }
  }

  int fd_;
  std::array<unsigned char, 8192> buffer_{};
  size_t pos_ = 0;
  size_t len_ = 0;
};

Result<uint32_t> read_header(StreamInput& in) {
  std::array<unsigned char, records::LINT_STREAM_HEADER_BYTES> bytes{};
  OSTREL_TRY(in.read_exact(bytes.data(), 4).context("reading stream header magic"));
  if (std::memcmp(bytes.data(), "OLW1", 4) != 0) {
    // The shared decoder words the refusal; the rest of the header does
    // not matter once the magic is wrong.
    return fail(records::decode_lint_stream_header(bytes).error());
  }
  OSTREL_TRY(in.read_exact(bytes.data() + 4, 4));
  OSTREL_TRY(in.read_exact(bytes.data() + 8, 4));
  const records::LintStreamHeader header = OSTREL_TRY(records::decode_lint_stream_header(bytes));
  if (header.height > lint_stream_max_height)
    return fail_fmt("stream header height {} is more than a scan can be (at most {} rows)", header.height,
                    lint_stream_max_height);
  return header.height;
}

// The columns the stream may reach: any scan, or in patch mode the patched
// scan rounded up to whole tiles of 512.
uint64_t column_limit(const std::optional<uint64_t>& patch_width) {
  const uint64_t largest = records::LARGEST_SCAN.columns;
  if (!patch_width) return largest;
  return std::min(largest, (*patch_width + 511) / 512 * 512);
}

Result<void> read_column_frame(StreamInput& in, LintStreamState& state, Clock::time_point pass_start) {
  std::array<unsigned char, 8> head_bytes{};
  OSTREL_TRY(in.read_exact(head_bytes.data(), head_bytes.size()));
  const records::LintColumnFrameHead head = OSTREL_TRY(records::decode_lint_column_frame_head(head_bytes));
  const uint64_t x = head.x, width = head.width;
  if (x + width > column_limit(state.patch_width))
    return fail_fmt("column frame out of range: x={} width={}", x, width);
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, uint64_t{state.height}, &bytes) || __builtin_mul_overflow(bytes, 3, &bytes))
    return fail_fmt("column frame out of range: x={} width={}", x, width);
  // The payload is read straight into the memory the buffer keeps, which
  // grows as its bytes arrive: a header that claims more than is sent
  // reserves little more than what came.
  BufferedFrame frame{x, width, {}};
  for (uint64_t have = 0; have < bytes;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(bytes - have, payload_step));
    frame.bytes.resize(have + step);
    OSTREL_TRY(in.read_exact(frame.bytes.data() + have, step).context("reading column payload"));
    have += step;
  }
  state.stdin_wait += Clock::now() - pass_start;
  if (state.buffered_columns() > 0 && x != state.buffered_end())
    return fail_fmt("non-contiguous column: got x={}, expected {}", x, state.buffered_end());
  append_frame(state, std::move(frame));
  return {};
}

std::string intervals_text(const std::vector<ScanInterval>& intervals) {
  std::string text = "[";
  for (const auto& [s, e] : intervals) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("({}, {})", s, e);
  }
  return text + "]";
}

Result<void> read_frame_message(StreamInput& in, LintStreamState& state, Clock::time_point pass_start) {
  std::array<unsigned char, 8> head{};
  OSTREL_TRY(in.read_exact(head.data(), head.size()));
  const auto [watermark, count] = records::decode_lint_frame_message_head(head);
  if (count > lint_stream_max_intervals) return fail_fmt("frame message with {} intervals", count);
  std::vector<unsigned char> pairs(uint64_t{count} * 8);
  OSTREL_TRY(in.read_exact(pairs.data(), pairs.size()));
  std::vector<ScanInterval> intervals;
  for (const auto& [s, e] : records::decode_lint_intervals(pairs)) intervals.emplace_back(s, e);
  state.stdin_wait += Clock::now() - pass_start;
  write_worker_line(
      fmt::format("[linter-worker] frame message: watermark={} intervals={}", watermark, intervals_text(intervals)));
  infer_lint_intervals(state, watermark, std::move(intervals));
  return {};
}

Result<void> finalise(const LintStreamState& state) {
  const Clock::time_point start = Clock::now();
  write_worker_line(fmt::format(
      "[linter-worker] finalising: {} frame message(s), {} interval(s) inferred, heatmap acc {:.1f} MiB, {}",
      state.frame_messages, state.inferred.size(), static_cast<double>(state.heatmap_bytes()) / 1048576.0,
      process_memory_summary()));
  const WrittenHeatmaps written =
      OSTREL_TRY(state.patch_width ? write_patched_heatmaps(state, *state.patch_width) : write_full_heatmaps(state));
  OSTREL_TRY(write_heatmap_json(state, written));
  write_worker_line(fmt::format("[linter-worker] finalised in {:.0f} ms",
                                std::chrono::duration<double, std::milli>(Clock::now() - start).count()));
  return {};
}

// The message loop up to the end of the stream; an error ends it.
Result<void> read_messages(StreamInput& in, LintStreamState& state) {
  for (;;) {
    const Clock::time_point pass_start = Clock::now();
    const std::optional<unsigned char> tag = OSTREL_TRY(in.read_tag());
    if (!tag) {
      write_worker_line("[linter-worker] stdin closed (EOF) — finalising");
      return {};
    }
    switch (OSTREL_TRY(records::decode_lint_tag(*tag))) {
      case records::LintTag::end_of_stream:
        write_worker_line("[linter-worker] end-of-stream received — finalising");
        return {};
      case records::LintTag::column_frame: OSTREL_TRY(read_column_frame(in, state, pass_start)); break;
      case records::LintTag::frame_message: OSTREL_TRY(read_frame_message(in, state, pass_start)); break;
    }
  }
}

}  // namespace

Result<void> read_lint_stream(int fd, const LinterConfig& config, std::vector<LintModel> models,
                              std::optional<uint64_t> patch_width) {
  if (patch_width && *patch_width > records::LARGEST_SCAN.columns)
    return fail_fmt("the patch width {} is wider than any scan ({} columns)", *patch_width,
                    records::LARGEST_SCAN.columns);
  StreamInput in(fd);
  const uint32_t height = OSTREL_TRY(read_header(in));
  write_worker_line(fmt::format("[linter-worker] stream start: height={}, {} model(s)", height, models.size()));
  LintStreamState state(config, std::move(models), patch_width, height);
  Result<void> read = read_messages(in, state);
  if (!read.ok()) {
    // One bad byte late in a roll must not throw away what was inferred.
    if (state.inferred.empty()) return read;
    write_worker_line(fmt::format("[linter-worker] stream failed after {} inferred interval(s): {:#} — finalising",
                                  state.inferred.size(), read.error()));
    OSTREL_TRY(finalise(state));
    return read;
  }
  return finalise(state);
}

}  // namespace ostrel::worker
