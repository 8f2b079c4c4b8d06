// The render tables shared between renderers: a renderer whose tables come
// from a cache renders as the direct render does for its own parameters,
// even beside a renderer of other parameters taken from the same cache at
// the same time; renderers of one parameter set share one making of the
// tables, and the cache holds no more sets than it was made for.
#include "legacy/pixel_render_fast.h"
#include "legacy/render_table_cache.h"

#include "render_tables.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <bit>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

PreviewParams negative() {
  PreviewParams p;
  p.black = {0.02f, 0.03f, 0.05f};
  p.white = {0.9f, 0.8f, 0.7f};
  p.gamma = {1.0f, 1.1f, 0.9f};
  p.crossover = {0.1f, -0.1f, 0.0f};
  p.correction = {1, -2, 0.5f};
  p.correction_offset = 2;
  p.contrast = 1.2f;
  p.master_gamma = 1.1f;
  return p;
}

struct Pair {
  std::string name;
  PreviewParams a;
  std::function<void(PreviewParams&)> change;  // makes the second set from the first
  bool monochrome = false;
};

// Pairs of parameter sets that differ in one field the per-channel tables
// read, on every path.
std::vector<Pair> pairs() {
  const PreviewParams legacy = legacy_frame();
  PreviewParams coupled = negative();
  coupled.coupling = 0.3f;
  PreviewParams slide = negative();
  slide.process = 2;
  PreviewParams unconverted = negative();
  unconverted.invert = false;
  return {
      {"legacy ref", legacy, [](PreviewParams& p) { p.legacy.ref[1] = 0.75f; }},
      {"legacy off", legacy, [](PreviewParams& p) { p.legacy.off[2] = 150; }},
      {"legacy gains", legacy, [](PreviewParams& p) { p.legacy.gains[0] = 800; }},
      {"legacy slope", legacy, [](PreviewParams& p) { p.legacy.slope[1] = 1100; }},
      {"legacy goff", legacy, [](PreviewParams& p) { p.legacy.goff[0] = 40; }},
      {"legacy balance", legacy, [](PreviewParams& p) { p.legacy.v[2] = 30; }},
      {"legacy a0", legacy, [](PreviewParams& p) { p.legacy.a0 = 140; }},
      {"legacy contrast", legacy, [](PreviewParams& p) { p.legacy.gk = 900; }},
      {"legacy aim", legacy, [](PreviewParams& p) { p.legacy.aim = 500; }},
      {"legacy keys", legacy, [](PreviewParams& p) { p.legacy.keys[1] = 12; }},
      {"legacy hd shift", legacy, [](PreviewParams& p) { p.legacy.hd_shift = -80; }},
      {"legacy gradation", legacy, [](PreviewParams& p) { p.legacy.grad = 2; }},
      {"legacy hd off", legacy, [](PreviewParams& p) { p.legacy.hd_on = 0; }},
      {"legacy to levels", legacy, [](PreviewParams& p) { p.legacy.hd_on = hd_no_legacy; }},
      {"negative black", negative(), [](PreviewParams& p) { p.black[0] = 0.04f; }},
      {"negative white", negative(), [](PreviewParams& p) { p.white[1] = 0.7f; }},
      {"negative gamma", negative(), [](PreviewParams& p) { p.gamma[2] = 1.3f; }},
      {"negative crossover", negative(), [](PreviewParams& p) { p.crossover[1] = 0.2f; }},
      {"negative correction", negative(), [](PreviewParams& p) { p.correction[0] = 3; }},
      {"negative correction offset", negative(), [](PreviewParams& p) { p.correction_offset = -1; }},
      {"negative print contrast", negative(), [](PreviewParams& p) { p.contrast = 0.8f; }},
      {"negative coupled", negative(), [](PreviewParams& p) { p.coupling = 0.3f; }},
      {"coupled black", coupled, [](PreviewParams& p) { p.black[2] = 0.08f; }},
      {"coupled white", coupled, [](PreviewParams& p) { p.white[0] = 0.95f; }},
      {"slide black", slide, [](PreviewParams& p) { p.black[1] = 0.06f; }, true},
      {"slide to negative", slide, [](PreviewParams& p) { p.process = 0; }},
      {"slide contrast", slide, [](PreviewParams& p) { p.contrast = 1.5f; }},
      {"unconverted master black", unconverted, [](PreviewParams& p) { p.master_black = 0.1f; }},
      {"unconverted master gamma", unconverted, [](PreviewParams& p) { p.master_gamma = 1.6f; }},
      {"unconverted to converted", unconverted, [](PreviewParams& p) { p.invert = true; }},
  };
}

// Every fifth 16-bit value on each channel, the three channels in
// different orders, and both ends.
std::vector<uint16_t> sample_row() {
  std::vector<uint16_t> row;
  for (uint32_t v = 0; v < 65536; v += 5)
    row.insert(row.end(), {static_cast<uint16_t>(v), static_cast<uint16_t>((v * 40503u) & 0xffffu),
                           static_cast<uint16_t>(65535u - v)});
  row.insert(row.end(), {65535, 0, 65535});
  return row;
}

// How many samples of `rendered` differ in their bits from the direct
// render with `params`.
size_t differing_from_direct(const std::vector<uint16_t>& row, const std::vector<float>& rendered,
                             const PreviewParams& params, bool monochrome) {
  size_t differing = 0;
  for (size_t i = 0; i < row.size() / 3; ++i) {
    const Rgb direct = render_pixel(&builtin_tables(), params,
                                    {static_cast<float>(row[3 * i]) / 65535.0f,
                                     static_cast<float>(row[3 * i + 1]) / 65535.0f,
                                     static_cast<float>(row[3 * i + 2]) / 65535.0f},
                                    monochrome);
    for (size_t c = 0; c < 3; ++c)
      differing += std::bit_cast<uint32_t>(rendered[3 * i + c]) != std::bit_cast<uint32_t>(direct[c]) ? 1 : 0;
  }
  return differing;
}

TEST(RenderTableCache, RenderersOfDifferentParametersSideBySideRenderTheirOwn) {
  const std::vector<uint16_t> row = sample_row();
  const size_t count = row.size() / 3;
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.name);
    PreviewParams b = pair.a;
    pair.change(b);
    RenderTableCache cache(4);
    // The first set's tables are in the cache before the two renderers are
    // made at once on two threads; each renders a row as soon as it has its
    // tables.
    const PixelRenderer first(pair.a, &builtin_tables(), cache);
    std::vector<float> from_a(row.size()), from_b(row.size());
    tbb::parallel_invoke(
        [&] {
          const PixelRenderer again(pair.a, &builtin_tables(), cache);
          again.render_row16(row.data(), count, from_a.data(), pair.monochrome);
        },
        [&] {
          const PixelRenderer other(b, &builtin_tables(), cache);
          other.render_row16(row.data(), count, from_b.data(), pair.monochrome);
        });
    EXPECT_EQ(differing_from_direct(row, from_a, pair.a, pair.monochrome), 0u) << "the first set";
    EXPECT_EQ(differing_from_direct(row, from_b, b, pair.monochrome), 0u) << "the second set";
    EXPECT_EQ(cache.made(), 2u) << "one making for each set";
  }
}

TEST(RenderTableCache, ASmallFramesOwnValuesRenderAsTheWholeTablesDoUntilItsParametersComeAgain) {
  // 3,000 pixels of scattered values, both ends among them: far fewer than
  // a channel has values.
  std::vector<uint16_t> row;
  for (uint32_t i = 0; i < 3000; ++i)
    row.insert(row.end(), {static_cast<uint16_t>((i * 2654435761u) >> 16), static_cast<uint16_t>((i * 40503u) & 0xffffu),
                           static_cast<uint16_t>(65535u - ((i * 977u) & 0xffffu))});
  row.insert(row.end(), {0, 65535, 0, 65535, 0, 65535});
  const size_t count = row.size() / 3;
  ChannelValues used;
  used.add(row.data(), count);
  PreviewParams coupled = negative();
  coupled.coupling = 0.3f;
  PreviewParams slide = negative();
  slide.process = 2;
  const std::vector<std::pair<std::string, PreviewParams>> sets = {
      {"legacy", legacy_frame()}, {"negative", negative()}, {"coupled", coupled}, {"slide", slide}};
  for (const auto& [name, params] : sets) {
    SCOPED_TRACE(name);
    RenderTableCache cache(4);
    // The first time: only the frame's own entries are made, the cache
    // keeps none; the second: the whole tables are made and kept.
    for (const size_t made : {0u, 1u}) {
      const PixelRenderer renderer(params, &builtin_tables(), cache, used);
      std::vector<float> rendered(row.size());
      renderer.render_row16(row.data(), count, rendered.data(), false);
      EXPECT_EQ(differing_from_direct(row, rendered, params, false), 0u);
      EXPECT_EQ(cache.made(), made);
    }
  }
}

TEST(RenderTableCache, OneSetIsMadeOnceForRenderersOnEveryThreadAndTheOldestIsLetGo) {
  RenderTableCache cache(2);
  const PreviewParams a = negative();
  std::vector<const RenderTables*> seen(64);
  tbb::parallel_for(size_t{0}, seen.size(), [&](size_t i) { seen[i] = cache.get(a, &builtin_tables()).get(); });
  EXPECT_EQ(cache.made(), 1u);
  EXPECT_EQ(std::set<const RenderTables*>(seen.begin(), seen.end()).size(), 1u) << "one set of tables for all";

  PreviewParams b = a;
  b.black[0] = 0.04f;
  PreviewParams c = a;
  c.white[2] = 0.6f;
  // A frame without Legacy decisions renders by levels whatever its Legacy
  // half holds: it shares the tables of the same levels.
  PreviewParams a_with_other_legacy_half = a;
  a_with_other_legacy_half.legacy.ref = {0.5f, 0.5f, 0.5f};
  // Each step: the set asked for and how many makings there have been
  // after it (capacity two, the least recently asked-for let go first).
  const std::vector<std::pair<const PreviewParams*, size_t>> steps = {
      {&b, 2}, {&a, 2}, {&a_with_other_legacy_half, 2}, {&c, 3}, {&a, 3}, {&b, 4}, {&c, 5}, {&b, 5}};
  for (size_t i = 0; i < steps.size(); ++i) {
    cache.get(*steps[i].first, &builtin_tables());
    EXPECT_EQ(cache.made(), steps[i].second) << "after step " << i;
  }
}

}  // namespace
}  // namespace ostrel::legacy::testing
