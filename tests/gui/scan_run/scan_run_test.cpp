// Scanning a roll from the window with the emulated scanner at fast pace:
// Start Scanning makes the new roll current, the roll grows, the card's
// Pause, Resume and Stop act on the scanner, the finished file opens; a
// scanner unplugged mid-scan ends the scan once; and the refusals of the
// scan start.
#include "defects/dust_feed.h"
#include "defects/dust_worker.h"
#include "gui/app/main_tabs.h"
#include "gui/scan/run/scan_actions.h"
#include "gui/scan/run/scan_card.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::emulated_request;
using testing::HeadlessUi;

class ScanRun : public testing::ScanRunFixture {};

size_t folders_in(const fs::path& p) {
  if (!fs::exists(p)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
}

TEST_F(ScanRun, StartScanningScansARollIntoTheLibrary) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  s.scan_pane.roll_name = "Harbour walk";
  s.scan_pane.twin_check = "0042";
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_FALSE(s.messages.status) << *s.messages.status;
  ASSERT_EQ(s.running.scans.size(), 1u);
  ScanSlot& slot = s.running.scans[0];
  EXPECT_TRUE(capture_running(slot));
  EXPECT_EQ(slot.key, 1u);
  EXPECT_EQ(s.running.next_scan_key, 2u);
  EXPECT_TRUE(std::regex_match(slot.roll_folder.filename().string(), std::regex("^[0-9]{8}-[0-9]{6}-[0-9A-Fa-f]{8}$")));
  EXPECT_EQ(slot.roll_folder.parent_path(), scans());
  ASSERT_TRUE(s.current_roll);
  EXPECT_EQ(*s.current_roll, slot.roll_id);
  EXPECT_EQ(s.main_tab, MainTab::Scan);
  EXPECT_TRUE(s.scan_pane.roll_name.empty() && s.scan_pane.twin_check.empty()) << "the next roll's texts are emptied";

  const std::optional<SessionJson> first = load_session_json(slot.roll_folder);
  ASSERT_TRUE(first) << "the first record is written at the start";
  EXPECT_EQ(first->scan.name, "Harbour walk");
  EXPECT_EQ(first->scan.twin_check, "0042");
  EXPECT_EQ(first->scan.frame_count, 0u);
  EXPECT_TRUE(first->scan.infrared);

  ui.settle();
  for (const char* tab : {"⚙ Processing", "⬆ Export"}) {
    ASSERT_TRUE(ui.hover(tab));
    EXPECT_FALSE(ui.widgets().find(tab)->enabled) << tab;
    EXPECT_TRUE(ui.widgets().find(tab_locked_text)) << tab;
  }
  EXPECT_TRUE(ui.widgets().find("Scanning")) << "the card's word";

  // The roll grows on screen.
  const auto roll_length = [&s] { return s.rolls.empty() ? 0u : s.rolls.back().roll_length->load(); };
  ASSERT_TRUE(frames_until(ui, [&] { return roll_length() > 0; }));
  const uint32_t early = roll_length();
  ASSERT_TRUE(frames_until(ui, [&] { return roll_length() > early; }));

  // Pause holds the scanner where it is; Resume carries on.
  ASSERT_TRUE(ui.click("Pause"));
  ASSERT_TRUE(s.running.scans[0].active_scan);
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Held);
  EXPECT_FALSE(s.running.scans[0].notice) << *s.running.scans[0].notice;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Paused"));
  EXPECT_TRUE(ui.widgets().find("Resume"));
  ASSERT_TRUE(ui.click("Resume"));
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Running);
  const uint32_t resumed_at = roll_length();
  ASSERT_TRUE(frames_until(ui, [&] { return roll_length() > resumed_at; })) << "the scan carries on";

  ASSERT_TRUE(ui.click("Stop"));
  EXPECT_FALSE(capture_running(s.running.scans[0]));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Done"));
  EXPECT_TRUE(s.running.scans[0].viewed) << "its roll is current, so the card is grey";
  EXPECT_TRUE(ui.widgets().find("×")) << "a finished card can be dismissed";
  EXPECT_FALSE(ui.widgets().find("Stop"));

  const fs::path folder = s.running.scans[0].roll_folder;
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_GT(file->loaded_levels, 0u) << "the file was finalised";
  const std::optional<SessionJson> last = load_session_json(folder);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->scan.frontier_px, roll_length());
  EXPECT_GT(last->scan.frontier_px, resumed_at);
  EXPECT_TRUE(fs::exists(folder / "heatmap_ir.raw")) << "the infrared map was completed";

  // Dismissing the complete scan removes its card.
  ASSERT_TRUE(ui.click("×"));
  ui.frame();
  EXPECT_TRUE(s.running.scans.empty());
}

// A roll re-detected at half frames and then put back to Auto leaves the
// pane on Auto with the half frame's ratio under it. The next roll scanned
// on Auto looks for full frames until its own length is measured: looking
// for half frames finds gaps inside pictures and reads the film base there.
TEST_F(ScanRun, AnAutomaticRollLooksForFullFramesWhateverRatioThePaneHeld) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  s.scan_pane.new_roll_aspect_auto = true;
  s.scan_pane.new_roll_aspect = {3, 4};
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_FALSE(s.messages.status) << *s.messages.status;
  ASSERT_EQ(s.running.scans.size(), 1u);
  const fs::path folder = s.running.scans[0].roll_folder;
  const std::optional<SessionJson> first = load_session_json(folder);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->aspect_auto);
  EXPECT_EQ(first->aspect.ratio_w, 3u);
  EXPECT_EQ(first->aspect.ratio_h, 2u) << "the written roll starts from full frames";
  ASSERT_FALSE(s.rolls.empty());
  const RollSession& roll = s.rolls.back();
  ASSERT_TRUE(roll.scan);
  EXPECT_EQ(roll.frame_length_px, pipeline::nominal_frame_length(3, 2, roll.scan->layout->height()));
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << what_the_scan_waits_for(s);
}

TEST_F(ScanRun, UnpluggingTheScannerEndsTheScanOnce) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request()});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].frontier->load() > 0; }));
  usb::emu::unplug();
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].disconnected; }));
  EXPECT_FALSE(capture_running(s.running.scans[0]));
  ASSERT_TRUE(s.scanner_disconnected_text);
  EXPECT_EQ(*s.scanner_disconnected_text,
            "000000000000000000000000 was disconnected, so its scan was stopped. The frames captured so far are kept "
            "in your history.");
  s.scanner_disconnected_text.reset();
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  EXPECT_FALSE(s.scanner_disconnected_text) << "the scan is ended once";
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("The scanner was disconnected; the scan stopped there"));
  auto file = pipeline::open_scan_file(s.running.scans[0].roll_folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_GT(file->loaded_levels, 0u) << "the frames so far are kept";
}

TEST_F(ScanRun, UnpluggingTheScannerClosesTheFilmWindow) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  s.scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  ASSERT_TRUE(ui.click("Auto (Colour / BW negative only)"));
  ASSERT_TRUE(ui.click("New…"));
  ASSERT_TRUE(s.scanner_tasks.film_window) << s.messages.status.value_or("");
  ASSERT_TRUE(s.scanner_tasks.film_window->session);
  usb::emu::unplug();
  ASSERT_TRUE(frames_until(
      ui, [&] { return !s.scanner_tasks.film_window.has_value(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(s.scanner_disconnected_text);
  EXPECT_EQ(*s.scanner_disconnected_text,
            "000000000000000000000000 was disconnected, so the film window was closed. Saves made before that are "
            "kept.");
}

TEST_F(ScanRun, BusyScannerAndScanLimitRefuseWithoutATrace) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  // Two requests for one scanner in one frame: the second finds it scanning.
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(false)});
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(false)});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u);
  EXPECT_EQ(s.messages.status.value_or(""), "The scanner is busy (scanning).");
  EXPECT_EQ(folders_in(scans()), 1u);

  // Closing the current roll while it is scanned keeps it open.
  const uint64_t scanned = s.running.scans[0].roll_id;
  s.queued_actions.push_back({RollActionKind::close_current_roll, std::monostate{}});
  ui.frame();
  EXPECT_FALSE(s.current_roll);
  EXPECT_TRUE(std::any_of(s.rolls.begin(), s.rolls.end(), [&](const RollSession& r) { return r.id == scanned; }));

  // A second running scan elsewhere: a third request meets the limit.
  const scanners::ScannerUuid other{0x00000042, 0x11111111, 0x22222222};
  ScanSlot& elsewhere = s.running.scans.emplace_back();
  elsewhere.key = 99;
  elsewhere.scanner = other;
  elsewhere.active_scan.emplace();
  ScanRequest third = emulated_request(false);
  third.scanner = {0x00000007, 0, 0};
  s.queued_actions.push_back({RollActionKind::start_scan, third});
  ui.frame();
  EXPECT_EQ(s.messages.status.value_or(""), "No more than 2 scans at a time.");
  ASSERT_EQ(s.running.scans.size(), 2u);
  EXPECT_EQ(folders_in(scans()), 1u) << "no folder for a refused start";

  // Requests for a serial no scan has are ignored.
  s.running.scans.pop_back();
  for (RollActionKind kind : {RollActionKind::stop_scan, RollActionKind::pause_scan, RollActionKind::resume_scan,
                              RollActionKind::dismiss_scan})
    s.queued_actions.push_back({kind, uint64_t{12345}});
  ui.frame();
  EXPECT_TRUE(capture_running(s.running.scans[0]));
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Running);
  EXPECT_FALSE(s.running.scans[0].dismissed);
  s.queued_actions.push_back({RollActionKind::stop_scan, s.running.scans[0].key});
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
}

TEST_F(ScanRun, AScannerThatDoesNotStopIsNamedOnTheCard) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(false)});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].frontier->load() > 0; }));
  // Held first, so that the scanner is asked to stop by Stop alone.
  ASSERT_TRUE(ui.click("Pause"));
  ASSERT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Held);
  usb::emu::stall_next_stop();
  ASSERT_TRUE(ui.click("Stop"));
  EXPECT_FALSE(capture_running(s.running.scans[0]));
  const std::string notice = s.running.scans[0].notice.value_or("");
  const std::string_view said = "Could not stop the scanner: ";
  EXPECT_TRUE(notice.starts_with(said) && notice.size() > said.size()) << notice;

  // The scan still ends and keeps its frames; the card says what went wrong.
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(notice)) << "the card shows the failure";
  auto file = pipeline::open_scan_file(s.running.scans[0].roll_folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_GT(file->loaded_levels, 0u);
}

TEST_F(ScanRun, AScannerThatIsNotThereFailsInTheMessageLine) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  ScanRequest missing = emulated_request(false);
  missing.scanner = {0x0000ABCD, 0x00000001, 0x00000002};
  s.queued_actions.push_back({RollActionKind::start_scan, missing});
  ui.frame();
  EXPECT_EQ(s.messages.status.value_or(""), "no Velket found with UUID 0000ABCD0000000100000002");
  EXPECT_TRUE(s.running.scans.empty());
  EXPECT_EQ(folders_in(scans()), 0u);
}

TEST_F(ScanRun, AStartWhoseLedsDoNotFireRemovesItsRollFolder) {
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  usb::emu::set_sensing({.backlight = 900, .leds_blocked = true});
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request()});
  ui.frame();
  usb::emu::set_sensing({});
  const std::string message = s.messages.status.value_or("");
  EXPECT_TRUE(message.starts_with("The scanner is not firing its LEDs: ")) << message;
  EXPECT_NE(message.find("too hot"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(".")) << message;
  EXPECT_TRUE(s.running.scans.empty());
  EXPECT_TRUE(s.rolls.empty());
  EXPECT_EQ(folders_in(scans()), 0u) << "the folder, its scan file and its infrared files are gone";

  // The scanner is free again: the next start scans.
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request()});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  s.queued_actions.push_back({RollActionKind::stop_scan, s.running.scans[0].key});
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

class ScanRunDetection : public testing::ScanRunFixture {
 protected:
  ScanRunDetection() { defects::set_lint_worker_program(FAKE_LINT_WORKER); }
  ~ScanRunDetection() override { defects::set_lint_worker_program({}); }

  // Detection switched on and its pre-flight passed; `allowed` is whether
  // this run still lets it start. Then Start Scanning is pressed.
  void start_linted_scan(HeadlessUi& ui, bool allowed) {
    AppState& s = ui.state();
    s.dust_detection.switch_on = true;
    s.dust_detection.preflight.kind = DustPreflight::Kind::supported;
    s.scan_pane.lint_during_scan = true;
    s.dust_detection.allowed = allowed;
    list_scanner(ui);
    ASSERT_TRUE(ui.click("Start Scanning"));
    ASSERT_FALSE(s.messages.status) << *s.messages.status;
    ASSERT_EQ(s.running.scans.size(), 1u);
  }
};

nlohmann::json read_received(const std::filesystem::path& folder) {
  std::ifstream in(folder / "fake_lint_received.json");
  return nlohmann::json::parse(in, nullptr, false);
}

// With detection on, the scan starts the worker on its roll folder; a frame
// found on the live file reaches the worker, and Stop lets the worker finish
// before the card says Done.
TEST_F(ScanRunDetection, ALintedScanFeedsTheWorkerAndStopLetsItFinish) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_linted_scan(ui, true);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(s.running.scans[0].detection_started->load());
  ASSERT_TRUE(s.running.scans[0].dust_jobs) << "the frame finder's channel is kept on the slot";
  EXPECT_EQ(s.running.scans[0].dust_state->load(), 1) << "running";

  // What the frame finder does once a frame's columns are written.
  const auto written = [&s] { return s.running.scans[0].frontier->load(); };
  ASSERT_TRUE(frames_until(ui, [&] { return written() >= 1536; }));
  const auto job = defects::dust_job_for_span(0, 1100, written(), legacy::PreviewParams{});
  ASSERT_TRUE(job);
  s.running.scans[0].dust_jobs->send(*job);

  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return !s.running.scans[0].dust_jobs; }))
      << "the channel closes once the feed's last pass has sent the rest of the roll";
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  EXPECT_EQ(s.running.scans[0].dust_state->load(), 2) << "the card waited for the worker to finish";

  const nlohmann::json received = read_received(s.running.scans[0].roll_folder);
  ASSERT_TRUE(received.is_object()) << "the worker ran in the roll folder";
  EXPECT_TRUE(received.value("end_of_stream", false));
  ASSERT_GE(received["frames"].size(), 3u);
  EXPECT_EQ(s.running.scans[0].dust_stats->frames_total.load(), received["frames"].size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(received["frames"][i]["x"].get<uint32_t>(), 512 * i);
  // How far the scan got before Stop took hold depends on the machine; a
  // frame the last detection found whole in that stretch is fed too, tile by
  // tile, and nothing else is.
  const std::optional<SessionJson> session = load_session_json(s.running.scans[0].roll_folder);
  ASSERT_TRUE(session);
  for (size_t i = 3; i < received["frames"].size(); ++i) {
    const uint32_t x = received["frames"][i]["x"].get<uint32_t>();
    EXPECT_EQ(x % 512, 0u);
    const bool in_a_frame = std::any_of(session->frames.begin(), session->frames.end(), [x](const auto& f) {
      return x + 512 > f.x_start && x < f.x_end + 512;
    });
    EXPECT_TRUE(in_a_frame) << "tile at " << x << " lies in no frame of the roll";
  }
  // The hand-sent job's watermark comes first; the frames the last pass fed
  // (see above) add theirs after it, each further along the roll.
  ASSERT_GE(received["messages"].size(), 1u);
  EXPECT_EQ(received["messages"][0]["watermark"].get<uint32_t>(), 1536u);
  for (size_t i = 1; i < received["messages"].size(); ++i)
    EXPECT_GT(received["messages"][i]["watermark"].get<uint32_t>(),
              received["messages"][i - 1]["watermark"].get<uint32_t>());
}

// Without the pre-flight's blessing in this run, the scan runs without a worker.
TEST_F(ScanRunDetection, AScanWhileLintingIsRuledOutStartsNoWorker) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_linted_scan(ui, false);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(s.running.scans[0].detection_started->load());
  EXPECT_FALSE(s.running.scans[0].dust_jobs);
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  EXPECT_FALSE(std::filesystem::exists(s.running.scans[0].roll_folder / "fake_lint_received.json"));
}

}  // namespace
}  // namespace ostrel::gui
