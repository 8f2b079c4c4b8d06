#include "library/exporter.h"

#include "base/file_io.h"
#include "base/launch.h"
#include "library/contact_sheet.h"
#include "library/exporter_frame.h"
#include "library/exporter_image.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "shared_test_roll.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/output_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Ten frames of 768 × 512 with film base around them.
const ostrel::testing::TestRoll& ten_frames() {
  ostrel::testing::TestRollOptions options;
  options.name = "exporter-ten";
  options.height = 512;
  options.frame_count = 10;
  options.frame_width = 768;
  options.gap = 64;
  options.leader = 64;
  return ostrel::testing::shared_test_roll(options);
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().native());
  return names;
}

// A job for the first `count` frames of the roll, named by number.
ExportJob roll_job(const fs::path& folder, size_t count, ExportFormat format = ExportFormat::png) {
  const auto& roll = ten_frames();
  ExportJob job;
  auto scan = pipeline::open_scan_file(roll.folder / "image.tiff");
  EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error().message);
  if (scan.ok()) job.scan_file = scan.value();
  for (size_t k = 0; k < count && k < roll.frames.size(); ++k) {
    const auto& f = roll.frames[k];
    job.frames.push_back({.center_x = (f.x_start + f.x_end) / 2.0f, .x_start = f.x_start, .x_end = f.x_end});
    job.params.emplace_back();
    job.numbers.push_back(k + 1);
  }
  job.frame_width = 768;
  job.roll_width = roll.width;
  job.folder = folder;
  job.format = format;
  job.film_caption = "Test Film 100";
  return job;
}

struct Finished {
  std::vector<ExportEvent> events;
  ExportOutcome outcome;
  bool running = true;
  bool outcome_closed = false;
};

Finished run(ExportJob job) {
  auto [progress_tx, progress_rx] = chan::unbounded<ExportEvent>();
  auto [outcome_tx, outcome_rx] = chan::unbounded<ExportOutcome>();
  job.progress = std::move(progress_tx);
  job.outcome = std::move(outcome_tx);
  auto running = std::make_shared<std::atomic<bool>>(true);
  job.running = running;
  run_export_job(std::move(job));
  Finished done;
  while (auto e = progress_rx.recv()) done.events.push_back(std::move(*e));
  auto outcome = outcome_rx.recv();
  EXPECT_TRUE(outcome.has_value()) << "no outcome";
  if (outcome) done.outcome = std::move(*outcome);
  done.outcome_closed = !outcome_rx.recv().has_value();
  done.running = running->load();
  return done;
}

TEST(Exporter, NoFramesGiveACountOfZero) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "none");
  const Finished done = run(roll_job(dir, 0));
  EXPECT_EQ(done.outcome.count, 0u);
  EXPECT_TRUE(done.events.empty());
  EXPECT_TRUE(files_in(dir).empty());
  EXPECT_FALSE(done.running);
  EXPECT_TRUE(done.outcome_closed);
}

TEST(Exporter, RunsOnAThreadOfItsOwn) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "thread");
  ExportJob job = roll_job(dir, 2);
  auto [progress_tx, progress_rx] = chan::unbounded<ExportEvent>();
  auto [outcome_tx, outcome_rx] = chan::unbounded<ExportOutcome>();
  job.progress = std::move(progress_tx);
  job.outcome = std::move(outcome_tx);
  auto running = std::make_shared<std::atomic<bool>>(true);
  job.running = running;
  auto thread = start_export_thread(std::move(job));
  ASSERT_TRUE(thread.ok());
  size_t events = 0;
  while (progress_rx.recv()) ++events;  // ends when the thread closes the channel
  thread.value().join();
  const auto outcome = outcome_rx.recv();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->count, 2u);
  EXPECT_EQ(events, 2u);
  EXPECT_FALSE(outcome_rx.recv().has_value());
  EXPECT_FALSE(running->load());
}

TEST(Exporter, CancelAfterTheThirdOfTenKeepsThree) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "cancel");
  ExportJob job = roll_job(dir, 10);
  job.frames_at_once = 1;  // no frame is in flight beside the one written
  auto cancel = job.cancel;
  int repaints = 0;
  job.repaint = [&] {
    if (++repaints == 3) cancel->store(true);
  };
  const Finished done = run(std::move(job));
  EXPECT_EQ(done.outcome.count, 3u);
  ASSERT_EQ(done.events.size(), 3u);
  EXPECT_EQ(done.events[2].name, "3.png");
  EXPECT_EQ(done.events[2].done, 3u);
  EXPECT_EQ(done.events[2].total, 10u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"1.png", "2.png", "3.png"}));
  EXPECT_FALSE(done.running);
}

// With frames made side by side, a cancel lets those already started
// finish and be written, in order, and starts no more: the files are the
// first few frames', each reported once.
TEST(Exporter, CancelSideBySideFinishesTheFramesInFlightAndStartsNoMore) {
  constexpr size_t at_once = 4;
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "cancel-side-by-side");
  ExportJob job = roll_job(dir, 10);
  job.frames_at_once = at_once;
  auto cancel = job.cancel;
  int repaints = 0;
  job.repaint = [&] {
    if (++repaints == 3) cancel->store(true);
  };
  const Finished done = run(std::move(job));
  ASSERT_TRUE(done.outcome.count.has_value()) << done.outcome.error;
  const uint64_t count = *done.outcome.count;
  EXPECT_GE(count, 3u);
  EXPECT_LE(count, 3u + at_once) << "frames were started after the cancel";
  ASSERT_EQ(done.events.size(), count);
  std::set<std::string> first;
  for (uint64_t k = 0; k < count; ++k) {
    EXPECT_EQ(done.events[k].name, fmt::format("{}.png", k + 1));
    EXPECT_EQ(done.events[k].done, k + 1);
    first.insert(fmt::format("{}.png", k + 1));
  }
  EXPECT_EQ(files_in(dir), first);
}

// Frames really are made at once: three frames' masks are asked for
// together, each waiting for the other two, which an export of one frame
// after another would never reach.
TEST(Exporter, FramesAreMadeSideBySide) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "side-by-side");
  ExportJob job = roll_job(dir, 6);
  job.frames_at_once = 3;
  std::mutex mutex;
  std::condition_variable arrived;
  size_t inside = 0;
  bool released = false;
  job.defect_mask_maker = [&](size_t) -> std::optional<FrameDefectMasks> {
    std::unique_lock lock(mutex);
    ++inside;
    arrived.notify_all();
    arrived.wait(lock, [&] { return inside >= 3 || released; });
    return std::nullopt;
  };
  Finished done;
  const bool returned = ostrel::testing::returns_without_hanging([&] { done = run(std::move(job)); },
                                                                 [&] {
                                                                   std::lock_guard lock(mutex);
                                                                   released = true;
                                                                   arrived.notify_all();
                                                                 });
  EXPECT_TRUE(returned) << "the three frames were never made at once";
  EXPECT_EQ(done.outcome.count, 6u);
  EXPECT_EQ(files_in(dir).size(), 6u);
}

// However many frames are in flight, no more than the plan's `making` are
// in the heavy stage (where the masks are asked for) at once, and that
// many do get there together.
TEST(Exporter, NoMoreFramesAreRenderedAtOnceThanThePlanLets) {
  for (const ExportPlan plan : {ExportPlan{4, 1}, ExportPlan{4, 2}}) {
    SCOPED_TRACE(plan.making);
    const fs::path dir = ostrel::testing::fresh_output_dir("exporter", fmt::format("making-{}", plan.making));
    ExportJob job = roll_job(dir, 6);
    std::mutex mutex;
    std::condition_variable arrived;
    const size_t frames = job.frames.size();
    size_t inside = 0, most = 0, entered = 0;
    bool released = false;
    job.defect_mask_maker = [&](size_t) -> std::optional<FrameDefectMasks> {
      std::unique_lock lock(mutex);
      most = std::max(most, ++inside);
      ++entered;
      arrived.notify_all();
      // Waits for the rest of the heavy stage's frames, or for the last
      // frame when fewer are left than the plan lets make at once: the one
      // that came first may have left by then, however slow the machine.
      arrived.wait(lock, [&] { return inside >= plan.making || entered == frames || released; });
      // A frame beyond the plan's would arrive meanwhile, as the others have
      // only a small frame to render; this wait only gives it the chance, so
      // a slow machine can hide that fault here but never fail the test.
      arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return inside > plan.making; });
      --inside;
      return std::nullopt;
    };
    ExportOutcome outcome;
    const bool returned =
        ostrel::testing::returns_without_hanging([&] { outcome = export_frames_side_by_side(job, plan); },
                                                 [&] {
                                                   std::lock_guard lock(mutex);
                                                   released = true;
                                                   arrived.notify_all();
                                                 });
    EXPECT_TRUE(returned) << "fewer frames than the plan's were rendered at once";
    EXPECT_EQ(outcome.count, 6u) << outcome.error;
    EXPECT_EQ(most, plan.making);
  }
}

namespace {

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Eight frames of the roll into a fresh folder `name`: names that clash,
// turns by a quarter, a half and three quarters, mirrors, heal spots, a
// defect mask, a grey frame and a frame beyond the roll among them.
ExportJob mixed_job(const std::string& name, ExportFormat format) {
  FrameDefectMasks dust{768, 512, std::vector<uint8_t>(768 * 512, 0)};
  for (int y = 200; y < 230; ++y)
    for (int x = 300; x < 340; ++x) dust.cells[static_cast<size_t>(y * 768 + x)] = 255;
  ExportJob job = roll_job(ostrel::testing::fresh_output_dir("exporter", name), 7, format);
  job.frames.insert(job.frames.begin() + 2, pipeline::FrameSpan{.center_x = ten_frames().width + 5000.0f});
  job.params.emplace_back();
  job.params[3].process = 1;  // one frame in grey
  job.params[4].correction = {0.3f, -0.2f, 0.1f};
  job.numbers = {1, 2, 30, 3, 4, 5, 6, 7};
  job.names = {"a", "a", "", "", "b", "a", "", ""};
  job.orientations = {0, 1, 0, 2, 3, 5, 10, 15};
  job.heal_spots = {
      {}, {Spot{.x = 1200.0f, .y = 100.0f, .r = 9.0f}}, {}, {}, {Spot{.x = 4000.0f, .y = 300.0f, .r = 20.0f}}};
  job.defect_masks = {std::nullopt, std::nullopt, std::nullopt, dust, std::nullopt, dust};
  job.exif_make = "Velket";
  job.capture_date = "2026:05:04 10:00:00";
  return job;
}

// Every file of `reference_dir` is in `dir` with the same bytes, and no
// other.
void expect_same_files(const fs::path& dir, const fs::path& reference_dir) {
  ASSERT_EQ(files_in(dir), files_in(reference_dir));
  for (const std::string& name : files_in(reference_dir)) {
    const std::string want = file_bytes(reference_dir / name);
    EXPECT_FALSE(want.empty()) << name;
    EXPECT_TRUE(file_bytes(dir / name) == want) << name << " differs";
  }
}

}  // namespace

// The export made side by side writes the very bytes of the export made
// frame by frame, under the same names, reported in the same order: for
// every format, with names that clash, turns, heal spots, a defect mask and
// a frame beyond the roll among them.
TEST(Exporter, SideBySideWritesTheBytesOfTheExportInTurn) {
  for (const ExportFormat format : {ExportFormat::jpeg, ExportFormat::tiff, ExportFormat::png}) {
    SCOPED_TRACE(export_extension(format));
    ExportJob reference = mixed_job("in-turn", format);
    const fs::path reference_dir = reference.folder;
    ExportJob side_by_side = mixed_job("side-by-side-bytes", format);
    const fs::path side_by_side_dir = side_by_side.folder;
    side_by_side.frames_at_once = 4;

    auto [reference_tx, reference_rx] = chan::unbounded<ExportEvent>();
    reference.progress = std::move(reference_tx);
    const ExportOutcome expected = export_frames_in_turn(reference);
    reference = ExportJob{};  // closes its progress channel
    std::vector<std::string> expected_names;
    while (auto e = reference_rx.recv()) expected_names.push_back(e->name + " " + std::to_string(e->done));

    const Finished done = run(std::move(side_by_side));
    std::vector<std::string> names;
    for (const auto& e : done.events) names.push_back(e.name + " " + std::to_string(e.done));

    ASSERT_EQ(expected.count, 7u) << expected.error;
    EXPECT_EQ(done.outcome.count, expected.count) << done.outcome.error;
    EXPECT_EQ(names, expected_names);
    expect_same_files(side_by_side_dir, reference_dir);
  }
}

// The export's files are those of the whole frame handed to the image
// encoder on one core, byte for byte, in every format: turned, mirrored,
// healed and grey frames among them, made side by side as the plan lets.
TEST(Exporter, TheFilesAreThoseOfTheWholeFrameEncoder) {
  for (const ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(export_extension(format));
    const ExportJob reference = mixed_job("whole-frame", format);
    const ExportOutcome expected = export_frames_in_turn(reference, encode_export_buffer_whole);
    ExportJob job = mixed_job("as-planned", format);
    job.band_rows = 37;
    const fs::path dir = job.folder;
    const Finished done = run(std::move(job));
    ASSERT_EQ(expected.count, 7u) << expected.error;
    EXPECT_EQ(done.outcome.count, expected.count) << done.outcome.error;
    expect_same_files(dir, reference.folder);
  }
}

// Each frame written band by band into its file as it is read, rendered,
// turned and encoded holds the bytes of its whole picture handed to the
// image encoder and stamped: in every format, colour and grey, in all
// eight orientations, healed by spots and by a defect mask, and cut short
// by the roll's end, with bands that divide neither side of the frame.
TEST(Exporter, FramesWrittenBandByBandHoldTheWholeFramesBytes) {
  FrameDefectMasks dust{768, 512, std::vector<uint8_t>(768 * 512, 0)};
  for (int y = 200; y < 230; ++y)
    for (int x = 300; x < 340; ++x) dust.cells[static_cast<size_t>(y * 768 + x)] = 255;
  for (const ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(export_extension(format));
    const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "bands");
    ExportJob job = roll_job(dir, 10, format);
    job.band_rows = 37;
    job.orientations = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
    job.params[1].process = 1;  // grey, turned by a quarter
    job.params[6].process = 1;  // grey, mirrored
    job.params[4].correction = {0.3f, -0.2f, 0.1f};
    job.heal_spots = {{}, {}, {}, {}, {}, {}, {}, {Spot{.x = 6100.0f, .y = 100.0f, .r = 9.0f}}};
    job.defect_masks = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, dust};
    job.frames.push_back(pipeline::FrameSpan{.center_x = ten_frames().width - 200.0f});  // cut short
    job.params.emplace_back();
    job.orientations.push_back(14);
    job.numbers.push_back(11);
    // The maker's mask of frame 2 marks nothing, and heals nothing.
    job.defect_mask_maker = [](size_t k) -> std::optional<FrameDefectMasks> {
      if (k != 2) return std::nullopt;
      return FrameDefectMasks{768, 512, std::vector<uint8_t>(768 * 512, 0)};
    };
    const std::set<size_t> held_whole = {1, 3, 5, 7, 8};  // turned by a quarter, healed
    for (size_t k = 0; k < job.frames.size(); ++k) {
      SCOPED_TRACE(k);
      auto whole = export_frame_file(job, k, encode_export_buffer_whole);
      ASSERT_TRUE(whole.ok()) << whole.error().message;
      ASSERT_FALSE(whole.value().bytes.empty());
      bool banded = false;
      auto streamed = stream_export_frame(job, k, [&] { banded = true; });
      EXPECT_EQ(banded, !held_whole.contains(k));
      ASSERT_TRUE(streamed.ok()) << streamed.error().message;
      ASSERT_TRUE(streamed.value().has_value()) << "the frame was not written band by band";
      ASSERT_FALSE(streamed.value()->encode_failure) << streamed.value()->encode_failure->message;
      ASSERT_TRUE(streamed.value()->prepared);
      const fs::path path = dir / fmt::format("{}.{}", k + 1, export_extension(format));
      ASSERT_TRUE(streamed.value()->prepared->commit(path).ok());
      EXPECT_TRUE(file_bytes(path) == whole.value().bytes) << "the file differs from the whole frame's";
    }
  }
}

// The frames made at once: the job's own number, else as many as the
// budget holds, never none and never more than the cores.
TEST(Exporter, FramesAtOnceStayWithinTheBudgetAndTheCores) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "at-once");
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    size_t asked;
    float frame_width;
    size_t low, high;
  };
  for (const Case& c : std::vector<Case>{{5, 768, 5, 5},
                                         {0, 768, 1, cores},
                                         {0, 4.0e9f, 1, 1},
                                         {0, 1e30f, 1, 1},
                                         {0, NAN, 1, 1},
                                         {0, -5, 1, cores}}) {
    ExportJob job = roll_job(dir, 1);
    job.frames_at_once = c.asked;
    job.frame_width = c.frame_width;
    const size_t at_once = export_frames_at_once(job);
    EXPECT_GE(at_once, c.low) << c.asked << " " << c.frame_width;
    EXPECT_LE(at_once, c.high) << c.asked << " " << c.frame_width;
  }
}

// A full-resolution 35 mm frame (5,760 by 3,720 pixels, here as the same
// pixel count on the test roll's height) goes band by band and holds a few
// megabytes of bands, not its 130 MB picture: within a budget of 1 GiB a
// frame is in flight on each of 16 cores in every format, two of them at
// most holding a whole frame (a heal or a quarter turn), and everything
// the plan lets be held at once stays within the budget.
TEST(Exporter, FullResolutionFramesGoBandByBandOnEveryCore) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "at-once-full");
  constexpr uint64_t budget = uint64_t{1} << 30;
  for (const ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(export_extension(format));
    ExportJob job = roll_job(dir, 1, format);
    const uint32_t band = export_stream_band_rows(job, 5760, 1);
    const uint64_t streamed = export_streamed_frame_bytes(5760, band, format);
    EXPECT_LT(uint64_t{band} * 4, 3720u) << "a band is not a small part of the frame";
    EXPECT_LE(streamed, uint64_t{40} << 20);
    const uint64_t whole = export_frame_bytes(5760, 3720, format).making;
    EXPECT_GE(whole, uint64_t{5760} * 3720 * 6) << "a whole frame counts less than its pixels";
    const ExportPlan plan = plan_streamed_export(streamed, whole, budget, 16);
    EXPECT_EQ(plan.at_once, 16u);
    EXPECT_EQ(plan.making, 2u);
    EXPECT_LE(plan.at_once * streamed + plan.making * whole, budget);
    // A budget of a whole frame and little more: one frame held whole, as
    // many beside it as the rest holds.
    const ExportPlan tight = plan_streamed_export(streamed, whole, whole + 3 * streamed, 16);
    EXPECT_EQ(tight.at_once, 3u);
    EXPECT_EQ(tight.making, 1u);
  }
}

TEST(Exporter, NamesAreNumbersPlainAndUnique) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "names");
  ASSERT_TRUE(write_export_image(cv::Mat(2, 2, CV_16UC3, cv::Scalar::all(1)), dir / "a.png", ExportFormat::png).ok());
  ExportJob job = roll_job(dir, 6);
  job.numbers = {7, 2, 3, 4, 5, 6};
  job.names = {"", "a", "a", "a", "x/../y", ".."};
  const Finished done = run(std::move(job));
  EXPECT_EQ(done.outcome.count, 6u);
  std::vector<std::string> names;
  for (const auto& e : done.events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"7.png", "a.png", "a-2.png", "a-3.png", "x_.._y.png", "6.png"}));
  EXPECT_EQ(files_in(dir), std::set<std::string>(names.begin(), names.end()));
  // The file an earlier export left under "a.png" was replaced by frame 2.
  EXPECT_EQ(cv::imread((dir / "a.png").native(), cv::IMREAD_UNCHANGED).size(), cv::Size(768, 512));
}

TEST(Exporter, BlackAndWhiteNegativesExportInOneChannel) {
  struct Case {
    ExportFormat format;
    uint8_t process;
    int type;
  };
  const std::vector<Case> cases = {
      {ExportFormat::tiff, 1, CV_16UC1}, {ExportFormat::png, 1, CV_16UC1},  {ExportFormat::jpeg, 1, CV_8UC1},
      {ExportFormat::png, 3, CV_16UC1},  {ExportFormat::tiff, 0, CV_16UC3}, {ExportFormat::jpeg, 0, CV_8UC3},
  };
  for (const Case& c : cases) {
    const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "grey");
    ExportJob job = roll_job(dir, 1, c.format);
    job.params[0].process = c.process;
    ASSERT_EQ(run(std::move(job)).outcome.count, 1u);
    const fs::path file = dir / fmt::format("1.{}", export_extension(c.format));
    const cv::Mat image = cv::imread(file.native(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.type(), c.type) << file << " process " << int(c.process);
    EXPECT_EQ(image.size(), cv::Size(768, 512));
  }
}

TEST(Exporter, ResolutionPicksTheLevel) {
  for (auto [resolution, size] :
       std::vector<std::pair<ExportResolution, cv::Size>>{{ExportResolution::full, {768, 512}},
                                                          {ExportResolution::half, {384, 256}},
                                                          {ExportResolution::quarter, {192, 128}}}) {
    const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "resolution");
    ExportJob job = roll_job(dir, 1);
    job.resolution = resolution;
    job.orientations = {1};  // a quarter turn: the file stands upright
    ASSERT_EQ(run(std::move(job)).outcome.count, 1u);
    EXPECT_EQ(cv::imread((dir / "1.png").native(), cv::IMREAD_UNCHANGED).size(), cv::Size(size.height, size.width))
        << export_resolution_name(resolution);
  }
}

cv::Mat export_one(const std::string& name, const std::function<void(ExportJob&)>& change) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", name);
  ExportJob job = roll_job(dir, 1);
  job.resolution = ExportResolution::half;
  change(job);
  EXPECT_EQ(run(std::move(job)).outcome.count, 1u);
  return cv::imread((dir / "1.png").native(), cv::IMREAD_UNCHANGED);
}

TEST(Exporter, AHealSpotLandsWhereTheFrameWasRead) {
  const auto& frame = ten_frames().frames[0];
  const float centre = (frame.x_start + frame.x_end) / 2.0f;
  const uint32_t x0 = frame_first_column(centre, 768.0f, 2.0f);
  // Level-0 column x0 · 2 + 250 is column 125 of the half-size frame image.
  const Spot spot{.x = static_cast<float>(x0 * 2 + 250), .y = 300.0f, .r = 12.0f};
  const cv::Mat plain = export_one("spot-plain", [](ExportJob&) {});
  const cv::Mat healed = export_one("spot-healed", [&](ExportJob& job) { job.heal_spots = {{spot}}; });
  ASSERT_EQ(plain.size(), healed.size());
  int changed = 0;
  for (int y = 0; y < plain.rows; ++y) {
    for (int x = 0; x < plain.cols; ++x) {
      if (plain.at<cv::Vec3w>(y, x) == healed.at<cv::Vec3w>(y, x)) continue;
      ++changed;
      const float dx = x + 0.5f - 125.0f, dy = y + 0.5f - 150.0f;
      EXPECT_LE(dx * dx + dy * dy, 36.0f) << "changed outside the spot at " << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
}

// A scan stopped 400 columns into the fourth frame: that frame is
// exported of its own columns alone, as wide as they are, with none of the
// gap or the third frame before it that a whole frame length about its
// centre would take in; at full and at half resolution.
TEST(Exporter, AFrameTheScanEndCutIsExportedOfItsOwnColumns) {
  const auto& frame = ten_frames().frames[3];
  constexpr uint32_t kept = 400;
  for (const ExportResolution resolution : {ExportResolution::full, ExportResolution::half}) {
    const uint32_t scale = resolution == ExportResolution::full ? 1 : 2;
    const auto export_frame = [&](const std::string& name, bool cut) {
      const fs::path dir =
          ostrel::testing::fresh_output_dir("exporter", name + std::string(export_resolution_name(resolution)));
      ExportJob job = roll_job(dir, 4);
      job.frames.erase(job.frames.begin(), job.frames.begin() + 3);
      job.params.resize(1);
      job.numbers = {4};
      job.resolution = resolution;
      if (cut) {
        job.roll_width = frame.x_start + kept;
        job.frames[0] = {.center_x = static_cast<float>(frame.x_start) + kept / 2.0f,
                         .x_start = frame.x_start,
                         .x_end = frame.x_start + kept};
        job.frame_widths = {static_cast<float>(kept)};
      }
      EXPECT_EQ(run(std::move(job)).outcome.count, 1u);
      return cv::imread((dir / "4.png").native(), cv::IMREAD_UNCHANGED);
    };
    const cv::Mat whole = export_frame("whole-frame-", false);
    const cv::Mat cut = export_frame("cut-frame-", true);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.size(), cv::Size(static_cast<int>(kept / scale), static_cast<int>(512 / scale)))
        << export_resolution_name(resolution);
    if (cut.size() != cv::Size(static_cast<int>(kept / scale), whole.rows)) continue;
    // Its pixels are the first columns of the whole frame's.
    EXPECT_EQ(cv::norm(cut, whole.colRange(0, cut.cols), cv::NORM_INF), 0.0) << export_resolution_name(resolution);
  }
}

TEST(Exporter, DefectMaskHealsAndItsFailuresOnlyWarn) {
  // A dust mask over the frame's heat-map window at half the frame's size.
  FrameDefectMasks dust{384, 256, std::vector<uint8_t>(384 * 256, 0)};
  for (int y = 100; y < 104; ++y)
    for (int x = 200; x < 204; ++x) dust.cells[static_cast<size_t>(y * 384 + x)] = 255;
  const cv::Mat plain = export_one("dust-plain", [](ExportJob&) {});
  const cv::Mat healed = export_one("dust-healed", [&](ExportJob& job) { job.defect_masks = {dust}; });
  // The mask's cells are at the half-size frame's scale: (200..203, 100..103).
  const cv::Mat differs = cv::Mat(plain != healed).reshape(1, plain.rows);
  cv::Rect box = cv::boundingRect(differs);
  box.x /= 3;
  box.width = (box.width + 2) / 3;
  EXPECT_TRUE(cv::Rect(200, 100, 4, 4).contains(box.tl())) << box;
  EXPECT_TRUE(cv::Rect(200, 100, 4, 4).contains(box.br() - cv::Point(1, 1))) << box;

  ostrel::testing::LogCapture log;
  const cv::Mat unhealed = export_one("dust-broken", [&](ExportJob& job) {
    job.defect_masks = {FrameDefectMasks{10, 10, {1, 2, 3}}};
    job.heal_spots = {{Spot{.x = NAN, .y = 1, .r = 1}}};
  });
  EXPECT_EQ(cv::norm(unhealed, plain, cv::NORM_INF), 0.0);
  const auto warned = log.matching("[exporter] inpaint frame 1: inpaint: ");
  EXPECT_EQ(warned.size(), 1u);
  for (const auto& line : log.lines()) {
    if (line.message.rfind("[exporter]", 0) == 0) EXPECT_EQ(line.target, "ostrel::exporter");
  }
}

TEST(Exporter, AJpegIsInpaintedAtTheEightBitsItKeeps) {
  // 3 × 3 specks every 12 pixels, about 6 % of the frame: past the patch
  // fill's share, so the frame is inpainted.
  FrameDefectMasks dust{384, 256, std::vector<uint8_t>(384 * 256, 0)};
  for (int y = 4; y < 250; y += 12)
    for (int x = 4; x < 380; x += 12)
      for (int d = 0; d < 9; ++d) dust.cells[static_cast<size_t>((y + d / 3) * 384 + x + d % 3)] = 255;
  const cv::Mat plain = export_one("jpeg-inpaint-plain", [](ExportJob&) {});  // the frame as rendered
  ASSERT_EQ(plain.size(), cv::Size(384, 256));

  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "jpeg-inpaint");
  ExportJob job = roll_job(dir, 1, ExportFormat::jpeg);
  job.resolution = ExportResolution::half;
  job.defect_masks = {dust};
  ASSERT_EQ(run(std::move(job)).outcome.count, 1u);
  const cv::Mat written = cv::imread((dir / "1.jpg").native(), cv::IMREAD_UNCHANGED);

  // The same frame healed by hand and encoded as the exporter encodes a
  // JPEG decodes to the same pixels: healed at its eight bits, and not at
  // sixteen, which gives another file.
  const auto decoded = [&](defects::KeptBits kept) {
    cv::Mat healed = plain.clone();
    EXPECT_TRUE(heal_by_defect_mask(healed, dust, kept).ok());
    auto bytes = encode_export_image(healed, ExportFormat::jpeg);
    EXPECT_TRUE(bytes.ok());
    const std::string& b = bytes.ok() ? bytes.value() : std::string();
    return cv::imdecode(cv::Mat(1, static_cast<int>(b.size()), CV_8UC1, const_cast<char*>(b.data())),
                        cv::IMREAD_UNCHANGED);
  };
  const cv::Mat eight = decoded(defects::KeptBits::top_eight), sixteen = decoded(defects::KeptBits::all);
  ASSERT_EQ(written.size(), eight.size());
  ASSERT_EQ(written.type(), eight.type());
  EXPECT_EQ(cv::norm(written, eight, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(written, sixteen, cv::NORM_INF), 0.0);
}

// A frame without a mask of its own takes the one the job's maker makes
// for it, as the frame is written: the file is the same as with the mask
// handed over whole.
TEST(Exporter, AMaskMadeWhileExportingHealsLikeOneHandedOver) {
  FrameDefectMasks dust{384, 256, std::vector<uint8_t>(384 * 256, 0)};
  for (int y = 40; y < 46; ++y)
    for (int x = 90; x < 95; ++x) dust.cells[static_cast<size_t>(y * 384 + x)] = 255;
  const cv::Mat plain = export_one("maker-plain", [](ExportJob&) {});
  const cv::Mat given = export_one("maker-given", [&](ExportJob& job) { job.defect_masks = {dust}; });
  std::vector<size_t> asked;
  const cv::Mat made = export_one("maker-made", [&](ExportJob& job) {
    job.defect_mask_maker = [&](size_t k) -> std::optional<FrameDefectMasks> {
      asked.push_back(k);
      return dust;
    };
  });
  ASSERT_FALSE(made.empty());
  EXPECT_GT(cv::norm(given, plain, cv::NORM_INF), 0.0) << "the mask heals something";
  EXPECT_EQ(cv::norm(made, given, cv::NORM_INF), 0.0);
  EXPECT_EQ(asked, std::vector<size_t>{0});
}

TEST(Exporter, FramesBeyondTheRollAreSkippedWithAWarning) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "beyond");
  ExportJob job = roll_job(dir, 2);
  job.frames.insert(job.frames.begin() + 1, pipeline::FrameSpan{.center_x = ten_frames().width + 5000.0f});
  job.params.emplace_back();
  job.numbers = {1, 9, 2};
  ostrel::testing::LogCapture log;
  const Finished done = run(std::move(job));
  EXPECT_EQ(done.outcome.count, 2u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(log.matching("[exporter] frame 9 lies beyond the roll").size(), 1u);
}

TEST(Exporter, AWriteErrorEndsTheExportAndKeepsWhatWasWritten) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "write-error");
  fs::create_directories(dir / "blocked.png" / "inside");  // a folder where the file should go
  ExportJob job = roll_job(dir, 3);
  job.names = {"first", "blocked", "third"};
  const Finished done = run(std::move(job));
  EXPECT_FALSE(done.outcome.count.has_value());
  EXPECT_NE(done.outcome.error.find((dir / "blocked.png").native()), std::string::npos) << done.outcome.error;
  ASSERT_EQ(done.events.size(), 1u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"first.png", "blocked.png"}));
  EXPECT_FALSE(done.running);
}

// What a command prints on its standard output.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(Exporter, ExportedFilesCarryTheirExif) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "exif");
  ExportJob job = roll_job(dir, 1, ExportFormat::jpeg);
  job.iso = 0;
  ASSERT_EQ(run(std::move(job)).outcome.count, 1u);
  const std::string out =
      command_output("exiftool -S -n -Software -ImageDescription -Orientation -ISO '" + (dir / "1.jpg").native() + "'");
  EXPECT_EQ(out, "Software: Ostrel 2.1.0-0-gc2a1368\nImageDescription: Test Film 100\nOrientation: 1\n");
}

// One exported frame in each format (the TIFF file of 16 bits) and a JPEG
// contact sheet, as the export thread writes them.
// Each at a resolution of its own; the sheet prints its 128-row thumbnails
// (24 mm of film) at the film's size: 128 / 24 × 25.4 ≈ 135 dpi.
struct ExportedFile {
  const char* what;
  ExportFormat format;
  bool sheet;
  const char* file;
  ExportResolution resolution;
  int dpi;
};
constexpr ExportedFile exported_files[] = {
    {"jpeg", ExportFormat::jpeg, false, "1.jpg", ExportResolution::half, 2032},
    {"tiff", ExportFormat::tiff, false, "1.tiff", ExportResolution::full, 4064},
    {"png", ExportFormat::png, false, "1.png", ExportResolution::quarter, 1016},
    {"sheet", ExportFormat::jpeg, true, "contact-sheet.jpg", ExportResolution::full, 135},
};

// Whether a program of that name is on PATH; the checks by outside readers
// are skipped with a sentence where one is not installed.
bool on_path(const std::string& program) { return find_program_on_path(program).has_value(); }

fs::path export_one(const ExportedFile& f) {
  // A folder of the calling test's own: two tests export these files side by side.
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", test + "/valid-" + f.what);
  ExportJob job = roll_job(dir, f.sheet ? 3 : 1, f.format);
  job.contact_sheet = f.sheet;
  job.resolution = f.resolution;
  job.roll_name = "Harbour";
  job.iso = 100;
  const Finished done = run(std::move(job));
  EXPECT_TRUE(done.outcome.count.has_value()) << done.outcome.error;
  return dir / f.file;
}

// The EXIF validator finds nothing to warn of in any exported file.
TEST(Exporter, ExportedFilesPassTheExifValidator) {
  if (!on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed, so the files cannot be validated.";
  for (const ExportedFile& f : exported_files) {
    SCOPED_TRACE(f.what);
    const fs::path path = export_one(f);
    ASSERT_TRUE(fs::is_regular_file(path));
    const std::string out = command_output("exiftool -validate -warning -a -S '" + path.native() + "' 2>&1");
    EXPECT_EQ(out, "Validate: OK\n");
  }
}

// A colour-managed reader finds sRGB in every exported file: the embedded
// profile of a JPEG or TIFF file, the sRGB chunk of a PNG file.
TEST(Exporter, AColourManagedReaderFindsSrgb) {
  if (!on_path("identify")) GTEST_SKIP() << "ImageMagick's identify is not installed, so no reader can look.";
  for (const ExportedFile& f : exported_files) {
    SCOPED_TRACE(f.what);
    const fs::path path = export_one(f);
    const std::string out = command_output("identify -verbose '" + path.native() + "' 2>&1");
    if (f.format == ExportFormat::png) {
      EXPECT_NE(out.find("png:sRGB: intent=0"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("icc:description: sRGB IEC61966-2.1"), std::string::npos) << out;
      EXPECT_NE(out.find("Profile-icc:"), std::string::npos) << out;
    }
  }
}

// The colour profile a JPEG or TIFF file embeds, as the EXIF library reads
// it back; empty for none.
std::string embedded_icc_profile(const fs::path& file) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto image = Exiv2::ImageFactory::open(file.native());
  if (image.get() == nullptr) return {};
  image->readMetadata();
  if (!image->iccProfileDefined()) return {};
  const Exiv2::DataBuf* profile = image->iccProfile();
  return std::string(reinterpret_cast<const char*>(profile->pData_), static_cast<size_t>(profile->size_));
#pragma GCC diagnostic pop
}

// The chunk types of a PNG file, in order.
std::vector<std::string> png_chunk_types(const std::string& png) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(png[at + k])); };
    const uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    types.push_back(png.substr(at + 4, 4));
    at += size_t{length} + 12;
  }
  return types;
}

// A grey file (one sample a pixel) embeds a grey profile and a colour file
// the sRGB one, each of which littleCMS opens and converts the file's own
// samples from; the grey profile has sRGB's tone curve, so a grey sample
// becomes sRGB's neutral of the same value, as a colour file's neutral
// does. A PNG file states sRGB by its own chunk, which the format defines
// for grey and colour pictures alike, and embeds no profile.
TEST(Exporter, EachFileCarriesAProfileOfItsOwnChannels) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(srgb, nullptr);
  for (const ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    for (const bool grey : {true, false}) {
      SCOPED_TRACE(::testing::Message() << export_extension(format) << (grey ? ", grey" : ", colour"));
      const fs::path dir =
          ostrel::testing::fresh_output_dir("exporter", fmt::format("profile-{}-{}", export_extension(format), grey));
      ExportJob job = roll_job(dir, 1, format);
      job.params[0].process = grey ? 1 : 0;  // a black-and-white or a colour negative
      ASSERT_EQ(run(std::move(job)).outcome.count, 1u);
      const fs::path file = dir / fmt::format("1.{}", export_extension(format));
      EXPECT_EQ(cv::imread(file.native(), cv::IMREAD_UNCHANGED).channels(), grey ? 1 : 3);
      if (format == ExportFormat::png) {
        auto bytes = read_regular_file(file, 1 << 24);
        ASSERT_TRUE(bytes.ok());
        const std::vector<std::string> types = png_chunk_types(bytes.value());
        EXPECT_EQ(std::count(types.begin(), types.end(), "sRGB"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "iCCP"), 0);
        continue;
      }
      const std::string bytes = embedded_icc_profile(file);
      ASSERT_FALSE(bytes.empty()) << "no profile";
      cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
      ASSERT_NE(profile, nullptr) << "littleCMS cannot open the profile";
      EXPECT_EQ(cmsGetColorSpace(profile), grey ? cmsSigGrayData : cmsSigRgbData);
      cmsHTRANSFORM to_srgb = cmsCreateTransform(profile, grey ? TYPE_GRAY_16 : TYPE_RGB_16, srgb, TYPE_RGB_16,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
      EXPECT_NE(to_srgb, nullptr) << "littleCMS cannot build a transform from the profile";
      if (to_srgb != nullptr) {
        for (const uint16_t v : {0, 2000, 9000, 20000, 32768, 50000, 65535}) {
          const uint16_t neutral[3] = {v, v, v};
          uint16_t out[3] = {};
          cmsDoTransform(to_srgb, neutral, out, 1);
          for (const uint16_t c : out) EXPECT_NEAR(c, v, 400) << "from " << v;
        }
        cmsDeleteTransform(to_srgb);
      }
      cmsCloseProfile(profile);
    }
  }
  cmsCloseProfile(srgb);
}

// Every file states the resolution chosen for it (a sheet its own), in its
// EXIF block and, for a JPEG file, in its JFIF header; ImageMagick reads the
// same density from each, a PNG file's from its pHYs chunk.
TEST(Exporter, FilesCarryTheChosenResolution) {
  if (!on_path("exiftool") || !on_path("identify"))
    GTEST_SKIP() << "exiftool or ImageMagick's identify is not installed, so no reader can look.";
  for (const ExportedFile& f : exported_files) {
    SCOPED_TRACE(f.what);
    const fs::path path = export_one(f);
    const std::string quoted = "'" + path.native() + "'";
    // A sheet has no EXIF block to say it in.
    EXPECT_EQ(command_output("exiftool -S -n -EXIF:ResolutionUnit -EXIF:XResolution -EXIF:YResolution " + quoted),
              f.sheet ? std::string() : fmt::format("ResolutionUnit: 2\nXResolution: {0}\nYResolution: {0}\n", f.dpi));
    if (f.format == ExportFormat::jpeg)
      EXPECT_EQ(command_output("exiftool -S -n -JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution " + quoted),
                fmt::format("ResolutionUnit: 1\nXResolution: {0}\nYResolution: {0}\n", f.dpi));
    // ImageMagick states a PNG file's density per centimetre.
    const std::string density = f.format == ExportFormat::png
                                    ? fmt::format("{0} x {0} PixelsPerCentimeter", std::lround(f.dpi / 2.54))
                                    : fmt::format("{0} x {0} PixelsPerInch", f.dpi);
    EXPECT_EQ(command_output("identify -format '%x x %y %U' " + quoted), density);
  }
}

// The header segments of a JPEG file before its image data: each marker
// with the segment's first bytes after its length.
std::vector<std::pair<unsigned char, std::string>> jpeg_segments(const std::string& jpeg) {
  std::vector<std::pair<unsigned char, std::string>> segments;
  for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length =
        (size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    segments.emplace_back(marker, jpeg.substr(at + 4, std::min<size_t>(length - 2, 6)));
    at += 2 + length;
  }
  return segments;
}

// A contact sheet is no one photograph: whatever the frames' date and texts,
// its file carries no EXIF data, in none of the places each format keeps
// it, and still says it is sRGB.
TEST(Exporter, AContactSheetCarriesNoExifData) {
  for (const ExportFormat format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::tiff}) {
    SCOPED_TRACE(export_extension(format));
    const fs::path dir =
        ostrel::testing::fresh_output_dir("exporter", fmt::format("sheet-no-exif-{}", export_extension(format)));
    ExportJob job = roll_job(dir, 3, format);
    job.contact_sheet = true;
    job.capture_date = "2026:12:01 10:15:00";
    job.exif_date = "1998:07:04 12:00:00";
    job.exif_make = "Nikon";
    job.exif_model = "FM2";
    job.exif_description = "Harbour at dusk";
    job.exif_artist = "A. Photographer";
    job.iso = 400;
    const Finished done = run(std::move(job));
    ASSERT_EQ(done.outcome.count, 3u) << done.outcome.error;
    const fs::path file = dir / fmt::format("contact-sheet.{}", export_extension(format));
    auto bytes = read_regular_file(file, 1 << 26);
    ASSERT_TRUE(bytes.ok());
    const std::string& b = bytes.value();
    EXPECT_EQ(b.find("Harbour at dusk"), std::string::npos) << "the description is in the file";
    EXPECT_EQ(b.find("2026:12:01 10:15:00"), std::string::npos) << "the scan date is in the file";
    EXPECT_EQ(b.find("Nikon"), std::string::npos) << "the make is in the file";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(b.data()), static_cast<long>(b.size()));
    ASSERT_NE(image.get(), nullptr);
    image->readMetadata();
    std::vector<std::string> keys;
    for (const Exiv2::Exifdatum& datum : image->exifData()) keys.push_back(datum.key());
#pragma GCC diagnostic pop
    if (format == ExportFormat::tiff) {
      // A TIFF file's own directory reads as "Image" tags: its size, samples
      // and strips, never a tag of the EXIF block or its pointer.
      for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key.rfind("Exif.Image.", 0), 0u);
        for (const char* stamped :
             {"Exif.Image.ExifTag", "Exif.Image.DateTime", "Exif.Image.ImageDescription", "Exif.Image.Software",
              "Exif.Image.Make", "Exif.Image.Model", "Exif.Image.Artist", "Exif.Image.Orientation"})
          EXPECT_NE(key, stamped);
      }
      EXPECT_FALSE(embedded_icc_profile(file).empty()) << "no colour profile";
    } else {
      EXPECT_EQ(keys, std::vector<std::string>{});
    }
    if (format == ExportFormat::jpeg) {
      for (const auto& [marker, start] : jpeg_segments(b))
        EXPECT_FALSE(marker == 0xE1 && start.rfind(std::string("Exif\0\0", 6), 0) == 0) << "an EXIF segment";
      EXPECT_FALSE(embedded_icc_profile(file).empty()) << "no colour profile";
    }
    if (format == ExportFormat::png) {
      const std::vector<std::string> types = png_chunk_types(b);
      EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 0);
      EXPECT_EQ(b.find("Raw profile type exif"), std::string::npos) << "EXIF in a text chunk";
      EXPECT_EQ(std::count(types.begin(), types.end(), "sRGB"), 1);
      EXPECT_EQ(std::count(types.begin(), types.end(), "pHYs"), 1);
    }
  }
}

TEST(Exporter, ContactSheetOfSevenFrames) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "exporter";
  fs::create_directories(dir);
  fs::remove(dir / "contact-sheet.png");
  ExportJob job = roll_job(dir, 7);
  job.contact_sheet = true;
  job.params[6].process = 1;  // the seventh in grey
  const Finished done = run(std::move(job));
  ASSERT_EQ(done.outcome.count, 7u) << done.outcome.error;
  ASSERT_EQ(done.events.size(), 8u);
  EXPECT_EQ(done.events[6].name, "contact-sheet");
  EXPECT_EQ(done.events[7].name, "contact-sheet.png");
  EXPECT_EQ(done.events[7].done, 7u);
  // Thumbnails 192 × 128 (level 2); mm = 24 · 768 / 512 = 36, gap 11, band 59.
  const cv::Mat sheet = cv::imread((dir / "contact-sheet.png").native(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(sheet.type(), CV_16UC3);
  ASSERT_EQ(sheet.size(), cv::Size(6 * 192 + 7 * 11, 2 * 128 + 2 * 11 + 2 * 59));
  const auto black = [&](cv::Rect r) { return cv::countNonZero(sheet(r).reshape(1)) == 0; };
  EXPECT_TRUE(black({0, 0, sheet.cols, 11}));
  EXPECT_TRUE(black({11 + 192, 11, 11, 128}));
  EXPECT_TRUE(black({11 + 192, 11 + 128 + 59, sheet.cols - 11 - 192, 128}));  // the rest of row two
  const cv::Mat seventh = sheet(cv::Rect(11, 11 + 128 + 59, 192, 128));
  EXPECT_EQ(cv::countNonZero(seventh.reshape(1)), 192 * 128 * 3);
  std::vector<cv::Mat> planes;
  cv::split(seventh, planes);
  EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0) << "grey is neutral";
  EXPECT_EQ(cv::norm(planes[1], planes[2], cv::NORM_INF), 0.0) << "grey is neutral";
  EXPECT_EQ(files_in(dir).count("1.png"), 0u);
  // The seventh frame's number stands in the band below it.
  EXPECT_GT(cv::countNonZero(sheet(cv::Rect(11, 11 + 2 * 128 + 59, 192, 59)).reshape(1)), 0) << "no number";
}

// A roll of one frame, 768 × 512 in columns 128 .. 896 of 1,024, on even
// film but for a block of 64 × 64 at the frame's top-left corner, which a
// reading at quarter size keeps whole (16 × 16, on whole pixels).
pipeline::ScanFile corner_marked_roll(const fs::path& path) {
  auto layout = pipeline::create_scan_file(path, 512);
  EXPECT_TRUE(layout.ok()) << (layout.ok() ? "" : layout.error().message);
  if (!layout.ok()) return {};
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  EXPECT_TRUE(state.ok());
  if (!state.ok()) return {};
  for (int strip_x = 0; strip_x < 1024; strip_x += 512) {
    cv::Mat strip(512, 512, CV_32FC3, cv::Scalar::all(0.25));
    const cv::Rect mark = cv::Rect(128, 0, 64, 64) & cv::Rect(strip_x, 0, 512, 512);
    if (!mark.empty()) strip(mark - cv::Point(strip_x, 0)).setTo(cv::Scalar::all(0.75));
    auto written = pipeline::write_strip_tiles(state.value(), strip);
    EXPECT_TRUE(written.ok()) << written.error().message;
  }
  auto finished = pipeline::finish_scan_file(state.value());
  EXPECT_TRUE(finished.ok()) << finished.error().message;
  auto opened = pipeline::open_scan_file(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
  return opened.ok() ? opened.value() : pipeline::ScanFile{};
}

// A sheet of the same frame in each of its eight orientations (four turns,
// without and with a mirror left to right), written by the export: where
// the film's top-left corner lands in each thumbnail. Every one lies as on
// the film, the half turns as the photographer turned them, and a mirror
// shows left to right: never on its head.
TEST(Exporter, ContactSheetLaysEveryOrientationAsOnTheFilm) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "sheet-orientations");
  const fs::path roll = ostrel::testing::fresh_output_dir("exporter", "sheet-orientations-roll");
  ExportJob job;
  job.scan_file = corner_marked_roll(roll / "image.tiff");
  job.frame_width = 768;
  job.roll_width = 1024;
  job.folder = dir;
  job.format = ExportFormat::png;
  job.contact_sheet = true;
  enum Corner { top_left, top_right, bottom_right, bottom_left };
  const Corner expected[8] = {top_left,  top_left,  bottom_right, top_left,    // turned 0, 1, 2, 3 quarters
                              top_right, top_right, bottom_left,  top_right};  // and mirrored left to right
  for (FrameOrientationCode code = 0; code < 8; ++code) {
    job.frames.push_back({.center_x = 512.0f, .x_start = 128, .x_end = 896});
    job.params.emplace_back();
    job.orientations.push_back(code);
    job.numbers.push_back(code + 1u);
  }
  const Finished done = run(std::move(job));
  ASSERT_EQ(done.outcome.count, 8u) << done.outcome.error;
  const cv::Mat sheet = cv::imread((dir / "contact-sheet.png").native(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(sheet.type(), CV_16UC3);
  // Thumbnails 192 × 128 (quarter size); mm = 24 · 768 / 512 = 36, gap 11, band 59.
  ASSERT_EQ(sheet.size(), cv::Size(6 * 192 + 7 * 11, 2 * 128 + 2 * 11 + 2 * 59));
  const cv::Rect corners[4] = {{0, 0, 16, 16}, {176, 0, 16, 16}, {176, 112, 16, 16}, {0, 112, 16, 16}};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(::testing::Message() << "orientation code " << k);
    const cv::Mat cell = sheet(cv::Rect(11 + (k % 6) * (192 + 11), 11 + (k / 6) * (128 + 59), 192, 128));
    // The mark: every sample that stands apart from the even film about it.
    cv::Mat apart;
    cv::absdiff(cell, cv::Scalar(cell.at<cv::Vec3w>(64, 96)), apart);
    cv::Mat grey;
    cv::extractChannel(apart, grey, 1);
    std::vector<cv::Point> marked;
    cv::findNonZero(grey > 2000, marked);
    ASSERT_FALSE(marked.empty()) << "the mark is lost";
    EXPECT_EQ(cv::boundingRect(marked), corners[expected[k]]);
    EXPECT_EQ(marked.size(), 16u * 16u);
  }
}

TEST(Exporter, ContactSheetWithoutAFrameWidthFailsAndWritesNothing) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "sheet-zero");
  ExportJob job = roll_job(dir, 2);
  job.contact_sheet = true;
  job.frame_width = 0;
  const Finished done = run(std::move(job));
  EXPECT_FALSE(done.outcome.count.has_value());
  EXPECT_EQ(done.outcome.error.rfind("The contact sheet cannot be laid out", 0), 0u) << done.outcome.error;
  EXPECT_TRUE(files_in(dir).empty());
}

// A roll open without its scan file exports nothing, frames or sheet, and
// says why.
TEST(Exporter, WithoutAScanFileNothingIsReadAndTheExportFails) {
  for (const bool sheet : {false, true}) {
    const fs::path dir = ostrel::testing::fresh_output_dir("exporter", sheet ? "no-scan-sheet" : "no-scan");
    ExportJob job = roll_job(dir, 2);
    job.scan_file = pipeline::ScanFile{};
    job.contact_sheet = sheet;
    const Finished done = run(std::move(job));
    EXPECT_FALSE(done.outcome.count.has_value()) << sheet;
    EXPECT_EQ(done.outcome.error, "This roll has no scan file to export from.") << sheet;
    EXPECT_TRUE(done.events.empty()) << sheet;
    EXPECT_TRUE(files_in(dir).empty()) << sheet;
    EXPECT_FALSE(done.running) << sheet;
  }
}

// A date that is not of the EXIF form is said once for the whole export,
// under the exporter's prefix, and the export goes on.
TEST(Exporter, ABadExifDateIsSaidOnce) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "bad-date");
  ExportJob job = roll_job(dir, 3);
  job.exif_date = "last summer";
  ostrel::testing::LogCapture log;
  const Finished done = run(std::move(job));
  EXPECT_EQ(done.outcome.count, 3u);
  EXPECT_EQ(log.matching("[exporter] EXIF date last summer is not YYYY:MM:DD HH:MM:SS; left out of the files").size(),
            1u);

  ExportJob good = roll_job(ostrel::testing::fresh_output_dir("exporter", "good-date"), 1);
  good.exif_date = "2026:05:04 21:49:07+02:00";
  ostrel::testing::LogCapture quiet;
  EXPECT_EQ(run(std::move(good)).outcome.count, 1u);
  EXPECT_TRUE(quiet.matching("EXIF date").empty());
}

}  // namespace
}  // namespace ostrel::library
