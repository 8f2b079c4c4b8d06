// The manual detection feed: one 512-column chunk of a 3,840-row roll read
// from its scan file, rendered to 8-bit RGB on the plain levels conversion
// and written as a column frame to a pipe whose far end discards it,
// against a memcpy of the same chunk bytes (the reference). Target: at
// least 2 chunks a second on one core, so that the feed never keeps the
// worker waiting. Beside it, the dust detection estimate of a roll of 40
// frames as the scan card asks for it at every redraw, against a bare pass
// over the same frames (the reference). Target: under 10 µs.
#include "defects/lint_stream_writer.h"
#include "defects/manual_dust_feed.h"
#include "full_frame_roll.h"
#include "gui/scan/run/detection_estimate.h"
#include "pipeline/scan_file/scan_file.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr uint32_t chunk = 512;

struct FeedRoll {
  FeedRoll() {
    FullFrameRoll made = make_full_frame_roll("dust-feed-bench");
    roll = made.roll;
    scan = made.scan;
    chunks = roll.width / chunk;
    chunk_bytes = size_t{roll.height} * chunk * 3;
  }
  ostrel::testing::TestRoll roll;
  pipeline::ScanFile scan;
  uint32_t chunks = 0;
  size_t chunk_bytes = 0;
};

const FeedRoll& feed_roll() {
  static const FeedRoll r;
  return r;
}

// A pipe whose reading end a thread empties as fast as it can.
class DiscardingPipe {
 public:
  DiscardingPipe() {
    if (::pipe(fds_.data()) != 0) std::abort();
    drain_ = std::thread([fd = fds_[0]] {
      std::vector<char> buffer(1 << 20);
      while (::read(fd, buffer.data(), buffer.size()) > 0) {}
    });
  }
  ~DiscardingPipe() {
    ::close(fds_[1]);
    drain_.join();
    ::close(fds_[0]);
  }
  int fd() const { return fds_[1]; }

 private:
  std::array<int, 2> fds_{};
  std::thread drain_;
};

void BM_ManualFeedChunk(benchmark::State& state) {
  const FeedRoll& r = feed_roll();
  const defects::DustChunkSource source =
      defects::scan_chunk_source(r.scan, [](uint32_t) { return legacy::PreviewParams{}; });
  DiscardingPipe pipe;
  uint32_t k = 0;
  for (auto _ : state) {
    auto bytes = source(k);
    if (!bytes) {
      state.SkipWithError("a chunk could not be rendered");
      break;
    }
    if (!defects::write_lint_column_frame(pipe.fd(), k * chunk, chunk, *bytes).ok()) {
      state.SkipWithError("the pipe refused a chunk");
      break;
    }
    k = (k + 1) % r.chunks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.chunk_bytes));
}
BENCHMARK(BM_ManualFeedChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManualFeedChunkMemcpyReference(benchmark::State& state) {
  const FeedRoll& r = feed_roll();
  std::vector<unsigned char> from(r.chunk_bytes, 0x5a);
  std::vector<unsigned char> to(r.chunk_bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.chunk_bytes));
}
BENCHMARK(BM_ManualFeedChunkMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// 40 frames of 5,760 columns with 200 between them; detection has been
// handed the first 13 and finished 60 tiles.
struct EstimateRoll {
  EstimateRoll() {
    roll.frame_length_px = 5760.0f;
    for (uint32_t n = 1; n <= 40; ++n)
      roll.frames.push_back({static_cast<float>(3000 + (n - 1) * 5960), 0, 0, n, false});
    roll.roll_length->store(40 * 5960 + 512);
    const auto started = std::chrono::steady_clock::now() - std::chrono::seconds(120);
    card = DetectionCard{13 * 5960, 150, DetectionProgress{60, 12, 90000, started, 100000}};
  }
  RollSession roll;
  DetectionCard card;
};

void BM_DetectionEstimate40Frames(benchmark::State& state) {
  const EstimateRoll r;
  for (auto _ : state) {
    const DetectionEstimate e = estimate_detection_progress(r.card, r.roll, std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_DetectionEstimate40Frames)->Unit(benchmark::kMicrosecond);

void BM_DetectionEstimate40FramesBarePassReference(benchmark::State& state) {
  const EstimateRoll r;
  for (auto _ : state) {
    double sum = 0;
    for (const pipeline::FrameSpan& f : r.roll.frames) sum += f.number != 0 ? f.center_x : 0.0f;
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(BM_DetectionEstimate40FramesBarePassReference)->Unit(benchmark::kMicrosecond);

}  // namespace
