// The dust feed's cost per frame: one 512-column frame of a 3,840-row roll,
// read from a scan file in the page cache, rendered to 8 bits and written
// into a pipe that another thread drains (target: at most 100 ms), beside
// the render of the same pixels alone and a plain pipe copy of the same
// 5.9 MB, in the same run.
#include "defects/dust_feed.h"
#include "defects/lint_stream_writer.h"
#include "pipeline/scan_file/scan_file.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using namespace ostrel;

constexpr uint32_t rows = 3840;

struct BenchScan {
  std::filesystem::path path;
  pipeline::ScanFile file;
};

// One tile column of a 3,840-row scan with a varied picture, written once
// and read back once so that it sits in the page cache.
const BenchScan& bench_scan() {
  static BenchScan scan = [] {
    BenchScan s;
    s.path = std::filesystem::temp_directory_path() / fmt::format("ostrel-dust-bench-{}.tiff", ::getpid());
    auto layout = pipeline::create_scan_file(s.path, rows);
    if (!layout) std::abort();
    UniqueFd fd(::open(s.path.c_str(), O_RDWR | O_CLOEXEC));
    std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
    uint64_t at = (*layout)->data_start;
    for (uint32_t r = 0; r < (*layout)->levels[0].tile_rows; ++r) {
      for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint16_t>((i * 2654435761u + r * 977) >> 7);
      if (!pipeline::pwrite_full(fd.get(), tile.data(), pipeline::TILE_BYTES, at)) std::abort();
      (*layout)->slot(0, 0, r)->offset.store(at);
      at += pipeline::TILE_BYTES;
    }
    auto opened = pipeline::open_live_scan_file(s.path, *layout);
    if (!opened) std::abort();
    s.file = std::move(*opened);
    std::filesystem::remove(s.path);  // the open descriptor keeps it
    return s;
  }();
  return scan;
}

// A pipe whose read end a thread drains until the write end closes.
struct DrainedPipe {
  UniqueFd write_end;
  std::thread drain;
  DrainedPipe() {
    auto p = cloexec_pipe();
    if (!p) std::abort();
    write_end = std::move(p->second);
    drain = std::thread([fd = std::make_shared<UniqueFd>(std::move(p->first))] {
      std::vector<char> buf(1 << 16);
      while (::read(fd->get(), buf.data(), buf.size()) > 0) {}
    });
  }
  ~DrainedPipe() {
    write_end.reset();
    drain.join();
  }
};

void BM_DustFrameReadRenderWrite(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  const BenchScan& scan = bench_scan();
  const legacy::PreviewParams params;
  const legacy::PixelRenderer renderer(params, nullptr);
  DrainedPipe pipe;
  std::vector<unsigned char> frame;
  std::vector<uint16_t> tile;
  for (auto _ : state) {
    if (!defects::render_dust_frame(*scan.file.layout, scan.file.fd->get(), 0, renderer, false, frame, tile)) {
      state.SkipWithError("unreadable");
      break;
    }
    if (!defects::write_lint_column_frame(pipe.write_end.get(), 0, 512, frame)) {
      state.SkipWithError("pipe");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rows * 512 * 3);
}
BENCHMARK(BM_DustFrameReadRenderWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the render of the same pixels alone, already in memory.
void BM_DustFrameRenderOnly(benchmark::State& state) {
  const BenchScan& scan = bench_scan();
  const legacy::PreviewParams params;
  const legacy::PixelRenderer renderer(params, nullptr);
  const auto& layout = *scan.file.layout;
  std::vector<uint16_t> pixels(size_t{layout.levels[0].tile_rows} * pipeline::TILE_SAMPLES);
  for (uint32_t r = 0; r < layout.levels[0].tile_rows; ++r) {
    if (!pipeline::pread_full(scan.file.fd->get(), pixels.data() + size_t{r} * pipeline::TILE_SAMPLES,
                              pipeline::TILE_BYTES, layout.tile_offset(0, 0, r)))
      std::abort();
  }
  std::vector<float> out(size_t{rows} * 512 * 3);
  for (auto _ : state) {
    renderer.render_row16(pixels.data(), size_t{rows} * 512, out.data(), false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DustFrameRenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: a plain copy of the same 5.9 MB through the pipe.
void BM_DustFramePipeCopy(benchmark::State& state) {
  std::signal(SIGPIPE, SIG_IGN);
  DrainedPipe pipe;
  const std::vector<unsigned char> frame(size_t{rows} * 512 * 3, 77);
  for (auto _ : state) {
    if (!write_whole(pipe.write_end.get(), frame)) {
      state.SkipWithError("pipe");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rows * 512 * 3);
}
BENCHMARK(BM_DustFramePipeCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
