// "Re-run detection" on roll A in the window's update, with detection
// taken as available: the worker started in patch mode over the chosen
// frame's whole tiles, the log lines of the run, "Detecting defects…"
// while the worker finishes, and the upkeep that drops the ended run and
// opens the roll's heat maps again. The worker is the driver's stand-in
// (steered by FAKE_LINT_*), a program that cannot start, or the real one.
#include "gui/app/library_roll_open.h"
#include "gui/dust/manual_detection.h"
#include "base/file_io.h"
#include "defects/dust_worker.h"
#include "gui/dust/dust_controls.h"
#include "gui/dust/dust_panel_model.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "records/binary_records.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ManualDetection : public ::testing::Test {
 protected:
  ManualDetection()
      : env_("OSTREL_LINTER", "1"),
        home_(ostrel::testing::use_fixture_copy(std::string("ManualDetection.") +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        a_(ostrel::testing::fixture_scans(home_) / ostrel::testing::roll_a_folder_name) {
    state().dust_detection.switch_on = true;
    state().dust_detection.preflight = {DustPreflight::Kind::supported, std::nullopt};
    open_library_roll(state(), a_);
    state().main_tab = MainTab::Processing;
    if (!state().rolls.empty()) roll().selected = {2};
  }
  ~ManualDetection() override { defects::set_lint_worker_program({}); }

  AppState& state() { return ui_.state(); }
  RollSession& roll() { return state().rolls.front(); }

  // Frames until `done` holds, at most a minute.
  bool frames_until(const std::function<bool()>& done) {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      ui_.frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The panel's "Re-run detection", drawn before its kinds (the orientation
  // section further down has a button of the same text).
  std::optional<ui::RecordedWidget> rerun() {
    for (const auto& w : ui_.widgets().widgets()) {
      if (w.label == "Dust") return std::nullopt;
      if (w.label == rerun_detection_label) return w;
    }
    return std::nullopt;
  }
  // Clicked once the tab has stopped moving: the roll's analysis line
  // appears above the panel a few frames after the roll opens.
  bool click_rerun() {
    std::optional<ui::RecordedWidget> w;
    for (int i = 0; i < 200; ++i) {
      ui_.settle();
      const auto again = rerun();
      if (w && again && w->min.y == again->min.y && !roll().analysis_job.running()) break;
      w = again;
      std::this_thread::sleep_for(5ms);
    }
    if (!w) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
    io.MousePos = ImVec2(-100, -100);
    return true;
  }

  // Frame 2's whole tiles, worked out here from its centre and the pitch.
  std::pair<uint32_t, uint32_t> frame_2_tiles() {
    const pipeline::FrameSpan& f = roll().frames[1];
    const double half = roll().frame_length_px / 2.0;
    const auto first = static_cast<uint32_t>(std::max(0.0, f.center_x - half)) / 512 * 512;
    const auto end = (static_cast<uint32_t>(std::ceil(f.center_x + half)) + 511) / 512 * 512;
    return {first, end};
  }

  // The dust map replaced (as the worker replaces it) by one with three
  // defects in frame 2: while the old map stays open the count does not
  // change; the map opened again shows them.
  void write_new_dust_map() {
    const fs::path path = a_ / "heatmap_dust.raw";
    std::string bytes = read_whole_file(path).value_or("");
    ASSERT_GE(bytes.size(), records::HEATMAP_HEADER_BYTES);
    const auto header =
        records::decode_heatmap_header(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(header.ok());
    std::fill(bytes.begin() + records::HEATMAP_HEADER_BYTES, bytes.end(), '\0');
    const uint32_t first = records::heatmap_cell_column(*header, static_cast<uint64_t>(roll().frames[1].center_x));
    for (const uint32_t row : {10u, 40u, 70u})
      for (uint32_t c = first; c < first + 4; ++c)
        for (uint32_t r = row; r < row + 4; ++r)
          bytes[records::HEATMAP_HEADER_BYTES + size_t{c} * header->map_height + r] = static_cast<char>(230);
    ASSERT_EQ(write_whole_file(a_ / "heatmap_dust.raw.new", bytes), 0);
    fs::rename(a_ / "heatmap_dust.raw.new", path);
  }

  ostrel::testing::ScopedEnv env_;
  fs::path home_;
  fs::path a_;
  gui::testing::HeadlessUi ui_{ostrel::testing::no_scanners()};
};

TEST_F(ManualDetection, ARunFeedsTheChosenFrameAndTheNextUpkeepOpensTheNewMaps) {
  ASSERT_EQ(state().rolls.size(), 1u);
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  const fs::path release = home_ / "release-worker";
  env_.set("FAKE_LINT_HOLD_UNTIL", release.string());
  roll().defect_options[2] = {DefectOption{1, 0, 1}, DefectOption{1, 0, 3}, DefectOption{1, 0, 1}};
  ui_.settle();
  ASSERT_TRUE(roll().heat_maps[0]) << "roll A's dust map is open";
  const auto before = frame_defect_count(roll(), 2, 0);
  ASSERT_NE(before, 3u) << "the new map must differ from roll A's own";
  ostrel::testing::LogCapture log;

  ASSERT_TRUE(click_rerun());
  ASSERT_TRUE(roll().manual_detection) << "the run is kept on the roll";
  const auto [first, end] = frame_2_tiles();
  const uint32_t chunks = (end - first) / 512;
  const uint32_t width = roll().roll_length->load();
  const uint32_t patch = (width + 511) / 512 * 512;
  EXPECT_EQ(
      log.matching(fmt::format("[dust] manual detection started \u2192 {} ({} frame col(s))", a_.string(), chunks))
          .size(),
      1u);
  EXPECT_EQ(log.matching(fmt::format("[dust] spawning worker: {} __lint-worker --stream --out-dir {} --model "
                                     "dust,scratches --patch {}",
                                     FAKE_LINT_WORKER, a_.string(), patch))
                .size(),
            1u);

  // Fed: the worker holds until released, and the panel says so.
  const ManualRunShares shares = manual_run_shares(*roll().manual_detection);
  ASSERT_TRUE(frames_until([&] { return shares.progress->load() >= 999; }));
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(detecting_label));
  EXPECT_FALSE(ui_.widgets().find(reading_frames_label));
  EXPECT_FALSE(rerun()->enabled);
  write_new_dust_map();
  ui_.settle();
  EXPECT_EQ(frame_defect_count(roll(), 2, 0), before) << "the open map is the old one until the run ends";

  ASSERT_EQ(write_whole_file(release, "go"), 0);
  ASSERT_TRUE(frames_until([&] { return !roll().manual_detection; })) << "the upkeep drops the ended run";
  EXPECT_EQ(log.matching("[dust] manual worker finished cleanly").size(), 1u);
  ASSERT_TRUE(roll().heat_maps[0]) << "opened again";
  EXPECT_EQ(frame_defect_count(roll(), 2, 0), 3u) << "the new map shows at once";
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(detecting_label));
  EXPECT_TRUE(rerun()->enabled);

  // What the worker received: frame 2's tiles, one frame message.
  const auto text = read_whole_file(a_ / "fake_lint_received.json");
  ASSERT_TRUE(text.has_value());
  const auto got = nlohmann::json::parse(*text);
  std::vector<uint32_t> xs;
  for (const auto& f : got["frames"]) xs.push_back(f["x"].get<uint32_t>());
  std::vector<uint32_t> expected;
  for (uint32_t x = first; x < end; x += 512) expected.push_back(x);
  EXPECT_EQ(xs, expected);
  EXPECT_EQ(got["height"].get<uint32_t>(), roll().scan->layout->height());
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["intervals"], nlohmann::json::array({nlohmann::json::array({first, end})}));
}

TEST_F(ManualDetection, AnOpenedFrameIsDetectedAloneOverTheSelection) {
  ASSERT_EQ(state().rolls.size(), 1u);
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  roll().selected = {1, 3};
  roll().opened_frame = 2;
  ui_.settle();
  ASSERT_TRUE(click_rerun());
  ASSERT_TRUE(frames_until([&] { return !roll().manual_detection; }));
  const auto got = nlohmann::json::parse(read_whole_file(a_ / "fake_lint_received.json").value_or("{}"));
  const auto [first, end] = frame_2_tiles();
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["intervals"], nlohmann::json::array({nlohmann::json::array({first, end})}));
}

TEST_F(ManualDetection, AWorkerThatExitsEarlyEndsTheRunAtTheNextUpkeep) {
  ASSERT_EQ(state().rolls.size(), 1u);
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  env_.set("FAKE_LINT_EXIT", "3");
  env_.set("FAKE_LINT_TRUNCATED_MAP", "1");  // and leaves its dust map damaged
  const fs::path release = home_ / "release-worker";
  env_.set("FAKE_LINT_HOLD_UNTIL", release.string());
  ui_.settle();
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(click_rerun());
  ASSERT_TRUE(roll().manual_detection) << "the worker holds until released";
  const ManualDetectionJob job = *roll().manual_detection;
  const ManualRunShares shares = manual_run_shares(job);
  ASSERT_EQ(write_whole_file(release, "go"), 0);
  // Waited for without drawing, so that no upkeep runs meanwhile.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !job.finished->load() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(job.finished->load());
  EXPECT_EQ(shares.state->load(), static_cast<uint8_t>(defects::DustWorkerState::unsupported));
  EXPECT_EQ(shares.progress->load(), 1000u);
  EXPECT_EQ(log.matching("[dust] manual worker exited with").size(), 1u);
  EXPECT_TRUE(roll().manual_detection) << "until the next upkeep";

  ui_.frame();
  EXPECT_FALSE(roll().manual_detection) << "dropped by the next upkeep";
  EXPECT_TRUE(roll().heat_maps_open) << "and the maps opened again";
  EXPECT_FALSE(roll().heat_maps[0]) << "the damaged dust map is not read";
  EXPECT_TRUE(roll().heat_maps[2]) << "the infrared map still is";
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(detecting_label));
  EXPECT_FALSE(ui_.widgets().find(reading_frames_label));
  EXPECT_TRUE(ui_.widgets().find("not linted yet"));
}

TEST_F(ManualDetection, AWorkerThatCannotStartLeavesNoRun) {
  ASSERT_EQ(state().rolls.size(), 1u);
  defects::set_lint_worker_program(home_ / "no-such-worker");
  ui_.settle();
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(click_rerun());
  EXPECT_FALSE(roll().manual_detection);
  EXPECT_EQ(log.matching("[dust] failed to spawn worker").size(), 1u);
  EXPECT_TRUE(log.matching("manual detection started").empty());
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(detecting_label));
  EXPECT_FALSE(ui_.widgets().find(reading_frames_label));
  EXPECT_TRUE(rerun()->enabled) << "the panel is idle again";
}

TEST_F(ManualDetection, TheRealWorkerRunsToItsEndAndTheRunIsDropped) {
  ASSERT_EQ(state().rolls.size(), 1u);
  defects::set_lint_worker_program(OSTREL_PROGRAM);
  ui_.settle();
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(click_rerun());
  ASSERT_EQ(log.matching("[dust] manual detection started").size(), 1u);
  ASSERT_TRUE(frames_until([&] { return !roll().manual_detection; }));
  const uint32_t patch = (roll().roll_length->load() + 511) / 512 * 512;
  EXPECT_EQ(log.matching(fmt::format("[dust] spawning worker: {} __lint-worker --stream --out-dir {} --model "
                                     "dust,scratches --patch {}",
                                     OSTREL_PROGRAM, a_.string(), patch))
                .size(),
            1u);
  EXPECT_EQ(log.matching("[dust] manual feed done:").size(), 1u);
  // Where detection cannot run (no inference engine, or a build without
  // the models) the worker ends "unsupported"; elsewhere it finishes.
  const size_t exited = log.matching("[dust] manual worker exited with").size();
  const size_t clean = log.matching("[dust] manual worker finished cleanly").size();
  EXPECT_EQ(exited + clean, 1u);
  EXPECT_TRUE(roll().heat_maps_open);
}

}  // namespace
}  // namespace ostrel::gui
