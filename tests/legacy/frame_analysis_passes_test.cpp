// The frame analysis in passes over a roll: each pass asks for every
// frame's grid in roll order, a frame's samples are given up before the
// next frame's grid is made (the heap in use does not grow along a pass by
// even one frame's samples), the summaries it returns hold no samples, and
// a frame restored from its grid has its samples and its tables back.
#include "legacy/frame_analysis.h"
#include "legacy/frame_analysis_phases.h"
#include "render_tables.h"
#include "support/sanitizer_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ostrel::legacy {
namespace {

constexpr Int3 unity{1024, 1024, 1024};
constexpr Int3 base{300, 450, 600};

// The bytes the program holds on the heap. Under the address sanitizer its
// own allocator serves every allocation and malloc's statistics stay at 0,
// so the sanitizer's count of what is allocated and not yet freed is read.
size_t heap_in_use() {
#ifdef OSTREL_HEAP_OF_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Frame i of the roll: a smooth scene over the base, 40 × 60 samples,
// tinted by its number so that frames differ.
SampleGrid scene(size_t i) {
  constexpr int64_t columns = 40, rows = 60;
  SampleGrid g{{}, columns, rows};
  g.codes.reserve(columns * rows * 3);
  const auto k = static_cast<int64_t>(i % 7);
  for (int64_t c = 0; c < columns; ++c)
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t d = (c * 11 + r * 7) % 900 + ((c * r) % 13) * 5;
      g.codes.insert(g.codes.end(), {base[0] + d + 6 * k, base[1] + d, base[2] + d - 4 * k});
    }
  return g;
}

// The roll's grids made as they are asked for; the heap in use at each
// request, one list per pass.
class MeasuredGrids final : public RollGrids {
 public:
  explicit MeasuredGrids(size_t count) : count_(count) { heap_.reserve(16); }
  [[nodiscard]] size_t count() const override { return count_; }
  Result<SampleGrid> grid(size_t i) override {
    if (i == 0) {
      heap_.emplace_back();
      heap_.back().reserve(count_);
    }
    order_ok_ = order_ok_ && !heap_.empty() && heap_.back().size() == i;
    heap_.back().push_back(heap_in_use());
    return scene(i);
  }
  [[nodiscard]] const std::vector<std::vector<size_t>>& heap() const { return heap_; }
  [[nodiscard]] bool in_order() const { return order_ok_; }

 private:
  size_t count_;
  std::vector<std::vector<size_t>> heap_;
  bool order_ok_ = true;
};

TEST(FrameAnalysisPasses, HoldOneFramesSamplesAtATime) {
  // What one frame holds when all of it is kept: the analysis of a
  // one-frame roll, samples and tables.
  const size_t before = heap_in_use();
  const auto one = analyse_roll_frames({scene(0)}, base, unity, testing::builtin_tables());
  ASSERT_TRUE(one.ok()) << one.error().message;
  const size_t one_frame = heap_in_use() - before;
  ASSERT_GT(one_frame, 40u * 60u * 3u * 8u);  // at least its codes

  constexpr size_t frames = 48;
  MeasuredGrids grids(frames);
  const auto analysis = analyse_roll_in_passes(grids, base, unity, testing::builtin_tables());
  ASSERT_TRUE(analysis.ok()) << analysis.error().message;
  ASSERT_EQ(analysis->frames.size(), frames);
  EXPECT_TRUE(grids.in_order());
  // Statistics, exclusion and pair histograms, cast features.
  ASSERT_EQ(grids.heap().size(), 3u);
  for (size_t pass = 0; pass < grids.heap().size(); ++pass) {
    const std::vector<size_t>& heap = grids.heap()[pass];
    ASSERT_EQ(heap.size(), frames);
    // Kept frames would add one frame's samples for each frame passed;
    // summaries add far less than one frame's over the whole roll. (From
    // the second frame on: a pass's working lists are made with the first.)
    const size_t grown = *std::max_element(heap.begin() + 1, heap.end()) - heap[1];
    EXPECT_LT(grown, one_frame / 4) << "pass " << pass + 1 << " of a roll of " << frames << " frames";
  }
  for (const FrameAnalysis& f : analysis->frames) {
    EXPECT_TRUE(f.codes.empty() && f.scaled.empty() && f.sums.empty() && f.bins.empty() && f.norm.empty() &&
                f.chroma2.empty() && f.flags.empty());
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(f.lut[c].empty() && f.tone_lut[c].empty());
    EXPECT_TRUE(f.pool.empty());
  }
}

TEST(FrameAnalysisPasses, ARestoredFrameIsTheFrameOfTheWholeAnalysis) {
  constexpr size_t frames = 9;
  std::vector<SampleGrid> all;
  for (size_t i = 0; i < frames; ++i) all.push_back(scene(i));
  const auto whole = analyse_roll_frames(all, base, unity, testing::builtin_tables());
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  MeasuredGrids grids(frames);
  const auto summaries = analyse_roll_in_passes(grids, base, unity, testing::builtin_tables(), true);
  ASSERT_TRUE(summaries.ok()) << summaries.error().message;
  EXPECT_EQ(summaries->count_factor, whole->count_factor);
  EXPECT_EQ(summaries->hd_table, whole->hd_table);
  for (size_t i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    const auto f = restore_frame_samples(*summaries, i, scene(i), base, testing::builtin_tables());
    ASSERT_TRUE(f.ok()) << f.error().message;
    const FrameAnalysis& w = whole->frames[i];
    EXPECT_EQ(f->codes, all[i].codes);
    EXPECT_TRUE(std::equal(f->scaled.begin(), f->scaled.end(), w.scaled.begin(), w.scaled.end()));
    EXPECT_EQ(f->flags, w.flags);
    EXPECT_EQ(f->bounded_slope, w.bounded_slope);
    EXPECT_EQ(f->intercept, w.intercept);
    EXPECT_EQ(f->features.pooled_cast, w.features.pooled_cast);
    EXPECT_EQ(f->pool, w.pool);
    // The tables are the frame's lines: the grey balance's through
    // (0, al) with slope sl, the tone table's held to the bounded slope.
    EXPECT_EQ(f->lut, build_channel_luts(f->sl, f->al));
    EXPECT_EQ(f->lut, w.lut);
    EXPECT_EQ(f->tone_lut, w.tone_lut);
    const int64_t pedestal = testing::builtin_tables().constants.final_lut.pedestal;
    for (size_t c = 0; c < 3; ++c)
      for (const int64_t j : {0, 1000, 2048, 4095}) {
        const int64_t line = j * f->bounded_slope[c] / 1024 + f->intercept[c] + pedestal;
        EXPECT_EQ(f->tone_lut[c][static_cast<size_t>(j)], std::clamp<int64_t>(line, 0, 4095)) << c << " at " << j;
      }
  }
  EXPECT_FALSE(restore_frame_samples(*summaries, frames, scene(0), base, testing::builtin_tables()).ok());
}

}  // namespace
}  // namespace ostrel::legacy
