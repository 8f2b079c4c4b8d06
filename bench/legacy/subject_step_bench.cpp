// The subject step on one prescan frame of 146 x 220 pixels with the
// subject test bundle: a skin-coloured face (darker eyes and mouth) above
// a skin-coloured body on a grey gradient, all with noise, so that the
// step runs through candidates, histogram, pieces and the face pass.
// Reference in the same run: a memcpy of the frame's codes.
#include "legacy/subject_step.h"

#include "subject_frame.h"
#include "subject_test_tables.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace ostrel::legacy;
using testing::Rgb;

constexpr int64_t width = 146;   // across the strip
constexpr int64_t height = 220;  // along it

const testing::SubjectFrame& frame() {
  static const testing::SubjectFrame f = [] {
    std::mt19937 random(28);
    std::uniform_int_distribution<int64_t> noise(-6, 6);
    return testing::SubjectFrame(width, height, [&](int64_t x, int64_t y) {
      const double fx = (x - 73.0) / 24.0, fy = (y - 70.0) / 32.0;
      Rgb c{260 + y / 4, 270 + y / 4, 280 + y / 4};
      if (fx * fx + fy * fy <= 1.0) {
        c = testing::skin;
        const bool eye = (std::abs(x - 64) <= 4 || std::abs(x - 82) <= 4) && std::abs(y - 60) <= 3;
        const bool mouth = std::abs(x - 73) <= 8 && std::abs(y - 86) <= 2;
        if (eye || mouth) c = {420, 380, 360};
      } else if (x >= 34 && x <= 112 && y >= 112 && y <= 205) {
        c = {640, 570, 520};
      }
      for (int64_t& v : c) v += noise(random);
      return c;
    });
  }();
  return f;
}

void BM_SubjectStep(benchmark::State& state) {
  const LegacyTables& tables = testing::subject_test_tables();
  const SubjectStepInput in = frame().input();
  SubjectStepResult last;
  for (auto _ : state) {
    last = run_subject_step(in, tables);
    benchmark::DoNotOptimize(last.records.data());
  }
  if (last.info.note) state.SkipWithError(last.info.note->c_str());
  state.counters["records"] = static_cast<double>(last.count);
  state.counters["face_pass"] = last.score_source == "port" ? 1 : 0;
  state.counters["candidates"] = last.info.candidates.value_or(-1);
  state.counters["pieces"] = last.info.pieces.value_or(-1);
}
BENCHMARK(BM_SubjectStep)->Unit(benchmark::kMillisecond);

void BM_SubjectStepReferenceMemcpy(benchmark::State& state) {
  const std::vector<int64_t>& codes = frame().codes;
  std::vector<int64_t> copy(codes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), codes.data(), codes.size() * sizeof(int64_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SubjectStepReferenceMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
