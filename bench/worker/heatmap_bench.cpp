// The worker's own work on heat maps, each beside a reference timed in the
// same run:
//   - one 5760 x 3840 frame interval (interval image, tiling, blending,
//     quantising and merging) through a back end that costs nothing, at
//     half resolution (35 patches) and full resolution (117), on 8 threads
//     and on 1, beside a memcpy of the same patches and beside one ONNX
//     Runtime forward pass of as many patches (onnx_forward_bench.cpp),
//     and beside the same work in its plain per-step form; the state is
//     kept from frame to frame, as a stream run keeps it; target: at most
//     0.3 s on 8 threads and at most twice that forward pass, and the two
//     thread counts give the same bytes (the "identical" counter);
//   - consuming a stream of columns and watermarks from a pipe, beside a
//     plain read of the same bytes from a pipe; target: at least 1 GB/s;
//     the peak resident memory is reported;
//   - the full writer for a 212,000 x 3,840 roll, beside one durable write
//     of the same byte count; target: under 1 s per file.
#include "base/file_io.h"
#include "base/replace_file.h"
#include "records/binary_records.h"
#include "worker/heatmap_files.h"
#include "worker/interval_inference.h"
#include "worker/lint_stream.h"
#include "worker/lint_stream_state.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace ostrel::worker;

// The worker's log lines would drown the figures: standard error goes to
// /dev/null while one lives.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

class ZeroBackend final : public LintBackend {
 public:
  ostrel::Result<void> infer_batch(std::span<const PatchView>, const OutputRows&) override { return {}; }
};

// Each patch's map is its red channel: a map with content, for comparing
// the two forms.
class RedBackend final : public LintBackend {
 public:
  ostrel::Result<void> infer_batch(std::span<const PatchView> patches, const OutputRows& output) override {
    for (size_t i = 0; i < patches.size(); ++i)
      std::memcpy(output.row(i), patches[i].data, output.row_length * sizeof(float));
    return {};
  }
};

constexpr uint32_t frame_width = 5760;
constexpr uint32_t frame_height = 3840;

std::vector<uint8_t> frame_payload(uint32_t width, uint32_t height) {
  std::vector<uint8_t> payload(uint64_t{width} * height * 3);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return payload;
}

LintStreamState frame_state(bool half_res) {
  LinterConfig config;
  config.half_res = half_res;
  std::vector<LintModel> models;
  models.push_back({"dust", std::make_unique<ZeroBackend>(), "heatmap_dust.raw"});
  return LintStreamState(config, std::move(models), std::nullopt, frame_height);
}

// The interval's merged heat map after one frame message, on `threads`.
std::vector<std::vector<uint8_t>> one_interval(bool half_res, int threads, const std::vector<uint8_t>& payload) {
  tbb::task_arena arena(threads);
  std::vector<std::vector<uint8_t>> columns;
  arena.execute([&] {
    LintStreamState state = frame_state(half_res);
    append_columns(state, 0, frame_width, payload);
    infer_lint_intervals(state, 0, {{0, frame_width}});
    columns = std::move(state.models[0].columns);
  });
  return columns;
}

// The state as the next frame of a roll finds it: the frame's columns
// buffered, nothing inferred, and the memory the stream keeps between
// intervals kept, as one stream run keeps it from frame to frame.
void next_frame(LintStreamState& s, const std::vector<uint8_t>& payload) {
  s.frames.clear();
  s.buffered_start = 0;
  s.inferred_up_to = 0;
  s.inferred.clear();
  s.models[0].columns.clear();
  append_columns(s, 0, frame_width, payload);
}

// The message's work (the stream's fused form, or the plain per-step form
// when `plain`) on a state that has already handled one frame.
void frame_interval_work(benchmark::State& state, bool plain) {
  const bool half_res = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  const std::vector<uint8_t> payload = frame_payload(frame_width, frame_height);
  const QuietStderr quiet;
  tbb::task_arena arena(threads);
  LintStreamState s = frame_state(half_res);
  arena.execute([&] {
    append_columns(s, 0, frame_width, payload);
    infer_lint_intervals(s, 0, {{0, frame_width}});
  });
  for (auto _ : state) {
    // The columns arrive before the message; only the message's work counts.
    state.PauseTiming();
    arena.execute([&] { next_frame(s, payload); });
    state.ResumeTiming();
    arena.execute([&] {
      if (plain) {
        if (!infer_interval_plain(s, 0, frame_width, 0, frame_width).ok()) state.SkipWithError("the interval failed");
      } else {
        infer_lint_intervals(s, 0, {{0, frame_width}});
      }
    });
    benchmark::DoNotOptimize(s.models[0].columns.data());
  }
  const bool identical = one_interval(half_res, 1, payload) == one_interval(half_res, 8, payload);
  state.counters["identical"] = identical ? 1 : 0;
  state.counters["patches"] = half_res ? 35 : 117;
}

void BM_FrameIntervalWork(benchmark::State& state) { frame_interval_work(state, false); }
BENCHMARK(BM_FrameIntervalWork)
    ->ArgNames({"half_res", "threads"})
    ->Args({1, 8})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same work in its plain per-step form (float image, patch copies,
// full-size maps), which the fused form must equal byte for byte.
void BM_FrameIntervalPlainForm(benchmark::State& state) {
  frame_interval_work(state, true);
  // Both forms on the whole frame, with maps of the red channel: the
  // "same_bytes" counter.
  const bool half_res = state.range(0) == 1;
  const std::vector<uint8_t> payload = frame_payload(frame_width, frame_height);
  const QuietStderr quiet;
  std::vector<std::vector<uint8_t>> forms[2];
  for (const bool plain : {false, true}) {
    LinterConfig config;
    config.half_res = half_res;
    std::vector<LintModel> models;
    models.push_back({"dust", std::make_unique<RedBackend>(), "heatmap_dust.raw"});
    LintStreamState s(config, std::move(models), std::nullopt, frame_height);
    append_columns(s, 0, frame_width, payload);
    const auto done = plain ? infer_interval_plain(s, 0, frame_width, 0, frame_width)
                            : infer_interval(s, 0, frame_width, 0, frame_width);
    if (!done.ok()) state.SkipWithError("the interval failed");
    forms[plain ? 1 : 0] = std::move(s.models[0].columns);
  }
  const bool filled = !forms[0].empty() && std::any_of(forms[0].begin(), forms[0].end(), [](const auto& column) {
    return std::any_of(column.begin(), column.end(), [](uint8_t b) { return b > 0; });
  });
  state.counters["same_bytes"] = filled && forms[0] == forms[1] ? 1 : 0;
}
BENCHMARK(BM_FrameIntervalPlainForm)
    ->ArgNames({"half_res", "threads"})
    ->Args({1, 8})
    ->Args({0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: copying the interval's patches once.
void BM_MemcpyFramePatches(benchmark::State& state) {
  const size_t patches = static_cast<size_t>(state.range(0));
  const size_t floats = patches * 3 * 512 * 512;
  std::vector<float> from(floats, 0.25f), to(floats);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), floats * sizeof(float));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFramePatches)->Arg(35)->Arg(117)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stream of 64 frames of 512 columns, each followed by a message whose
// watermark frees them.
std::string column_stream(uint32_t height) {
  std::string bytes;
  const auto head = ostrel::records::encode_lint_stream_header(height);
  bytes.append(reinterpret_cast<const char*>(head.data()), head.size());
  const std::vector<uint8_t> payload = frame_payload(512, height);
  for (uint32_t f = 0; f < 64; ++f) {
    const auto column_head = ostrel::records::encode_lint_column_frame_head({f * 512, 512});
    bytes.append(reinterpret_cast<const char*>(column_head.data()), column_head.size());
    bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    const auto message = ostrel::records::encode_lint_frame_message({(f + 1) * 512, {}});
    bytes.append(reinterpret_cast<const char*>(message.data()), message.size());
  }
  bytes.push_back('\0');
  return bytes;
}

// Runs `consume` on the read end of a pipe that a thread fills with `bytes`.
template <class F>
void through_pipe(const std::string& bytes, F consume) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::thread writer([&] {
    (void)ostrel::write_all(fds[1], bytes);
    ::close(fds[1]);
  });
  consume(fds[0]);
  writer.join();
  ::close(fds[0]);
}

uint64_t peak_rss_kib() {
  const auto status = ostrel::read_whole_file("/proc/self/status");
  if (!status) return 0;
  const size_t at = status->find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtoull(status->c_str() + at + 6, nullptr, 10);
}

void BM_StreamConsumption(benchmark::State& state) {
  const std::string bytes = column_stream(frame_height);
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("ostrel-stream-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const QuietStderr quiet;
  for (auto _ : state) {
    std::vector<LintModel> models;
    models.push_back({"dust", std::make_unique<ZeroBackend>(), folder / "heatmap_dust.raw"});
    through_pipe(bytes, [&](int fd) {
      if (!read_lint_stream(fd, LinterConfig{}, std::move(models), std::nullopt).ok())
        state.SkipWithError("the stream failed");
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StreamConsumption)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPipeRead(benchmark::State& state) {
  const std::string bytes = column_stream(frame_height);
  std::vector<char> sink(1 << 20);
  for (auto _ : state) {
    through_pipe(bytes, [&](int fd) {
      while (::read(fd, sink.data(), sink.size()) > 0) {}
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainPipeRead)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t roll_width = 212'000;

void BM_FullWriter(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("ostrel-writer-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  std::vector<LintModel> models;
  models.push_back({"dust", nullptr, folder / "heatmap_dust.raw"});
  LintStreamState s(LinterConfig{}, std::move(models), std::nullopt, frame_height);
  s.models[0].columns.assign(roll_width, std::vector<uint8_t>(frame_height));
  for (uint32_t x = 0; x < roll_width; ++x) s.models[0].columns[x][x % frame_height] = static_cast<uint8_t>(x);
  const QuietStderr quiet;
  for (auto _ : state) {
    if (!write_full_heatmaps(s).ok()) state.SkipWithError("the writer failed");
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * (20 + uint64_t{roll_width / 2} * (frame_height / 2))));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FullWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DurableWriteOfTheSameBytes(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("ostrel-write-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const std::string bytes(20 + uint64_t{roll_width / 2} * (frame_height / 2), '\x11');
  for (auto _ : state) {
    if (!ostrel::replace_file_contents(folder / "same.raw", bytes).ok()) state.SkipWithError("the write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DurableWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
