// Defect repair and masks on full-size frames, each beside a reference on
// the same data in the same run:
// - patch fill, 2000 × 1333 8-bit RGB, 150 discs of r = 4: ≤ 1 s on 8 threads
//   (reference: a copy and a 5 × 5 Gaussian blur of the picture);
// - patch fill, 6000 × 4000 16-bit RGB, 0.5 % mask in 300 specks: ≤ 10 s
//   (reference: a 5 × 5 Gaussian blur of the picture);
// - healing a 5760 × 3840 frame with a 0.3 % dust mask: at least 10× faster
//   than OpenCV's whole-frame inpainting (Telea and Navier-Stokes) of the
//   same frame and mask (CPU time here is that of all threads, as the
//   machine may be shared);
// - the same with the mask of a scanned frame, 412 specks and two long
//   scratches (0.3 %), and the two scratches alone: at least 10× faster than
//   OpenCV's whole-frame Navier-Stokes inpainting of the same frame and mask;
// - each heal and each OpenCV call writes into a destination kept across
//   its iterations, after one untimed call, so that neither carries the
//   cost of fresh pages (shown apart by the fresh-output row);
// - masks from a 2880 × 1920 heat map with 500 regions: ≤ 50 ms (reference:
//   OpenCV's labelling of the same cells).
#include "defects/heatmap_mask.h"
#include "defects/inpaint.h"
#include "defects/patch_fill.h"
#include "test_pictures.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <tbb/global_control.h>

#include <cstring>
#include <random>

namespace {

using ostrel::defects::testing::film_picture;
using ostrel::defects::testing::mark_disc;
using ostrel::defects::testing::mark_scratch;
using ostrel::defects::testing::random_disc_mask;

// Grain of about 2.5 levels in 8 bits, as on a well exposed colour negative.
constexpr float kGrain = 0.01f;

// The argument caps oneTBB's threads: 8 is the targets' setting; 1 shows the
// work itself, which a shared machine does not hide.
tbb::global_control thread_cap(const benchmark::State& state) {
  return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(state.range(0)));
}

struct Frame {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgb8;
  std::vector<uint16_t> rgb16;
  std::vector<uint8_t> mask;
};

const Frame& small_frame() {
  static const Frame f = [] {
    Frame out{2000, 1333, film_picture<uint8_t>(2000, 1333, 3, 255.0f, 7, kGrain), {}, {}};
    out.mask = random_disc_mask(out.width, out.height, 150, 4.0f, 4.0f, 5);
    return out;
  }();
  return f;
}

const Frame& big_frame() {
  static const Frame f = [] {
    Frame out{6000, 4000, {}, film_picture<uint16_t>(6000, 4000, 3, 65535.0f, 7, kGrain), {}};
    // 300 specks of about 400 pixels: 0.5 % of the frame.
    out.mask = random_disc_mask(out.width, out.height, 300, 10.0f, 12.5f, 6);
    return out;
  }();
  return f;
}

const Frame& dust_frame() {
  static const Frame f = [] {
    Frame out{5760, 3840, film_picture<uint8_t>(5760, 3840, 3, 255.0f, 7, kGrain), {}, {}};
    // Dust of radius 1 to 6: about 0.3 % of the frame.
    out.mask = random_disc_mask(out.width, out.height, 1430, 1.0f, 6.0f, 7);
    return out;
  }();
  return f;
}

// A scanned frame's defects: specks of radius 1 to 10 and two long, thin,
// wandering scratches along the film, about 0.3 % of the frame; or the
// scratches alone. Discs round specks hide what long thin regions cost.
void mark_two_scratches(std::vector<uint8_t>& mask, size_t w, size_t h) {
  mark_scratch(mask, w, h, 600, 4300, 1300.0f, 0.05f, 6.0f, 3.0f);
  mark_scratch(mask, w, h, 2200, 4600, 2900.0f, -0.02f, 4.0f, 2.0f);
}

const Frame& scratched_frame(bool specks) {
  const auto make = [](bool with_specks) {
    Frame out{5760, 3840, film_picture<uint8_t>(5760, 3840, 3, 255.0f, 7, kGrain), {}, {}};
    out.mask = with_specks ? random_disc_mask(out.width, out.height, 412, 1.0f, 10.0f, 8)
                           : std::vector<uint8_t>(out.width * out.height, 0);
    mark_two_scratches(out.mask, out.width, out.height);
    return out;
  };
  static const Frame with_specks = make(true);
  static const Frame scratches_only = make(false);
  return specks ? with_specks : scratches_only;
}

double masked_share(const Frame& f) {
  size_t n = 0;
  for (uint8_t m : f.mask) n += m != 0;
  return static_cast<double>(n) / static_cast<double>(f.mask.size());
}

void BM_patchfill_8bit_150_discs(benchmark::State& state) {
  const Frame& f = small_frame();
  const auto threads = thread_cap(state);
  std::vector<uint8_t> pic(f.rgb8.size());
  for (auto _ : state) {
    std::memcpy(pic.data(), f.rgb8.data(), pic.size());
    benchmark::DoNotOptimize(ostrel::defects::patchfill_defects(pic, f.width, f.height, f.mask));
  }
}
BENCHMARK(BM_patchfill_8bit_150_discs)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reference_copy_8bit(benchmark::State& state) {
  const Frame& f = small_frame();
  std::vector<uint8_t> pic(f.rgb8.size());
  for (auto _ : state) {
    std::memcpy(pic.data(), f.rgb8.data(), pic.size());
    benchmark::DoNotOptimize(pic.data());
  }
}
BENCHMARK(BM_reference_copy_8bit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reference_gaussian_8bit(benchmark::State& state) {
  const Frame& f = small_frame();
  const cv::Mat in(static_cast<int>(f.height), static_cast<int>(f.width), CV_8UC3, const_cast<uint8_t*>(f.rgb8.data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(in, out, cv::Size(5, 5), 0.0);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_reference_gaussian_8bit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_patchfill_16bit_300_specks(benchmark::State& state) {
  const Frame& f = big_frame();
  const auto threads = thread_cap(state);
  std::vector<uint16_t> pic(f.rgb16.size());
  for (auto _ : state) {
    std::memcpy(pic.data(), f.rgb16.data(), pic.size() * 2);
    benchmark::DoNotOptimize(ostrel::defects::patchfill_defects(pic, f.width, f.height, 3, f.mask));
  }
  state.counters["masked_%"] = masked_share(f) * 100.0;
}
BENCHMARK(BM_patchfill_16bit_300_specks)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_reference_gaussian_16bit(benchmark::State& state) {
  const Frame& f = big_frame();
  const cv::Mat in(static_cast<int>(f.height), static_cast<int>(f.width), CV_16UC3,
                   const_cast<uint16_t*>(f.rgb16.data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(in, out, cv::Size(5, 5), 0.0);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_reference_gaussian_16bit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Healing the frame with argument 0 as the thread cap, into one buffer
// kept from heal to heal as OpenCV's rows below keep their destination, and
// healed once before the timing as they are: a fresh frame's pages cost
// what the host's memory makes them cost (on a virtual machine from under
// 10 ms to over half a second for one 66 MB frame), which neither side's
// figure should carry. BM_heal_scratched_frame_fresh_output shows it.
void heal_frame(benchmark::State& state, const Frame& f) {
  const auto threads = thread_cap(state);
  ostrel::defects::PictureBytes healed;
  if (!ostrel::defects::inpaint_defects_into(f.rgb8, f.width, f.height, f.mask, healed)) {
    state.SkipWithError("the frame was not healed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::defects::inpaint_defects_into(f.rgb8, f.width, f.height, f.mask, healed));
    benchmark::ClobberMemory();
  }
  state.counters["masked_%"] = masked_share(f) * 100.0;
}

void BM_heal_dust_frame(benchmark::State& state) { heal_frame(state, dust_frame()); }
BENCHMARK(BM_heal_dust_frame)
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void opencv_whole_frame(benchmark::State& state, int method, const Frame& f = dust_frame()) {
  const cv::Mat in(static_cast<int>(f.height), static_cast<int>(f.width), CV_8UC3, const_cast<uint8_t*>(f.rgb8.data()));
  const cv::Mat mask(static_cast<int>(f.height), static_cast<int>(f.width), CV_8UC1, const_cast<uint8_t*>(f.mask.data()));
  cv::Mat out;
  cv::inpaint(in, mask, out, 3.0, method);
  for (auto _ : state) {
    cv::inpaint(in, mask, out, 3.0, method);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_reference_opencv_inpaint_telea(benchmark::State& state) { opencv_whole_frame(state, cv::INPAINT_TELEA); }
BENCHMARK(BM_reference_opencv_inpaint_telea)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

void BM_reference_opencv_inpaint_ns(benchmark::State& state) { opencv_whole_frame(state, cv::INPAINT_NS); }
BENCHMARK(BM_reference_opencv_inpaint_ns)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

// Argument 0: 8 or 1 threads; argument 1: 1 with the specks, 0 the two
// scratches alone.
void BM_heal_scratched_frame(benchmark::State& state) { heal_frame(state, scratched_frame(state.range(1) != 0)); }
BENCHMARK(BM_heal_scratched_frame)
    ->Args({8, 1})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

// The same heal as BM_heal_scratched_frame/8/1 into a new frame each time,
// as inpaint_defects gives it: the difference is the cost of the fresh
// pages on this machine at this moment.
void BM_heal_scratched_frame_fresh_output(benchmark::State& state) {
  const Frame& f = scratched_frame(true);
  const auto threads = thread_cap(state);
  for (auto _ : state) {
    auto healed = ostrel::defects::inpaint_defects(f.rgb8, f.width, f.height, f.mask);
    benchmark::DoNotOptimize(healed);
  }
}
BENCHMARK(BM_heal_scratched_frame_fresh_output)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_reference_opencv_inpaint_ns_scratched(benchmark::State& state) {
  opencv_whole_frame(state, cv::INPAINT_NS, scratched_frame(state.range(0) != 0));
  state.counters["masked_%"] = masked_share(scratched_frame(state.range(0) != 0)) * 100.0;
}
BENCHMARK(BM_reference_opencv_inpaint_ns_scratched)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

// A 2880 × 1920 heat map with 500 blobs of 4 to 60 cells at confidence 230
// over faint noise below every threshold.
const std::vector<uint8_t>& heat_map() {
  static const std::vector<uint8_t> cells = [] {
    const size_t w = 2880, h = 1920;
    std::vector<uint8_t> out(w * h);
    std::mt19937 rng(9);
    for (auto& c : out) c = static_cast<uint8_t>(rng() % 40);
    auto blobs = random_disc_mask(w, h, 500, 1.2f, 4.3f, 10);
    for (size_t i = 0; i < out.size(); ++i) {
      if (blobs[i]) out[i] = 230;
    }
    return out;
  }();
  return cells;
}

void BM_masks_from_heat_map(benchmark::State& state) {
  const auto& cells = heat_map();
  const auto params = *ostrel::defects::heatmap_mask_params(ostrel::defects::HeatmapKind::dust, 1, 2880, 5760);
  size_t painted = 0;
  for (auto _ : state) {
    auto mask = ostrel::defects::threshold_heatmap_mask(cells, 2880, 1920, params);
    painted = mask ? static_cast<size_t>(std::count(mask->begin(), mask->end(), 255)) : 0;
    benchmark::DoNotOptimize(mask);
  }
  state.counters["cells"] = static_cast<double>(painted);
}
BENCHMARK(BM_masks_from_heat_map)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_reference_opencv_labelling(benchmark::State& state) {
  const auto& cells = heat_map();
  const cv::Mat in(1920, 2880, CV_8UC1, const_cast<uint8_t*>(cells.data()));
  cv::Mat seeds, labels, stats, centroids;
  for (auto _ : state) {
    cv::threshold(in, seeds, 76, 255, cv::THRESH_BINARY);
    const int n = cv::connectedComponentsWithStats(seeds, labels, stats, centroids, 4, CV_32S);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_reference_opencv_labelling)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
