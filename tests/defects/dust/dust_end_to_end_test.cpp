// The driver with what surrounds it in the program: a scan written by the
// scan writer (the test roll), and the real detection worker with its tiny
// models on the stand-in OpenVINO.
#include "dust_fixture.h"

#include "pipeline/scan_file/scan_readers.h"
#include "records/binary_records.h"
#include "support/scoped_env.h"
#include "test_roll.h"

#include <gtest/gtest.h>

namespace ostrel::defects {
namespace {

using ostrel::testing::dust_test_folder;
using ostrel::testing::LogCapture;
using ostrel::testing::ScopedEnv;

// Runs the jobs through start_dust_detection and waits for the run.
DustWorkerState feed(const std::filesystem::path& folder, const pipeline::ScanFile& scan,
                     const std::vector<DustJob>& jobs) {
  auto [tx, rx] = chan::unbounded<DustJob>();
  auto run = start_dust_detection(folder, scan, std::move(rx));
  EXPECT_TRUE(run);
  if (!run) return DustWorkerState::idle;
  for (const auto& j : jobs) tx.send(j);
  tx = {};
  run->finish();
  return load_state(*run->state);
}

TEST(DustEndToEnd, TheFirstFrameOfAWrittenScanReachesTheWorkerAsRendered) {
  auto roll = ostrel::testing::make_test_roll(ostrel::testing::short_roll_options());
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  // The worker writes into the roll folder: a copy keeps the shared roll clean.
  const auto folder = dust_test_folder();
  std::filesystem::copy_file(roll->folder / "image.tiff", folder / "image.tiff");
  auto scan = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(scan.ok()) << scan.error().message;

  ostrel::testing::FakeWorker fake;
  ScopedEnv env("FAKE_LINT_DUMP", "1");
  legacy::PreviewParams params;
  const auto& frame = roll->frames[0];
  const auto job = dust_job_for_span(frame.x_start, frame.x_end, roll->width, params);
  ASSERT_TRUE(job);
  EXPECT_EQ(feed(folder, *scan, {*job}), DustWorkerState::finished);

  const auto got = ostrel::testing::received(folder);
  const uint32_t frames = (job->end - job->start + 511) / 512;
  ASSERT_EQ(got["frames"].size(), frames) << got.dump();
  EXPECT_EQ(got["height"], roll->height);
  const std::string dumped = ostrel::testing::file_text(folder / "frames.raw");
  ASSERT_EQ(dumped.size(), size_t{frames} * roll->height * 512 * 3);
  // Each frame's pixels as the scan's reader gives them, through the
  // reference render.
  for (uint32_t f = 0; f < frames; ++f) {
    auto pixels = pipeline::read_scan_rect_rgb16(*scan, 0, job->start + f * 512, 0, 512, roll->height);
    ASSERT_TRUE(pixels.ok());
    size_t mismatches = 0;
    for (size_t i = 0; i < size_t{512} * roll->height; ++i) {
      const auto v = legacy::legacy_render_pixel(params, (*pixels)[i * 3] / 65535.0f, (*pixels)[i * 3 + 1] / 65535.0f,
                                                 (*pixels)[i * 3 + 2] / 65535.0f, false);
      for (int c = 0; c < 3; ++c) {
        mismatches += static_cast<unsigned char>(dumped[(size_t{f} * 512 * roll->height + i) * 3 + c]) !=
                      ostrel::testing::expected_byte(v[c]);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "frame " << f;
  }
}

TEST(DustEndToEnd, TheRealWorkerTakesTwoOverlappingJobsAndMapsBoth) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto folder = dust_test_folder();
  const auto scan = ostrel::testing::make_synthetic_scan(folder, 1024, 4096);
  defects::set_lint_worker_program(OSTREL_TEST_MODELS_BINARY);
  ScopedEnv env;
  env.set("OSTREL_OPENVINO_DIR", OSTREL_FAKE_OPENVINO_DIR);
  env.set("TMPDIR", folder.string());
  for (const char* v : {"LINTER_OV_DEVICE", "FAKE_OV_VERSION", "FAKE_OV_DEVICES", "FAKE_OV_FAIL_COMPILE",
                        "FAKE_OV_OPTIMAL", "FAKE_OV_LOG"})
    env.set(v, std::nullopt);
  LogCapture log;
  const auto state = feed(folder, scan.file, {DustJob{0, 1100, {}}, DustJob{1024, 2100, {}}});
  defects::set_lint_worker_program({});
  EXPECT_EQ(state, DustWorkerState::finished) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  EXPECT_TRUE(log.matching("non-contiguous").empty());
  EXPECT_EQ(log.matching("[dust] job #2 [1024..2560) → 3 col(s)").size(), 1u);
  for (const char* name : {"heatmap_dust.raw", "heatmap_scratches.raw"}) {
    SCOPED_TRACE(name);
    // Both frames' columns are in the map: its window over each of them
    // reads, and holds cells the models marked.
    for (const auto& [x0, x1] : {std::pair<uint64_t, uint64_t>{0, 1100}, {1100, 2100}}) {
      const auto window = records::read_heatmap_window(folder / name, x0, x1, records::LARGEST_SCAN, "ostrel::dust");
      ASSERT_TRUE(window.has_value()) << x0;
      EXPECT_GE(window->header.scan_width, 2100u);
      EXPECT_TRUE(std::any_of(window->cells.begin(), window->cells.end(), [](uint8_t v) { return v != 0; })) << x0;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "heatmap.json"));
}

}  // namespace
}  // namespace ostrel::defects
