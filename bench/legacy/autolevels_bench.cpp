// Automatic levels on a full-resolution frame (5760 x 3840, 16-bit RGB, a
// neutral negative scene with grain): the cell grid (medians by selection)
// and the solver on that grid. References in the same run: the same cell
// grid with every cell's values fully sorted, a memcpy of the frame, and a
// full std::sort of the grid's cell values.
#include "legacy/autolevels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ostrel::legacy;

constexpr uint32_t width = 5760;
constexpr uint32_t height = 3840;

const std::vector<uint16_t>& frame() {
  static const std::vector<uint16_t> pixels = [] {
    std::vector<uint16_t> v(size_t{width} * height * 3);
    std::mt19937 random(20);
    std::uniform_real_distribution<float> grain(-0.01f, 0.01f);
    const float dense[3] = {1.1f, 1.25f, 1.4f};
    const float base[3] = {224, 216, 208};
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const float u = static_cast<float>(x) / width, w = static_cast<float>(y) / height;
        float f = 0.08f + 0.72f * (0.5f * u + 0.35f * w + 0.15f * (0.5f + 0.5f * std::sin(6.2832f * (3 * u + 2 * w))));
        if (u > 0.7f && u < 0.9f && w > 0.15f && w < 0.55f) f = 1.0f;
        for (int c = 0; c < 3; ++c) {
          const float value = base[c] * std::pow(10.0f, -dense[c] * f) * (1.0f + grain(random)) * 257.0f;
          v[(size_t{y} * width + x) * 3 + c] = static_cast<uint16_t>(std::clamp(value, 0.0f, 65535.0f));
        }
      }
    return v;
  }();
  return pixels;
}

// The grid of the whole frame (360 x 240 cells, the most a grid has) or of
// the frame at pyramid level 4 (180 x 120 cells, what the command-line
// levels solve).
const CellGrid& grid(int64_t level) {
  static const CellGrid full = autolevels_cell_grid(frame(), width, height);
  static const CellGrid reduced = [] {
    constexpr uint32_t w = width / 16, h = height / 16;
    std::vector<uint16_t> small(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) small[(size_t{y} * w + x) * 3 + c] = frame()[(size_t{y} * 16 * width + x * 16) * 3 + c];
    return autolevels_cell_grid(small, w, h);
  }();
  return level == 0 ? full : reduced;
}

void BM_CellGrid(benchmark::State& state) {
  const auto& pixels = frame();
  for (auto _ : state) benchmark::DoNotOptimize(autolevels_cell_grid(pixels, width, height));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);  // items: pixels
}
BENCHMARK(BM_CellGrid)->Unit(benchmark::kMillisecond);

// Reference: the same cells, each channel's values sorted in full.
void BM_CellGridFullSortReference(benchmark::State& state) {
  const auto& pixels = frame();
  const uint32_t s = autolevels_cell_side(width, height);
  const uint32_t columns = width / s, rows = height / s;
  std::vector<uint16_t> values(size_t{s} * s);
  for (auto _ : state) {
    std::vector<Triple> cells(size_t{columns} * rows);
    for (uint32_t cy = 0; cy < rows; ++cy)
      for (uint32_t cx = 0; cx < columns; ++cx)
        for (int c = 0; c < 3; ++c) {
          size_t k = 0;
          for (uint32_t y = cy * s; y < cy * s + s; ++y)
            for (uint32_t x = cx * s; x < cx * s + s; ++x) values[k++] = pixels[(size_t{y} * width + x) * 3 + c];
          std::sort(values.begin(), values.end());
          cells[size_t{cy} * columns + cx][c] = (values[k / 2 - 1] + values[k / 2]) / 514.0f;
        }
    benchmark::DoNotOptimize(cells);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
BENCHMARK(BM_CellGridFullSortReference)->Unit(benchmark::kMillisecond);

// Reference: one copy of the frame.
void BM_FrameMemcpyReference(benchmark::State& state) {
  const auto& pixels = frame();
  std::vector<uint16_t> copy(pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), pixels.data(), pixels.size() * sizeof(uint16_t));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
BENCHMARK(BM_FrameMemcpyReference)->Unit(benchmark::kMillisecond);

void BM_SolveFrame(benchmark::State& state) {
  const CellGrid& g = grid(state.range(0));
  const Triple base{224, 216, 208};
  for (auto _ : state) benchmark::DoNotOptimize(solve_frame_autolevels(g, base));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.cells.size()));  // items: cells
}
BENCHMARK(BM_SolveFrame)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// Reference: a full sort of the grid's cell values (3 a cell).
void BM_GridSortReference(benchmark::State& state) {
  const CellGrid& g = grid(state.range(0));
  std::vector<float> values;
  for (const Triple& t : g.cells) values.insert(values.end(), t.begin(), t.end());
  std::vector<float> work(values.size());
  for (auto _ : state) {
    work = values;
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.cells.size()));
}
BENCHMARK(BM_GridSortReference)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
