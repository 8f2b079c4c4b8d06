// What an export holds at once: the plan its memory budget allows, the
// budget's limits, and a frame held whole that passes from the heavy stage
// to the light one holding no more than the light stage is counted at.
#include "library/exporter_budget.h"

#include "legacy/frame_render.h"
#include "library/exporter_frame.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "shared_test_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ostrel::library {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

// What a plan holds at most: every frame in flight at its bands, and as
// many as may hold a whole frame besides.
uint64_t held(ExportPlan plan, uint64_t streamed, uint64_t whole) {
  return plan.at_once * streamed + plan.making * whole;
}

TEST(ExportBudget, PlansHoldTheirStagesWithinTheBudget) {
  struct Case {
    const char* what;
    uint64_t budget;
    size_t cores;
    ExportPlan want;
  };
  // Frames of 10 MiB in bands, 200 MiB held whole.
  constexpr uint64_t streamed = 10 * MiB, whole = 200 * MiB;
  for (const Case& c : std::vector<Case>{
           // A frame on every core and two held whole: well within.
           {"1 GiB, 16 cores", GiB, 16, {16, 2}},
           {"1 GiB, 4 cores", GiB, 4, {4, 2}},
           {"1 GiB, one core", GiB, 1, {1, 1}},
           // Every core, but room for one frame held whole.
           {"420 MiB", 420 * MiB, 16, {16, 1}},
           // One frame held whole and what the rest of the budget holds.
           {"250 MiB", 250 * MiB, 16, {5, 1}},
           // Less than a whole frame: one at a time, never none.
           {"100 MiB", 100 * MiB, 16, {1, 1}},
           {"no budget", 0, 16, {1, 1}},
           {"no cores said", GiB, 0, {1, 1}},
       }) {
    SCOPED_TRACE(c.what);
    const ExportPlan plan = plan_streamed_export(streamed, whole, c.budget, c.cores);
    EXPECT_EQ(plan.at_once, c.want.at_once);
    EXPECT_EQ(plan.making, c.want.making);
    if (plan.at_once > 1) EXPECT_LE(held(plan, streamed, whole), c.budget);
  }
}

// The plan of a full frame stays within 1 GiB however large the machine,
// and sees the sizes that make a frame: a JPEG frame at half size is a
// quarter of a full one.
TEST(ExportBudget, FrameBytesGrowWithTheFrameAndItsFormat) {
  struct Case {
    uint32_t width, height;
    ExportFormat format;
    uint64_t making_low, making_high, finishing_low, finishing_high;
  };
  constexpr uint64_t full = uint64_t{5760} * 3840;
  for (const Case& c : std::vector<Case>{
           // The 16-bit pixels and the 8-bit picture; the picture twice.
           {5760, 3840, ExportFormat::jpeg, 9 * full, 9 * full + MiB, 6 * full, 6 * full + MiB},
           {2880, 1920, ExportFormat::jpeg, 9 * full / 4, 9 * full / 4 + MiB, 6 * full / 4, 6 * full / 4 + MiB},
           // The 16-bit pixels and a byte of mask; the file four times.
           {5760, 3840, ExportFormat::tiff, 7 * full, 7 * full + MiB, 24 * full, 24 * full + MiB},
           {5760, 3840, ExportFormat::png, 7 * full, 7 * full + MiB, 24 * full, 24 * full + MiB},
           // A small frame is rendered in one band: a second whole copy.
           {640, 480, ExportFormat::tiff, 12 * 640 * 480, 12 * 640 * 480, 24 * 640 * 480, 24 * 640 * 480},
           // Beyond any scan: saturated, never wrapped round to a small count.
           {4000000000u, 4000000000u, ExportFormat::jpeg, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
       }) {
    SCOPED_TRACE(fmt::format("{}×{} {}", c.width, c.height, export_extension(c.format)));
    const ExportFrameBytes bytes = export_frame_bytes(c.width, c.height, c.format);
    EXPECT_GE(bytes.making, c.making_low);
    EXPECT_LE(bytes.making, c.making_high);
    EXPECT_GE(bytes.finishing, c.finishing_low);
    EXPECT_LE(bytes.finishing, c.finishing_high);
  }
}

TEST(ExportBudget, BudgetIsTheLeastOfItsLimits) {
  struct Case {
    uint64_t physical;
    std::optional<uint64_t> available;
    uint64_t want;
  };
  for (const Case& c : std::vector<Case>{
           {64 * GiB, 40 * GiB, GiB},         // at most 1 GiB
           {64 * GiB, std::nullopt, GiB},     // the available memory unknown
           {2 * GiB, 1500 * MiB, GiB / 2},    // a quarter of the memory
           {16 * GiB, 300 * MiB, 150 * MiB},  // half of what is free now
           {16 * GiB, 0, 0},
       }) {
    SCOPED_TRACE(fmt::format("{} MiB, {} MiB free", c.physical / MiB, c.available ? *c.available / MiB : 0));
    EXPECT_EQ(export_budget_bytes(c.physical, c.available), c.want);
  }
}

// Two frames tall enough to render in more than one band.
const ostrel::testing::TestRoll& tall_frames() {
  ostrel::testing::TestRollOptions options;
  options.name = "export-bands";
  options.height = 1536;
  options.frame_count = 2;
  options.frame_width = 1536;
  options.gap = 64;
  options.leader = 64;
  return ostrel::testing::shared_test_roll(options);
}

ExportJob tall_job(ExportFormat format, const legacy::PreviewParams& params) {
  const auto& roll = tall_frames();
  ExportJob job;
  auto scan = pipeline::open_scan_file(roll.folder / "image.tiff");
  EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error().message);
  if (scan.ok()) job.scan_file = scan.value();
  for (const auto& f : roll.frames) {
    job.frames.push_back({.center_x = (f.x_start + f.x_end) / 2.0f, .x_start = f.x_start, .x_end = f.x_end});
    job.params.push_back(params);
  }
  job.frame_width = 1536;
  job.roll_width = roll.width;
  job.format = format;
  return job;
}

legacy::PreviewParams grey_params() {
  legacy::PreviewParams p;
  p.process = 1;
  return p;
}

legacy::PreviewParams gamma_params() {
  legacy::PreviewParams p;
  p.master_gamma = 1.6f;
  p.correction = {0.2f, -0.1f, 0.05f};
  return p;
}

// A frame rendered band by band into its read pixels is the frame rendered
// whole, for a colour and a grey one (whose bands land on earlier rows), and
// leaves the heavy stage holding no more than the light stage is counted at:
// a JPEG frame its 8-bit picture alone.
TEST(ExportBudget, TheHeavyStageGivesTheWholeRenderAndHoldsNoMoreThanCounted) {
  ASSERT_GT(tall_frames().height, export_band_rows(1536, tall_frames().height)) << "the frame fits one band";
  struct Case {
    const char* what;
    ExportFormat format;
    legacy::PreviewParams params;
  };
  for (const Case& c : std::vector<Case>{{"colour TIFF", ExportFormat::tiff, {}},
                                         {"grey PNG", ExportFormat::png, grey_params()},
                                         {"colour JPEG", ExportFormat::jpeg, gamma_params()},
                                         {"grey JPEG", ExportFormat::jpeg, grey_params()}}) {
    SCOPED_TRACE(c.what);
    const ExportJob job = tall_job(c.format, c.params);
    auto made = make_export_frame(job, 1);
    ASSERT_TRUE(made.ok()) << made.error().message;
    const cv::Mat& picture = made.value().picture;

    auto read = pipeline::read_frame_columns_rgb16(job.scan_file, job.roll_width, 0, job.frames[1].center_x, 1536);
    ASSERT_TRUE(read.ok());
    const bool grey = legacy::renders_in_grey(c.params);
    auto whole =
        legacy::render_frame_image(read.value().pixels, read.value().width, read.value().height, c.params, grey);
    ASSERT_TRUE(whole.ok());
    cv::Mat want = whole.value();
    if (c.format == ExportFormat::jpeg) cv::convertScaleAbs(whole.value(), want, 1.0 / 256.0);

    ASSERT_EQ(picture.size(), want.size());
    ASSERT_EQ(picture.type(), want.type());
    ASSERT_TRUE(picture.isContinuous());
    EXPECT_EQ(std::memcmp(picture.data, want.data, want.total() * want.elemSize()), 0) << "the bands differ";

    const auto& storage = made.value().storage;
    const uint64_t holds =
        picture.total() * picture.elemSize() + (storage ? storage->pixels.capacity() * sizeof(uint16_t) : 0);
    const ExportFrameBytes counted = export_frame_bytes(read.value().width, read.value().height, c.format);
    EXPECT_LE(holds, counted.finishing / 2) << "the frame holds more than its picture";
  }
}

}  // namespace
}  // namespace ostrel::library
