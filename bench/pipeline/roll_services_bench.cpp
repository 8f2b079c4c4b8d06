// The roll services on a 3840-row roll, each beside a reference on the same
// data in the same run:
// - frame detection on a 212,000-column roll (target: at most 150 ms), beside
//   a plain pass that reads the same level-3 tiles and sums their samples;
// - the dust map of one strip (target: at most 60 ms), beside a memcpy of
//   the strip;
// - the trim of a roll on tmpfs (target: at least 300 MB/s), beside a plain
//   copy of a file of the same size through the same buffer size.
#include "pipeline/roll/dust_map.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace ostrel;
using namespace ostrel::pipeline;
namespace fs = std::filesystem;

constexpr uint32_t HEIGHT = 3840;
constexpr uint32_t ROLL_COLUMNS = 212'000;
constexpr uint32_t DETECT_TILES = (ROLL_COLUMNS >> DETECTION_LEVEL) / TILE_SIZE;  // 51

fs::path bench_path(const std::string& name) {
  const fs::path dir = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  return dir / ("ostrel-bench-" + std::to_string(::getpid()) + "-" + name);
}

// A scan file holding only the level-3 tiles of a 212,000-column roll of
// negatives (frames of 5760 px on a pitch of 5890), which is all detection
// reads.
struct DetectionRoll {
  fs::path path = bench_path("detect.tiff");
  ScanFile scan;

  DetectionRoll() {
    auto layout = create_scan_file(path, HEIGHT).value();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    std::vector<uint16_t> tile(TILE_SAMPLES);
    for (uint32_t x = 0; x < DETECT_TILES; ++x) {
      for (uint32_t c = 0; c < TILE_SIZE; ++c) {
        const uint32_t col0 = (x * TILE_SIZE + c) << DETECTION_LEVEL;
        const uint16_t v = (col0 % 5890) < 5760 ? 16000 : 56000;
        for (uint32_t r = 0; r < TILE_SIZE; ++r)
          for (int k = 0; k < 3; ++k) tile[(size_t{r} * TILE_SIZE + c) * 3 + k] = static_cast<uint16_t>(v + r % 7);
      }
      const uint64_t at = layout->data_start + uint64_t{x} * TILE_BYTES;
      (void)pwrite_full(fd.get(), tile.data(), TILE_BYTES, at);
      layout->slot(DETECTION_LEVEL, x, 0)->offset.store(at);
    }
    fd.reset();
    scan = open_live_scan_file(path, layout).value();
  }
  ~DetectionRoll() { fs::remove(path); }
};

void BM_detect_frames_212000_columns(benchmark::State& state) {
  DetectionRoll roll;
  FrameDetectJob job{{}, roll.scan, ROLL_COLUMNS, 0.98f, 5760.0f, true, GapKind::clear};
  size_t frames = 0;
  for (auto _ : state) {
    auto r = detect_frames(job);
    if (!r.ok()) state.SkipWithError("detection failed");
    frames = r.ok() ? r->frames.size() : 0;
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_detect_frames_212000_columns)->Unit(benchmark::kMillisecond);

// The reference: the same tiles read with one pread each and every sample summed.
void BM_read_and_sum_same_tiles_reference(benchmark::State& state) {
  DetectionRoll roll;
  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t x = 0; x < DETECT_TILES; ++x) {
      (void)::pread(roll.scan.fd->get(), tile.data(), TILE_BYTES,
                    static_cast<off_t>(roll.scan.layout->tile_offset(DETECTION_LEVEL, x, 0)));
      for (uint16_t v : tile) sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_read_and_sum_same_tiles_reference)->Unit(benchmark::kMillisecond);

// Film at 0.5 with specks and a few unread pixels.
cv::Mat infrared_strip() {
  cv::Mat strip(HEIGHT, TILE_SIZE, CV_32FC1);
  cv::randu(strip, 0.48, 0.52);
  for (int k = 0; k < 40; ++k) strip(cv::Rect((k * 97) % 500, (k * 389) % 3800, 6, 6)).setTo(0.1f);
  strip(cv::Rect(100, 2000, 30, 30)).setTo(0.0f);
  return strip;
}

void BM_dust_map_one_strip(benchmark::State& state) {
  const fs::path path = bench_path("heatmap.raw");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const cv::Mat strip = infrared_strip();
  DustMapState dust = new_dust_map_state(default_dust_map_settings());
  IrHeatmapWriter writer;
  writer.fd = fd.get();
  writer.height = HEIGHT;
  if (!update_dust_map(dust, strip, writer, false).ok()) state.SkipWithError("first strip failed");
  cv::Mat image;
  for (auto _ : state) {
    state.PauseTiming();
    if (writer.columns_mapped > 60 * TILE_SIZE) {  // keeps the file on tmpfs small
      writer.columns_mapped = 0;
      (void)::ftruncate(fd.get(), 0);
    }
    state.ResumeTiming();
    cv::hconcat(dust.tail, strip, image);
    if (!update_dust_map(dust, image, writer, false).ok()) {
      // Stop here: the timing calls of a next round would abort the program.
      state.SkipWithError("strip failed");
      break;
    }
  }
  fd.reset();
  fs::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strip.total() * sizeof(float)));
}
BENCHMARK(BM_dust_map_one_strip)->Unit(benchmark::kMillisecond);

// The reference: one memcpy of the strip's floats.
void BM_memcpy_strip_reference(benchmark::State& state) {
  const cv::Mat strip = infrared_strip();
  cv::Mat copy(strip.size(), strip.type());
  for (auto _ : state) {
    std::memcpy(copy.data, strip.data, strip.total() * sizeof(float));
    benchmark::DoNotOptimize(copy.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strip.total() * sizeof(float)));
}
BENCHMARK(BM_memcpy_strip_reference)->Unit(benchmark::kMillisecond);

// A finalised roll of 12 strips (138 tiles, about 217 MB) on tmpfs.
fs::path trim_roll() {
  const fs::path path = bench_path("trim.tiff");
  auto layout = create_scan_file(path, HEIGHT).value();
  auto writer = open_scan_writer_state(path, layout, {}).value();
  cv::Mat strip(HEIGHT, TILE_SIZE, CV_32FC3);
  cv::randu(strip, 0.0, 1.0);
  for (int i = 0; i < 12; ++i) (void)write_strip_tiles(writer, strip);
  (void)finish_scan_file(writer);
  return path;
}

// Keeping the whole roll copies every tile and leaves the file as it was,
// so every iteration trims the same file.
void BM_trim_whole_roll(benchmark::State& state) {
  const fs::path path = trim_roll();
  const auto bytes = fs::file_size(path);
  TrimProgress progress{0};
  for (auto _ : state)
    if (!trim_scan_file(path, {{0, 12 * TILE_SIZE}}, progress, {}).ok()) state.SkipWithError("trim failed");
  fs::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_trim_whole_roll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: a plain copy of the same file to a new one, 1,572,864 bytes
// at a time, synced.
void BM_plain_file_copy_reference(benchmark::State& state) {
  const fs::path path = trim_roll(), copy = bench_path("copy.tiff");
  const auto bytes = fs::file_size(path);
  std::vector<unsigned char> buffer(TILE_BYTES);
  for (auto _ : state) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (uint64_t at = 0; at < bytes; at += TILE_BYTES) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(TILE_BYTES, bytes - at));
      (void)pread_full(in.get(), buffer.data(), n, at);
      (void)pwrite_full(out.get(), buffer.data(), n, at);
    }
    ::fsync(out.get());
  }
  fs::remove(path);
  fs::remove(copy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_plain_file_copy_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
