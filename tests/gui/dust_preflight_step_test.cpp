// The frame loop's pre-flight step: started once when OSTREL_LINTER is "1",
// its verdict taken in a later frame, a negative one turning detection off
// and raising the notice.
#include "gui/app/dust_preflight_step.h"
#include "defects/dust_worker.h"
#include "gui/app/notices.h"
#include "gui/scan/pane/scan_options.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel::gui {
namespace {

using ostrel::gui::testing::HeadlessUi;
using ostrel::testing::LogCapture;
using ostrel::testing::ScopedEnv;
using namespace std::chrono_literals;

// The tests drive the frame loop through HeadlessUi with a fake worker whose exit code and text
// come from environment variables, then read the state, the log and the drawn widgets. The worker
// program, its variables and the switch have to be set before the first frame, as that frame may
// already start the check. While the check runs, its pending result sits in preflight_results; a
// later frame takes it, fills in the verdict and leaves that result invalid. The worker program
// outlives a test, so the fixture empties it again at the end.
class DustPreflightStep : public ::testing::Test {
 protected:
  DustPreflightStep() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }
  ~DustPreflightStep() override { defects::set_lint_worker_program({}); }
  ostrel::testing::TempHome home_;
};

// Frames until the verdict is in (the pre-flight runs on its own thread).
bool frames_until_verdict(HeadlessUi& ui) {
  // The check ends in wall-clock time, not after a number of frames, so the loop draws until a
  // deadline and sleeps between frames to leave the other thread time. False means the 90 seconds
  // ran out, and callers stop on it.
  for (const auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;) {
    ui.frame();
    if (ui.state().dust_detection.preflight.kind != DustPreflight::Kind::unchecked) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(DustPreflightStep, WithoutTheSwitchNoPreflightRuns) {
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  LogCapture log;
  HeadlessUi ui;
  ui.state().dust_detection.switch_on = false;
  for (int i = 0; i < 5; ++i) ui.frame();
  EXPECT_EQ(ui.state().dust_detection.preflight.kind, DustPreflight::Kind::unchecked);
  // An unchecked verdict alone would also hold while a check is pending; the invalid result shows
  // that none was started.
  EXPECT_FALSE(ui.state().dust_detection.preflight_results.valid());
  EXPECT_TRUE(log.matching("[dust] pre-flight").empty());
}

TEST_F(DustPreflightStep, AnUnusableVerdictTurnsDetectionOffAndShowsTheReason) {
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  ScopedEnv env;
  env.set("FAKE_LINT_CHECK_EXIT", "3");
  env.set("FAKE_LINT_CHECK_TEXT", "[linter-worker] ✗ the CPU lacks AVX2\n");
  LogCapture log;
  HeadlessUi ui;
  ui.state().dust_detection.switch_on = true;
  ui.frame();
  EXPECT_TRUE(ui.state().dust_detection.preflight_results.valid()) << "started in the first frame";
  ASSERT_TRUE(frames_until_verdict(ui));
  EXPECT_EQ(ui.state().dust_detection.preflight.kind, DustPreflight::Kind::not_supported);
  // The reason is the worker's text without its "[linter-worker] ✗ " prefix and without the
  // newline.
  EXPECT_EQ(ui.state().dust_detection.preflight.reason, "the CPU lacks AVX2");
  EXPECT_FALSE(ui.state().dust_detection.allowed);
  EXPECT_FALSE(ui.state().dust_detection.preflight_results.valid());
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.level == log::Level::warn && l.target == "ostrel" &&
           l.message == "[dust] linting disabled for this session: the CPU lacks AVX2";
  }));
  // The notice is looked for after further frames, since the frame that takes the verdict need not
  // have drawn it yet.
  ui.frame();
  ui.frame();
  EXPECT_TRUE(ui.widgets().find(dust_unavailable_title));
  EXPECT_TRUE(ui.widgets().find("Reason: the CPU lacks AVX2"));
  ASSERT_TRUE(ui.click("OK"));
  // The extra frames give a second start its chance: the result has been consumed and the notice
  // closed, yet the log still holds a single worker command.
  for (int i = 0; i < 5; ++i) ui.frame();
  EXPECT_EQ(log.matching(" __lint-worker --check").size(), 1u) << "once per run";
}

// The Scan pane's options beside the pre-flight step, as the window has them.
void preflight_and_options(AppState& s) {
  // Polling comes before drawing, so a verdict taken in this frame already decides what the Lint
  // box shows.
  poll_dust_preflight(s.dust_detection, s.scan_pane.lint_during_scan, s.repaint);
  ImGui::SetNextWindowSize(ImVec2(600, 400));
  ImGui::Begin("pane");
  draw_scan_options(s.scan_pane, s.dust_detection, s.film_db, SelectedScannerFacts{});
  ImGui::End();
}

TEST_F(DustPreflightStep, AFailedPreflightShowsLintUntickedAndDisabled) {
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  ScopedEnv env;
  env.set("FAKE_LINT_CHECK_EXIT", "3");
  env.set("FAKE_LINT_CHECK_TEXT", "[linter-worker] ✗ the CPU lacks AVX2\n");
  // The pre-flight runs until the box has been looked at, however few
  // frames a loaded machine draws meanwhile.
  const std::filesystem::path looked = home_.path() / "looked";
  env.set("FAKE_LINT_CHECK_HOLD_UNTIL", looked.string());
  HeadlessUi ui({}, preflight_and_options);
  ui.state().dust_detection.switch_on = true;
  // Lint has to start ticked, or finding it unticked at the end would prove nothing.
  ASSERT_TRUE(ui.state().scan_pane.lint_during_scan);
  ui.settle();
  ASSERT_TRUE(ui.widgets().find("Lint"));
  EXPECT_EQ(ui.state().dust_detection.preflight.kind, DustPreflight::Kind::unchecked) << "the pre-flight runs";
  EXPECT_TRUE(ui.widgets().find("Lint")->selected) << "ticked while the pre-flight runs";
  // Creating the empty file releases the waiting check; its content does not matter.
  std::ofstream(looked) << "";
  ASSERT_TRUE(frames_until_verdict(ui));
  ui.settle();
  const auto box = ui.widgets().find("Lint");
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->enabled);
  EXPECT_FALSE(box->selected) << "a box that cannot be used shows what the next scan does";
  EXPECT_FALSE(ui.state().scan_pane.lint_during_scan);
  EXPECT_TRUE(ui.widgets().find("Dust detection is unavailable on this computer"));
}

TEST_F(DustPreflightStep, APassedVerdictKeepsDetectionOn) {
  defects::set_lint_worker_program(FAKE_LINT_WORKER);
  ScopedEnv env("FAKE_LINT_CHECK_TEXT", "[linter-worker] check: ok (4 ms) CPU\n");
  HeadlessUi ui;
  ui.state().dust_detection.switch_on = true;
  ASSERT_TRUE(frames_until_verdict(ui));
  EXPECT_EQ(ui.state().dust_detection.preflight.kind, DustPreflight::Kind::supported);
  EXPECT_TRUE(ui.state().dust_detection.allowed);
  EXPECT_FALSE(ui.state().dust_detection.unavailable_notice);
  // One more frame after the verdict gives a wrongly raised notice the chance to appear.
  ui.frame();
  EXPECT_FALSE(ui.widgets().find(dust_unavailable_title));
}

TEST_F(DustPreflightStep, TheRealProgramWithoutOpenVinoSaysWhy) {
  defects::set_lint_worker_program(OSTREL_BINARY);
  ScopedEnv env("OSTREL_OPENVINO_DIR", std::nullopt);
  HeadlessUi ui;
  ui.state().dust_detection.switch_on = true;
  ASSERT_TRUE(frames_until_verdict(ui));
  ASSERT_TRUE(ui.state().dust_detection.preflight.reason);
  // The start of the reason is compared with fixed text; the whole string, whatever follows on
  // this machine, must then appear in the notice.
  const std::string reason = *ui.state().dust_detection.preflight.reason;
  EXPECT_TRUE(reason.starts_with("the OpenVINO runtime (2026.2.0) is not installed: none of the ")) << reason;
  ui.frame();
  ui.frame();
  EXPECT_TRUE(ui.widgets().find(dust_unavailable_title));
  EXPECT_TRUE(ui.widgets().find("Reason: " + reason));
}

}  // namespace
}  // namespace ostrel::gui
