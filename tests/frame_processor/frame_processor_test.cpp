// The frame processor on a synthetic roll of 6 loaded levels: the merging
// of queued requests, the level and width limits, the plain preview and the
// converted render with its levels inputs, the turns and mirrors, the
// orientation guess, its failures, and the thread's end.
#include "frame_processor/frame_processor.h"

#include "base/display_gamma.h"
#include "frame_scan.h"
#include "legacy/autolevels.h"
#include "legacy/frame_render.h"
#include "legacy/pixel_render_reference.h"
#include "pipeline/scan_file/scan_readers.h"
#include "support/log_capture.h"
#include "support/pool_warm_up.h"
#include "support/thread_names.h"
#include "support/tiny_orientation_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <pthread.h>

namespace ostrel::frame_processor {
namespace {

namespace fs = std::filesystem;
using testing::serve;

// Drives the frame processor over a small scan written to disk and checks its pictures, measures,
// guesses, log lines and thread. The fixture gives every test its own scan file and a live width
// held in a shared atomic, which a test can change while batches are served. Most tests put
// requests through `serve` and compare the results with columns read straight from the file, with
// a per-pixel reference render or with `render_frame_request` called directly. Others call
// `run_frame_processor` on the test's own thread, or start a real `FrameProcessor` and wait for
// its repaint. Results of one batch come in no fixed order, so tests look them up by frame and
// kind or sort them first.
class FrameProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so tests of this fixture never share a scan
    // file. Whatever an interrupted run left there is removed before the new scan is written.
    const fs::path folder =
        fs::path(OSTREL_TEST_OUT) / "frame_processor" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    scan = testing::write_frame_scan(folder / "image.tiff");
  }
  void TearDown() override {
    fs::remove_all(fs::path(OSTREL_TEST_OUT) / "frame_processor" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Shared with the processor rather than copied: a store here is seen by later batches, which is
  // how a test lets the roll grow.
  std::shared_ptr<std::atomic<uint32_t>> width = std::make_shared<std::atomic<uint32_t>>(testing::scan_width);
  pipeline::ScanFile scan;
};

// Sets the fields that decide what is read and whether the picture is plain. Parameters,
// orientation, guess, gamma and samples keep their defaults until a test changes them.
FrameRenderRequest request(uint32_t frame, uint64_t level, float centre, float width, bool plain) {
  FrameRenderRequest r;
  r.frame = frame;
  r.level = level;
  r.centre = centre;
  r.width = width;
  r.plain = plain;
  return r;
}

// The converted picture of some columns rendered directly, pixel by pixel,
// through the reference render.
std::vector<uint8_t> reference_converted(const pipeline::Rgb16Image& columns, const legacy::PreviewParams& params,
                                         bool monochrome) {
  std::vector<uint8_t> out;
  for (size_t p = 0; p < size_t{columns.width} * columns.height; ++p) {
    const uint16_t* px = &columns.pixels[p * 3];
    // The 16-bit samples are scaled to 0 to 1 by 65535, so full scale is exactly 1.
    const legacy::Rgb c =
        legacy::legacy_render_pixel(params, px[0] / 65535.0f, px[1] / 65535.0f, px[2] / 65535.0f, monochrome);
    for (const float v : {c[0], c[1], c[2]}) {
      // Rounds halves away from zero and clamps before the cast, because converting a float
      // outside 0 to 255 to a byte is undefined. A value of 1.2 gives 306 and is stored as 255.
      out.push_back(static_cast<uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)));
    }
    out.push_back(255);
  }
  return out;
}

// The two requests differ in level, place and parameters, so a result mixed from both would show.
// All that comes back belongs to the later one.
TEST_F(FrameProcessorTest, QueuedRequestsForOneFrameAreMergedIntoTheLater) {
  FrameRenderRequest early = request(3, 2, 500, 400, false);
  FrameRenderRequest later = request(3, 1, 700, 300, false);
  later.params.master_gamma = 1.8f;
  later.params.black = {0.02f, 0.03f, 0.01f};
  const testing::Served served = serve(scan, width, {early, later});
  ASSERT_EQ(served.results.size(), 1u);
  const FrameRenderResult& r = served.results[0];
  EXPECT_EQ(r.level, 1u);
  EXPECT_EQ(r.centre, 700.0f);
  EXPECT_EQ(r.frame, 3u);
  EXPECT_FALSE(r.plain);

  auto columns = pipeline::read_frame_columns_rgb16(scan, testing::scan_width, 1, 700, 300);
  ASSERT_TRUE(columns.ok());
  // Width 300 around centre 700 is columns 550 to 849 of level 0. Level 1 halves both sides of the
  // picture, which leaves 150 columns.
  ASSERT_EQ(r.image.width, 150u);
  ASSERT_EQ(r.image.height, testing::scan_height >> 1);
  EXPECT_EQ(r.image.pixels, reference_converted(columns.value(), later.params, false));
  ASSERT_TRUE(r.cell_grid.has_value());
  // A view into `columns`, which has to outlive it. The cell grid and histograms are expected to
  // be measures of the unconverted file samples, not of the rendered picture.
  const std::span<const uint16_t> rgb(columns.value().pixels.data(), columns.value().pixels.size());
  EXPECT_EQ(*r.cell_grid, legacy::autolevels_cell_grid(rgb, 150, testing::scan_height >> 1));
  ASSERT_EQ(r.histograms.size(), 3u);
  EXPECT_EQ(r.histograms, frame_histograms(rgb));
  // Blue is the level's marker everywhere.
  EXPECT_EQ(r.histograms[2][testing::level_marker(1) >> 4], 150u * (testing::scan_height >> 1));
  // The guess was not asked for, so a converted result comes without one.
  EXPECT_FALSE(r.orientation.has_value());
}

TEST_F(FrameProcessorTest, ABatchServedSideBySideIsEachFrameRenderedAlone) {
  // More frames than most pools have threads, plain and converted, at
  // several levels and places, turned and mirrored, most with a guess.
  std::vector<FrameRenderRequest> batch;
  // The steps of 3, 4, 5 and 8 mix the settings. Six of the 24 requests are plain (k divisible by
  // 4); of the 18 converted ones, k = 5, 10 and 15 ask for no guess, which leaves 15 with one.
  // Distinct frame numbers keep the requests from being merged.
  for (uint32_t k = 0; k < 24; ++k) {
    FrameRenderRequest r =
        request(k + 1, k % 3, 300.0f + 60.0f * static_cast<float>(k), 200.0f + 10.0f * (k % 5), k % 4 == 0);
    r.orientation = static_cast<uint8_t>(k % 8);
    r.detect = k % 5 != 0;
    r.gamma = k % 2 == 0;
    // A different gamma for every frame, so a converted picture rendered with a neighbour's
    // parameters would not match.
    r.params.master_gamma = 1.0f + 0.05f * static_cast<float>(k);
    batch.push_back(r);
  }
  DetectorFactory factory = [] {
    return defects::new_orientation_detector_from(ostrel::testing::tiny_orientation_model());
  };
  const testing::Served served = serve(scan, width, batch, factory);
  ASSERT_EQ(served.results.size(), batch.size());
  EXPECT_EQ(served.repaints, static_cast<int>(batch.size())) << "a repaint with each result";
  // A slot of its own for the direct renders, filled from the same factory, so the comparison
  // shares no detector with the processor that served the batch.
  DetectorSlot alone(factory);
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << batch[i].frame);
    auto want = render_frame_request(batch[i], scan, testing::scan_width, alone);
    ASSERT_TRUE(want.ok()) << want.error().message;
    // Each frame's one result, in whatever order the frames were done.
    const FrameRenderResult* found = testing::result_for(served, batch[i].frame, batch[i].plain);
    ASSERT_NE(found, nullptr);
    const FrameRenderResult& got = *found;
    EXPECT_EQ(got.frame, want->frame);
    EXPECT_EQ(got.plain, want->plain);
    EXPECT_EQ(got.level, want->level);
    EXPECT_EQ(got.image.width, want->image.width);
    EXPECT_EQ(got.image.height, want->image.height);
    EXPECT_TRUE(got.image.pixels == want->image.pixels) << "the pictures differ";
    EXPECT_EQ(got.histograms, want->histograms);
    EXPECT_EQ(got.cell_grid, want->cell_grid);
    EXPECT_EQ(got.orientation, want->orientation);
    // A plain request never brings a guess even when it asks for one: k = 4 has `detect` set and
    // is plain, so its orientation stays empty.
    EXPECT_EQ(got.orientation.has_value(), batch[i].detect && !batch[i].plain);
  }
}

TEST_F(FrameProcessorTest, FramesOfOneBatchWithSharedAndOwnParametersRenderEachWithItsOwn) {
  // A roll's frames in one batch: most share the roll's levels, some have
  // levels of their own that differ in one point from the shared ones, side
  // by side on the pool. Each picture is the direct render with its own
  // parameters.
  legacy::PreviewParams shared;
  shared.black = {0.02f, 0.03f, 0.05f};
  shared.white = {0.9f, 0.8f, 0.7f};
  shared.crossover = {0.1f, -0.1f, 0.0f};
  // Each entry changes one setting of the shared parameters. Tables kept for one set and wrongly
  // reused for another that differs in a single point would give a visibly different picture.
  const std::vector<std::function<void(legacy::PreviewParams&)>> own = {
      [](legacy::PreviewParams& p) { p.black[0] = 0.04f; },
      [](legacy::PreviewParams& p) { p.white[2] = 0.6f; },
      [](legacy::PreviewParams& p) { p.gamma[1] = 1.4f; },
      [](legacy::PreviewParams& p) { p.coupling = 0.5f; },
      [](legacy::PreviewParams& p) { p.correction[1] = 2; },
      [](legacy::PreviewParams& p) { p.process = 2; },
  };
  std::vector<FrameRenderRequest> batch;
  for (uint32_t k = 0; k < 18; ++k) {
    FrameRenderRequest r = request(k + 1, 2, 240.0f + 90.0f * static_cast<float>(k), 200.0f, false);
    r.params = shared;
    // Picks k = 1, 4, 7, 10, 13 and 16, for which k / 3 runs from 0 to 5, so every entry of `own`
    // is used once. The other twelve frames keep the shared parameters.
    if (k % 3 == 1) own[(k / 3) % own.size()](r.params);
    batch.push_back(r);
  }
  const testing::Served served = serve(scan, width, batch);
  ASSERT_EQ(served.results.size(), batch.size());
  EXPECT_EQ(served.repaints, static_cast<int>(batch.size())) << "a repaint with each result";
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << batch[i].frame);
    const FrameRenderResult* got = testing::result_for(served, batch[i].frame, false);
    ASSERT_NE(got, nullptr);
    auto columns = pipeline::read_frame_columns_rgb16(scan, testing::scan_width, 2, batch[i].centre, batch[i].width);
    ASSERT_TRUE(columns.ok());
    EXPECT_TRUE(got->image.pixels == reference_converted(columns.value(), batch[i].params, false))
        << "the picture differs from the direct render";
  }
}

// Same frame, level and columns, differing only in `plain`: merging goes by the frame and the kind
// together, so neither request replaces the other.
TEST_F(FrameProcessorTest, PlainAndConvertedOfOneFrameAreTwoResults) {
  const testing::Served served = serve(scan, width, {request(3, 2, 500, 400, true), request(3, 2, 500, 400, false)});
  ASSERT_EQ(served.results.size(), 2u);
  // Either result may come first, so the plain one is found by its flag before its contents are
  // checked.
  const bool plain_first = served.results[0].plain;
  EXPECT_NE(served.results[0].plain, served.results[1].plain);
  const FrameRenderResult& plain = served.results[plain_first ? 0 : 1];
  EXPECT_FALSE(plain.cell_grid.has_value());
  // A plain result carries no measures: its histograms may be present, but then all their counts
  // are zero.
  for (const Histogram& h : plain.histograms)
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](uint32_t n) { return n == 0; }));
  EXPECT_TRUE(served.results[plain_first ? 1 : 0].cell_grid.has_value());
}

TEST_F(FrameProcessorTest, LevelIsClampedToTheLastLoaded) {
  struct Case {
    uint64_t asked;
    uint32_t read;
  };
  // Levels 0 to 5 are loaded, so 9 is read as 5. The largest 64-bit number checks that the clamp
  // holds at the end of the range as well.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{5, 5}, Case{9, 5}, Case{UINT64_MAX, 5}}) {
    const testing::Served served = serve(scan, width, {request(1, c.asked, 1024, 2048, true)});
    ASSERT_EQ(served.results.size(), 1u) << c.asked;
    const FrameRenderResult& r = served.results[0];
    EXPECT_EQ(r.level, c.read) << c.asked;
    EXPECT_EQ(r.image.width, testing::scan_width >> c.read) << c.asked;
    // The plain preview without gamma keeps the high byte of a sample, and the blue samples hold
    // the marker of their level. The blue byte thus tells which level was really read, apart from
    // what the result claims.
    const uint8_t blue = static_cast<uint8_t>(testing::level_marker(c.read) >> 8);
    for (size_t i = 2; i < r.image.pixels.size(); i += 4) ASSERT_EQ(r.image.pixels[i], blue) << c.asked;
  }
}

// With no level loaded there is no last level to clamp to, and 0 - 1 in unsigned arithmetic would
// wrap to a huge one. The request must fail with a log line naming its frame and give no result.
TEST_F(FrameProcessorTest, NoLoadedLevelsIsAnErrorNotAnUnderflow) {
  pipeline::ScanFile empty = scan;
  empty.loaded_levels = 0;
  ostrel::testing::LogCapture log;
  const testing::Served served = serve(empty, width, {request(4, 2, 500, 400, true)});
  EXPECT_TRUE(served.results.empty());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[frame_processor] frame 4 failed: the scan file has no levels yet"});
}

TEST_F(FrameProcessorTest, FramePastTheLiveWidthEndsThereReadOncePerBatch) {
  width->store(1024);
  // The second batch is queued at the first repaint, after the roll grew.
  const testing::Served served =
      serve(scan, width, {request(1, 0, 1000, 400, true)}, {}, [&](chan::Sender<FrameRenderRequest>& tx, int repaints) {
        if (repaints == 1) {
          // Stored before the request is sent, so the second batch cannot start with the old
          // width.
          width->store(2048);
          tx.send(request(1, 0, 1000, 400, true));
        } else {
          // Dropping the sender at the second repaint ends the processor's loop; while it stays
          // open the loop would wait for more requests.
          tx = {};
        }
      });
  ASSERT_EQ(served.results.size(), 2u);
  // The frame covers columns 800 to 1199. With a live width of 1024 it is cut to 224 columns; once
  // the width is 2048 all 400 are there.
  EXPECT_EQ(served.results[0].image.width, 1024u - 800u);
  EXPECT_EQ(served.results[1].image.width, 400u);
  EXPECT_EQ(served.repaints, 2) << "a repaint with each result";
}

// The roll takes each picture when its repaint comes, while the rest of the
// batch is still being rendered: every repaint finds the one result sent
// just before it, none finds the batch's results piled up.
TEST_F(FrameProcessorTest, EachResultIsThereAtItsOwnRepaint) {
  auto [tx, rx] = chan::unbounded<FrameRenderRequest>();
  auto [result_tx, result_rx] = chan::unbounded<FrameRenderResult>();
  for (uint32_t k = 0; k < 6; ++k) tx.send(request(k + 1, 3, 300.0f + 150.0f * static_cast<float>(k), 200, k % 2 == 0));
  // `run_frame_processor` runs on this thread and returns when the queue is empty and has no
  // sender left. Without this line the test would not come back from it.
  tx = {};
  std::vector<size_t> found_at_repaint;
  std::vector<uint32_t> frames;
  // Takes whatever is waiting without blocking and stops at the first answer that is not a result,
  // be it an empty or a closed channel.
  const auto take_waiting = [&] {
    size_t found = 0;
    while (true) {
      auto next = result_rx.try_recv();
      auto* result = std::get_if<FrameRenderResult>(&next);
      if (result == nullptr) break;
      frames.push_back(result->frame);
      ++found;
    }
    return found;
  };
  // The repaint callback changes both vectors without a lock, so the test relies on repaints
  // coming one at a time.
  run_frame_processor(
      {scan, width, [&] { found_at_repaint.push_back(take_waiting()); }, std::move(rx), std::move(result_tx), {}});
  EXPECT_EQ(take_waiting(), 0u) << "a result came without its repaint";
  // Six repaints that found one result each. A batch delivered at its end would show a 6 followed
  // by zeros instead.
  EXPECT_EQ(found_at_repaint, std::vector<size_t>(6, 1));
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(FrameProcessorTest, TurnsAndMirrorsAsTheFrameIsShown) {
  // A 300 x 200 frame at level 0.
  FrameRenderRequest base = request(2, 0, 650, 300, true);
  const testing::Served unturned = serve(scan, width, {base});
  ASSERT_EQ(unturned.results.size(), 1u);
  const RgbaFrame& src = unturned.results[0].image;
  ASSERT_EQ(src.width, 300u);
  ASSERT_EQ(src.height, 200u);
  auto at = [](const RgbaFrame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = &f.pixels[(size_t{y} * f.width + x) * 4];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };

  struct Case {
    uint8_t code;
    uint32_t width;
    uint32_t height;
    // Where the source pixel (x, y) lands.
    std::pair<uint32_t, uint32_t> (*to)(uint32_t x, uint32_t y);
  };
  // Code 1 is a quarter turn clockwise: the source's top left pixel (0, 0) lands at the top right,
  // (199, 0), and the sides swap to 200 x 300. Code 4 mirrors left to right and code 6 top to
  // bottom, both keeping the sides.
  const Case cases[] = {
      {0, 300, 200,
       [](uint32_t x, uint32_t y) {
         return std::pair{x, y};
       }},
      {1, 200, 300,
       [](uint32_t x, uint32_t y) {
         return std::pair{199 - y, x};
       }},
      {4, 300, 200,
       [](uint32_t x, uint32_t y) {
         return std::pair{299 - x, y};
       }},
      {6, 300, 200,
       [](uint32_t x, uint32_t y) {
         return std::pair{x, 199 - y};
       }},
  };
  // The frame's 16-bit samples as the file holds them, which a request for
  // samples gets turned the same way.
  auto columns = pipeline::read_frame_columns_rgb16(scan, testing::scan_width, 0, 650, 300);
  ASSERT_TRUE(columns.ok());
  ASSERT_EQ(columns.value().width, 300u);
  const auto& file = columns.value().pixels;
  for (const Case& c : cases) {
    FrameRenderRequest r = base;
    r.orientation = c.code;
    FrameRenderRequest sixteen = r;
    // Both requests are plain, so under the same frame number they would be merged into one.
    sixteen.frame = 3;
    sixteen.samples16 = true;
    const testing::Served served = serve(scan, width, {r, sixteen});
    ASSERT_EQ(served.results.size(), 2u);
    // The result without samples is the one in bytes; the order of the two is not fixed.
    const bool first_is_bytes = served.results[0].samples.empty();
    const RgbaFrame& out = served.results[first_is_bytes ? 0 : 1].image;
    const FrameRenderResult& samples = served.results[first_is_bytes ? 1 : 0];
    ASSERT_EQ(out.width, c.width) << int(c.code);
    ASSERT_EQ(out.height, c.height) << int(c.code);
    ASSERT_EQ(samples.image.width, c.width) << int(c.code);
    ASSERT_EQ(samples.image.height, c.height) << int(c.code);
    EXPECT_TRUE(samples.image.pixels.empty()) << "the samples in place of the bytes";
    ASSERT_EQ(samples.samples.size(), file.size());
    // Goes over the source's pixels. Each mapping sends the 60000 of them to 60000 different
    // places, so the whole turned picture is checked and not just a part.
    for (uint32_t y = 0; y < 200; ++y) {
      for (uint32_t x = 0; x < 300; ++x) {
        const auto [tx, ty] = c.to(x, y);
        ASSERT_EQ(at(out, tx, ty), at(src, x, y)) << "code " << int(c.code) << " at " << x << "," << y;
        for (size_t k = 0; k < 3; ++k)
          ASSERT_EQ(samples.samples[(size_t{ty} * c.width + tx) * 3 + k], file[(size_t{y} * 300 + x) * 3 + k])
              << "samples, code " << int(c.code) << " at " << x << "," << y;
      }
    }
  }
  // Code 1 in words: the top row is the source's left column read upwards.
  FrameRenderRequest quarter = base;
  quarter.orientation = 1;
  // `at(0)` throws when no result came, which fails the test instead of reading past the end of an
  // empty vector.
  const RgbaFrame turned = serve(scan, width, {quarter}).results.at(0).image;
  for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(at(turned, i, 0), at(src, 0, 199 - i));
}

TEST_F(FrameProcessorTest, PlainPreviewThroughGammaOrHighByte) {
  FrameRenderRequest plain = request(5, 4, 1024, 2048, true);
  FrameRenderRequest gamma = plain;
  // A second frame number keeps the two plain requests apart, since merging would drop the first.
  gamma.frame = 6;
  gamma.gamma = true;
  const testing::Served served = serve(scan, width, {plain, gamma});
  ASSERT_EQ(served.results.size(), 2u);
  auto columns = pipeline::read_frame_columns_rgb16(scan, testing::scan_width, 4, 1024, 2048);
  ASSERT_TRUE(columns.ok());
  const auto& px = columns.value().pixels;
  const DisplayGammaTable& table = display_gamma_table();
  for (const FrameRenderResult& r : served.results) {
    // Three samples a pixel become four bytes, the last an opaque alpha.
    ASSERT_EQ(r.image.pixels.size(), px.size() / 3 * 4);
    for (size_t p = 0; p < px.size() / 3; ++p) {
      for (size_t c = 0; c < 3; ++c) {
        const uint16_t v = px[p * 3 + c];
        ASSERT_EQ(r.image.pixels[p * 4 + c], r.gamma ? table[v] : static_cast<uint8_t>(v >> 8));
      }
      ASSERT_EQ(r.image.pixels[p * 4 + 3], 255);
    }
  }
}

// Without gamma the low byte is cut off and not rounded: 0x00ff gives 0x00 and 32768 gives 128.
// Through the table the same 32768 gives 186.
TEST(FrameProcessorSteps, GammaTableEntriesAndHighByte) {
  const std::vector<uint16_t> rgb = {0, 32768, 65535, 0x1234, 0x00ff, 0xff00};
  const std::vector<uint8_t> with = plain_rgba(rgb, true);
  EXPECT_EQ(with, (std::vector<uint8_t>{0, 186, 255, 255, display_gamma_table()[0x1234], display_gamma_table()[0xff],
                                        display_gamma_table()[0xff00], 255}));
  const std::vector<uint8_t> without = plain_rgba(rgb, false);
  EXPECT_EQ(without, (std::vector<uint8_t>{0, 128, 255, 255, 0x12, 0x00, 0xff, 255}));
}

// A bin covers 16 neighbouring values, the sample shifted right by 4, so 65536 values fall into
// 4096 bins.
TEST(FrameProcessorSteps, HistogramBins) {
  // Red: 0 to 15 in bin 0, 16 in bin 1, 65535 in bin 4095; green and blue
  // count their own values.
  std::vector<uint16_t> rgb;
  // Sixteen pixels, with two more below: 18 in all. Blue is 65535 in these and 0 in the other two,
  // hence its counts of 16 in the last bin and 2 in the first.
  for (uint16_t v = 0; v <= 15; ++v) rgb.insert(rgb.end(), {v, 300, 65535});
  rgb.insert(rgb.end(), {16, 301, 0});
  rgb.insert(rgb.end(), {65535, 4000, 0});
  const std::vector<Histogram> h = frame_histograms(rgb);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0][0], 16u);
  EXPECT_EQ(h[0][1], 1u);
  EXPECT_EQ(h[0][4095], 1u);
  EXPECT_EQ(h[1][300 >> 4], 17u);  // 300 and 301 share bin 18
  EXPECT_EQ(h[1][4000 >> 4], 1u);
  EXPECT_EQ(h[2][4095], 16u);
  EXPECT_EQ(h[2][0], 2u);
  // Every channel must count each of the 18 pixels exactly once, so no sample is lost at a bin's
  // edge or counted twice.
  for (const Histogram& one : h) {
    uint64_t total = 0;
    for (const uint32_t n : one) total += n;
    EXPECT_EQ(total, 18u);
  }
}

TEST(FrameProcessorSteps, ChannelBytesRoundHalvesAwayFromZero) {
  // Find channel values whose product with 255 is exactly k + 0.5.
  for (const float half : {0.5f, 2.5f, 100.5f}) {
    float c = half / 255.0f;
    // Division and multiplication in float need not return to the exact half, so the value is
    // moved by the smallest float step towards it, at most 64 times. The assertion after it stops
    // the test if the half was not reached.
    for (int i = 0; i < 64 && c * 255.0f != half; ++i) c = std::nextafter(c, c * 255.0f < half ? 1.0f : 0.0f);
    ASSERT_EQ(c * 255.0f, half);
    // The halves are chosen above even numbers: rounding to even would give 0, 2 and 100, where 1,
    // 3 and 101 are expected.
    EXPECT_EQ(legacy::render_channel_byte(c), static_cast<uint8_t>(half + 0.5f)) << half;
  }
  EXPECT_EQ(legacy::render_channel_byte(-0.2f), 0);
  EXPECT_EQ(legacy::render_channel_byte(1.7f), 255);
}

TEST_F(FrameProcessorTest, MonochromeOnlyForInvertedBlackAndWhite) {
  struct Case {
    bool invert;
    uint8_t process;
    bool monochrome;
  };
  // Grey needs both conditions: processes 1 and 3 give it when inverted, and the same two stay in
  // colour when not inverted.
  const Case cases[] = {{true, 0, false},  {true, 1, true},   {true, 2, false}, {true, 3, true},
                        {false, 1, false}, {false, 3, false}, {false, 0, false}};
  auto columns = pipeline::read_frame_columns_rgb16(scan, testing::scan_width, 3, 1024, 2048);
  ASSERT_TRUE(columns.ok());
  for (const Case& c : cases) {
    FrameRenderRequest r = request(1, 3, 1024, 2048, false);
    r.params.invert = c.invert;
    r.params.process = c.process;
    // The rule is checked by itself here and then through the rendered picture, so a processor
    // that did not follow it would be caught too.
    EXPECT_EQ(renders_monochrome(r.params), c.monochrome);
    const testing::Served served = serve(scan, width, {r});
    ASSERT_EQ(served.results.size(), 1u);
    EXPECT_EQ(served.results[0].image.pixels, reference_converted(columns.value(), r.params, c.monochrome))
        << "invert " << c.invert << " process " << int(c.process);
  }
}

TEST_F(FrameProcessorTest, ReadFailureIsLoggedAndTheBatchGoesOn) {
  // Tile column 3 of level 0 points where no read can go.
  scan.layout->slot(0, 3, 0)->offset.store((uint64_t{1} << 63) + 4096);
  ostrel::testing::LogCapture log;
  // Frame 7 covers columns 1700 to 1899, inside tile column 3, and frame 8 columns 200 to 399,
  // well away from it. One failing read must not take the other frame of the batch with it.
  const testing::Served served = serve(scan, width, {request(7, 0, 1800, 200, false), request(8, 0, 300, 200, false)});
  ASSERT_EQ(served.results.size(), 1u);
  EXPECT_EQ(served.results[0].frame, 8u);
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[frame_processor] frame 7 failed: ")) << lines[0];
  EXPECT_EQ(log.lines()[0].level, log::Level::error);
  EXPECT_EQ(log.lines()[0].target, "ostrel::frame_processor");
  // The failed frame asks for no repaint, as it has nothing to show.
  EXPECT_EQ(served.repaints, 1);
}

// The factory counts its calls, and the count is read after `serve` has returned.
TEST_F(FrameProcessorTest, DetectorIsMadeOnceAndOnlyForConvertedRequests) {
  int made = 0;
  DetectorFactory factory = [&made] {
    ++made;
    return defects::new_orientation_detector_from(ostrel::testing::tiny_orientation_model());
  };
  FrameRenderRequest plain = request(1, 2, 500, 400, true);
  plain.detect = true;
  const testing::Served plain_only = serve(scan, width, {plain}, factory);
  ASSERT_EQ(plain_only.results.size(), 1u);
  EXPECT_FALSE(plain_only.results[0].orientation.has_value());
  EXPECT_EQ(made, 0) << "a plain request makes no detector";

  FrameRenderRequest a = request(1, 2, 500, 400, false);
  a.detect = true;
  FrameRenderRequest b = request(2, 2, 1500, 400, false);
  b.detect = true;
  FrameRenderRequest c = request(3, 2, 1000, 400, false);  // no detect
  const testing::Served converted = serve(scan, width, {a, b, c}, factory);
  ASSERT_EQ(converted.results.size(), 3u);
  EXPECT_EQ(made, 1) << "one detector for the processor's life";
  for (const FrameRenderResult& r : converted.results) {
    // Frame 3 asked for no guess and must have none, although the detector existed by then for the
    // other two.
    EXPECT_EQ(r.orientation.has_value(), r.frame != 3) << r.frame;
  }
  // The guess is the model's on the unturned picture.
  auto detector = factory();
  ASSERT_TRUE(detector.ok());
  const FrameRenderResult* first = testing::result_for(converted, 1, false);
  ASSERT_NE(first, nullptr);
  // The same columns in another orientation. A guess made on the turned picture could come out
  // differently, so equal guesses are expected from the unturned one.
  FrameRenderRequest turned = a;
  turned.orientation = 3;
  const testing::Served again = serve(scan, width, {turned}, factory);
  ASSERT_EQ(again.results.size(), 1u);
  EXPECT_EQ(again.results[0].orientation, first->orientation) << "the turn comes after the guess";
}

TEST_F(FrameProcessorTest, DetectorFailureIsLoggedOnceAndNotRetried) {
  int tried = 0;
  // Fails each time it is called and counts the calls, so trying again for the second frame would
  // show as 2.
  DetectorFactory failing = [&tried]() -> Result<defects::OrientationDetector> {
    ++tried;
    return fail("ORT init: no library here");
  };
  FrameRenderRequest a = request(1, 2, 500, 400, false);
  a.detect = true;
  FrameRenderRequest b = request(2, 2, 1500, 400, false);
  b.detect = true;
  ostrel::testing::LogCapture log;
  const testing::Served first = serve(scan, width, {a, b}, failing);
  // A missing detector costs the guess alone: both pictures are still delivered.
  ASSERT_EQ(first.results.size(), 2u);
  for (const FrameRenderResult& r : first.results) EXPECT_FALSE(r.orientation.has_value());
  EXPECT_EQ(tried, 1);
  // A second processor tries once more, but the process has said it already.
  const testing::Served second = serve(scan, width, {a}, failing);
  EXPECT_EQ(second.results.size(), 1u);
  EXPECT_EQ(tried, 2);
  // Two processors failed to make a detector, yet one line is expected: the message is kept to
  // once across processors, not once for each.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[frame_processor] orientation detector init failed: ORT init: no library here"});
}

TEST_F(FrameProcessorTest, EndsWhenTheResultReceiverIsGone) {
  auto [tx, rx] = chan::unbounded<FrameRenderRequest>();
  auto [result_tx, result_rx] = chan::unbounded<FrameRenderResult>();
  // Closed before the run, so the very first result cannot be delivered.
  result_rx.close();
  tx.send(request(1, 2, 500, 400, true));
  tx.send(request(2, 2, 900, 400, true));
  int repaints = 0;
  // The sender stays open: only the missing receiver can end the loop.
  run_frame_processor({scan, width, [&] { ++repaints; }, std::move(rx), std::move(result_tx), {}});
  EXPECT_EQ(repaints, 0) << "the batch was dropped at the first undeliverable result";
}

// The processor's thread runs at nice 10: a frame it rendered itself on a
// busy machine would go at a tenth of the pace, and hold up every result
// behind it. Its batches are served by the pool's workers alone, which the
// detector, made where the first guess is finished, shows.
TEST_F(FrameProcessorTest, BatchesAreServedByThePoolsWorkersNotTheProcessorsThread) {
  ostrel::testing::warm_shared_pool_on_this_thread();
  std::mutex mutex;
  std::condition_variable changed;
  int repaints = 0;
  // Written by the factory under the mutex and read below without it. That works because the guess
  // is finished before its repaint, and the repaint takes the same mutex before the wait can end.
  std::string made_on;
  DetectorFactory factory = [&]() -> Result<defects::OrientationDetector> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    made_on = name;
    return defects::new_orientation_detector_from(ostrel::testing::tiny_orientation_model());
  };
  // `started` is declared after the mutex, the condition and the counter its callback uses, so it
  // is destroyed before them and the callback cannot outlive what it refers to.
  auto started = FrameProcessor::start(
      scan, width,
      [&] {
        std::lock_guard lock(mutex);
        ++repaints;
        changed.notify_all();
      },
      factory);
  ASSERT_TRUE(started.ok()) << started.error().message;
  FrameRenderRequest guessed = request(1, 3, 500, 400, false);
  guessed.detect = true;
  ASSERT_TRUE(started.value()->request(guessed));
  {
    std::unique_lock lock(mutex);
    // The limit only keeps a broken build from hanging. The predicate also covers a repaint that
    // came before the wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return repaints == 1; }));
  }
  EXPECT_FALSE(made_on.empty());
  // Compared in the form the kernel keeps, since Linux holds at most 15 characters of a thread's
  // name; a longer name would differ from it by its length alone.
  EXPECT_NE(made_on, kernel_thread_name(thread_name)) << "a frame was finished on the processor's own thread";
}

TEST_F(FrameProcessorTest, ThreadEndsWhenTheRollDropsItsSender) {
  ostrel::testing::warm_shared_pool_on_this_thread();
  // Counted before the start, because the checks below look at the difference and not at an
  // absolute number.
  const int before = ostrel::testing::count_threads_named(thread_name);
  std::mutex mutex;
  std::condition_variable repainted;
  int repaints = 0;
  auto started = FrameProcessor::start(scan, width, [&] {
    std::lock_guard lock(mutex);
    ++repaints;
    repainted.notify_all();
  });
  ASSERT_TRUE(started.ok()) << started.error().message;
  // Moved out of the result so that the processor can be ended by `reset` in the middle of the
  // test.
  std::unique_ptr<FrameProcessor> processor = std::move(started).value();
  EXPECT_EQ(running_frame_processors(), 1u);
  ASSERT_TRUE(processor->request(request(1, 3, 500, 400, true)));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(repainted.wait_for(lock, std::chrono::seconds(60), [&] { return repaints == 1; }));
  }
  // It has served a batch, so it runs under its name by now.
  EXPECT_EQ(ostrel::testing::count_threads_named(thread_name), before + 1);
  // The result is sent before its repaint, so after the wait it can be taken at once.
  auto result = processor->take_result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->frame, 1u);
  processor.reset();  // the roll is closed
  EXPECT_EQ(running_frame_processors(), 0u);
  // The joined thread leaves the kernel's list right after it is joined.
  for (int i = 0; i < 1000 && ostrel::testing::count_threads_named(thread_name) != before; ++i) {
    // Polls every 10 ms, up to 1000 times, which makes about ten seconds at most before the final
    // check decides.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ostrel::testing::count_threads_named(thread_name), before);
}

}  // namespace
}  // namespace ostrel::frame_processor
