// The Scan pane: the scanner section, Start Scanning or Calibrate with the
// rules that enable them, what a press queues, and the pane's status lines.
#include "gui/app/library_location.h"
#include "gui/app/state_parts.h"
#include "gui/scan/pane/scan_pane.h"

#include "base/file_io.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/app/side_panel.h"
#include "headless_ui.h"
#include "library/location.h"
#include "pipeline/control/control_operations.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "widget_overlaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::listed_scanner;
using testing::PaneHarness;

// Drives the Scan pane through headless ImGui frames and checks both the widgets drawn and what a
// press leaves in the application state: a queued request, an opened dialog or a message. Some
// tests run a connection thread's scanner list, with the emulated scanner switched on or off by an
// environment variable; the others draw the pane alone and hand it a list through
// take_scanner_list_message. The fixture first points the library at a temporary folder, so
// calibrations written by a test are the ones the pane finds. Widgets belong to frames already
// drawn, so after changing state a test must draw again before it looks.
constexpr const char* emulate = "OSTREL_EMULATE_SCANNER";
// The emulated scanner's identity. For this one alone write_cached_calibration also puts the two
// files on the emulated scanner itself.
const scanners::ScannerUuid zero_uuid{};
// The leading zeros and mixed digits show up padding mistakes: the three words must read
// 0012AB34-CD56EF78-9A0B0C0D as a key and 0012AB34CD56EF789A0B0C0D as a name.
const scanners::ScannerUuid scanner_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
// The second scanner, for lists of two and for scans that run elsewhere. Its first word, 0x42,
// must be padded to 00000042.
const scanners::ScannerUuid scanner_b{0x00000042, 0x11111111, 0x22222222};

// A film that can be scanned as it stands, with a pulse for every channel. It names no scanner, so
// a test that needs it listed in the pane has to set scanner_uuid, as a film is listed only for
// its own scanner.
FilmEntry zeroed_film() {
  FilmEntry f;
  f.id = "6f1c9a52-3b1e-4c57-9d55-0d3c2b7d8e11";
  f.manufacturer = "Kodak";
  f.series = "Portra";
  f.speed_design = "400";
  f.developer = "C-41";
  // Four different values, so that a request with two channels swapped would not compare equal.
  f.pulse_us = {1200, 1500, 1900, 2400};
  f.process = FilmProcess::c41;
  // One half is exact in binary, which lets the request's copy be compared with plain equality.
  f.backlight_r = 0.5f;
  return f;
}

class ScanPane : public ::testing::Test {
 protected:
  // The initialisers run in the order the members are declared: the folder is made, the library
  // path is derived from it, and only then is the driver pointed there. The folder carries the
  // test's name to keep tests apart.
  ScanPane()
      : home_("scan_pane_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        source_(library_) {
    library::reset_library_location_cache();
    // The tests share these three identities but each has its own library, so a calibration
    // remembered from an earlier test in the same process would be taken for this one's.
    for (const auto& uuid : {zero_uuid, scanner_a, scanner_b}) pipeline::forget_cached_calibration(uuid);
  }
  // Runs before the members are destroyed, so the temporary folder still exists while the cached
  // location is dropped.
  ~ScanPane() override { library::reset_library_location_cache(); }

  // The qualified call matters: inside the class the bare name finds this member first, and it
  // would call itself without end.
  static bool frames_until_listed(testing::HeadlessUi& ui) { return testing::frames_until_listed(ui); }

  ostrel::testing::TempHome home_;
  std::filesystem::path library_;
  // Declared last because it is built from library_. It is also destroyed first, so the driver
  // stops being pointed at the folder before the folder's owner goes.
  testing::LibraryFolderSource source_;
};

TEST_F(ScanPane, TheEmulatedScannerWithoutCalibrationOffersCalibrate) {
  // Stands before the window so that it outlasts it: locals are destroyed in reverse order, and
  // the connection thread must not lose the setting while the window lives.
  ostrel::testing::ScopedEnv env(emulate, "1");
  testing::HeadlessUi ui;
  ASSERT_TRUE(frames_until_listed(ui));
  const auto& w = ui.widgets();
  for (const char* label : {"Scanner", "000000000000000000000000", "UUID", "00000000-00000000-00000000", "Software",
                            "0000000", "No factory record"}) {
    EXPECT_TRUE(w.find(label)) << label;
  }
  // On an uncalibrated scanner Start Scanning is absent, not merely disabled; Calibrate takes its
  // place.
  for (const char* label : {"Commissioned", "Serial", "Calibrated", "Start Scanning", "Re-calibrate"}) {
    EXPECT_FALSE(w.find(label)) << label;
  }
  auto calibrate = w.find("Calibrate");
  ASSERT_TRUE(calibrate);
  EXPECT_TRUE(calibrate->enabled);
  EXPECT_EQ(calibrate->tooltip,
            "This scanner has not been calibrated: its flat field and its sensor's rotation are measured once and "
            "kept in the scanner");

  // Without a flat field the first dialog is the flat field's, with no
  // rotation forced after it.
  ASSERT_TRUE(ui.click("Calibrate"));
  ASSERT_TRUE(ui.state().scanner_tasks.flat_field_dialog);
  EXPECT_EQ(ui.state().scanner_tasks.flat_field_dialog->scanner, zero_uuid);
  EXPECT_FALSE(ui.state().scanner_tasks.flat_field_dialog->then_rotation);
  EXPECT_FALSE(ui.state().scanner_tasks.rotation_dialog);
  // Calibrate opens its dialog directly and puts nothing on the queue that scans go through.
  EXPECT_TRUE(ui.state().scan_pane.pane_actions.empty());
}

TEST_F(ScanPane, WithoutAScannerNothingCanStart) {
  ostrel::testing::ScopedEnv env(emulate, std::nullopt);
  testing::HeadlessUi ui(testing::no_scanners_found());
  // The real limit depends on the host and could add a warning to the pane. PaneHarness replaces
  // it by itself; a plain HeadlessUi needs it done here.
  ui.state().scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
  ui.settle();
  const auto& w = ui.widgets();
  EXPECT_TRUE(w.find("No scanners found"));
  EXPECT_FALSE(w.find("UUID"));
  EXPECT_FALSE(w.find("No factory record"));
  EXPECT_FALSE(w.find("Calibrate"));
  auto start = w.find("Start Scanning");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->enabled);
  // The click reports only that the label was found. On the disabled button it must leave neither
  // a request nor a message behind.
  ASSERT_TRUE(ui.click("Start Scanning"));
  EXPECT_TRUE(ui.state().scan_pane.pane_actions.empty());
  EXPECT_FALSE(ui.state().messages.status);
}

TEST_F(ScanPane, APressQueuesOneScanRequestWithTheSwitchesOfThePress) {
  ostrel::testing::ScopedEnv env(emulate, "1");
  // Written before the first frame so that the first look at the scanner already finds it. An
  // ASSERT that fails in the helper returns from the helper only, and the test would go on without
  // a calibration.
  testing::write_cached_calibration(library_, zero_uuid);
  // The pane alone, with the connection thread's list: the window's whole
  // update would take the request off the queue and start the scan at the
  // end of the frame.
  testing::HeadlessUi ui(StartupInputs{}, [](AppState& s) {
    // Taken before drawing, so each frame shows the list that has just come in.
    take_scanner_list(s);
    testing::draw_pane_alone(s);
  });
  ui.state().film_db.entries = {zeroed_film()};
  ui.state().film_db.entries[0].scanner_uuid = "00000000-00000000-00000000";  // the emulated scanner's film
  // The choice is a position in film_db.entries, so the entries have to be filled first.
  ui.state().scan_pane.film_choice = FilmChoice::film(0);
  ASSERT_TRUE(frames_until_listed(ui));
  EXPECT_TRUE(ui.widgets().find("Calibrated"));
  EXPECT_TRUE(ui.widgets().find("2026-03-01"));
  ASSERT_TRUE(ui.widgets().find("Re-calibrate"));
  EXPECT_TRUE(ui.widgets().find("Re-calibrate")->enabled);
  EXPECT_FALSE(ui.widgets().find("Calibrate"));

  using Preflight = DustPreflight::Kind;
  // The first five values are what the user has set, the last three what the request must say.
  // Lint needs both switches on and a preflight other than not_supported: row two is still
  // unchecked and gets lint, row four is not_supported and does not. Infrared follows
  // keep_infrared alone, so row two asks for lint without infrared, and stop follows auto_stop.
  const struct {
    bool lint_during_scan, switch_on;
    Preflight preflight;
    bool keep_infrared, auto_stop;
    bool lint, infrared, stop;
  } cases[] = {
      {true, true, Preflight::supported, true, true, true, true, true},
      {true, true, Preflight::unchecked, false, true, true, false, true},
      {true, false, Preflight::supported, true, false, false, true, false},
      {true, true, Preflight::not_supported, true, true, false, true, true},
      {false, true, Preflight::supported, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    AppState& s = ui.state();
    s.scan_pane.pane_actions.clear();
    // Planted anew in each round, so that an empty status after the click proves that this press
    // cleared it.
    s.messages.status = "an earlier refusal";
    s.scan_pane.lint_during_scan = c.lint_during_scan;
    s.dust_detection.switch_on = c.switch_on;
    s.dust_detection.preflight.kind = c.preflight;
    s.scan_pane.keep_infrared = c.keep_infrared;
    s.scan_pane.auto_stop = c.auto_stop;
    ASSERT_TRUE(ui.widgets().find("Start Scanning"));
    EXPECT_TRUE(ui.widgets().find("Start Scanning")->enabled);
    ASSERT_TRUE(ui.click("Start Scanning"));
    ASSERT_EQ(s.scan_pane.pane_actions.size(), 1u) << "exactly one request per press";
    EXPECT_FALSE(s.messages.status) << "a press clears the pane's message";
    // Refers into the queue, so it is good only until the next round clears it. The size check
    // above has to be fatal, since indexing an empty queue is undefined.
    const ScanRequest& r = std::get<StartScan>(s.scan_pane.pane_actions[0]).request;
    EXPECT_EQ(r.lint, c.lint);
    EXPECT_EQ(r.infrared, c.infrared);
    EXPECT_EQ(r.auto_stop, c.stop);
    EXPECT_EQ(r.scanner, zero_uuid);
    EXPECT_EQ(r.scanner_text, "00000000-00000000-00000000");
    EXPECT_EQ(r.scanner_name, "000000000000000000000000");
    EXPECT_EQ(r.capture_kind, scanners::CaptureKind::negative_hdr);
    EXPECT_EQ(scanners::capture_kind_name(r.capture_kind), "negative-hdr");
    EXPECT_EQ(r.pulses, (LedPulses{1200, 1500, 1900, 2400}));
    // A stored film brings its own pulses and no base level; the slide presets below send 1.1.
    EXPECT_FALSE(r.base_level);
    ASSERT_TRUE(r.film);
    EXPECT_EQ(r.film->id, zeroed_film().id);
    EXPECT_EQ(r.film->series, "Portra");
    EXPECT_EQ(r.film->pulse_us, zeroed_film().pulse_us);
    EXPECT_EQ(r.film->backlight_r, 0.5f);
  }
}

TEST_F(ScanPane, SlidePresetsTakeTheirExposureFromTheCalibration) {
  const struct {
    FilmChoice choice;
    scanners::CaptureKind kind;
    const char* series;
    FilmProcess process;
  } cases[] = {
      {FilmChoice{FilmChoice::colour_slide_code}, scanners::CaptureKind::colour_hdr, "Colour Slide", FilmProcess::e6},
      {FilmChoice{FilmChoice::bw_slide_code}, scanners::CaptureKind::bw_hdr8, "BW Slide", FilmProcess::bw_reversal},
  };
  testing::write_cached_calibration(library_, scanner_a);
  PaneHarness pane;
  AppState& s = pane.state();
  // The harness only draws and does not take the connection thread's list, so the list given here
  // stays until the test gives another.
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  for (const auto& c : cases) {
    s.scan_pane.pane_actions.clear();
    s.scan_pane.film_choice = c.choice;
    ASSERT_TRUE(pane.click("Start Scanning"));
    ASSERT_EQ(s.scan_pane.pane_actions.size(), 1u) << c.series;
    const ScanRequest& r = std::get<StartScan>(s.scan_pane.pane_actions[0]).request;
    const uint32_t p = ostrel::testing::emulated_flat_field_pulse;
    // The written flat field has one pulse for all four channels. The expectation uses the
    // pipeline's own conversion, so what is checked is that the pane feeds it the scanner's flat
    // field and the right kind of slide, not the conversion's arithmetic.
    const LedPulses exposure = pipeline::slide_pulses_from_flat_field({p, p, p, p}, c.choice.is_bw_slide());
    EXPECT_EQ(r.pulses, exposure);
    EXPECT_EQ(r.capture_kind, c.kind);
    ASSERT_TRUE(r.base_level);
    EXPECT_FLOAT_EQ(*r.base_level, 1.1f);
    ASSERT_TRUE(r.film);
    EXPECT_EQ(r.film->series, c.series);
    EXPECT_EQ(r.film->process, c.process);
    EXPECT_EQ(r.film->pulse_us, exposure);
    // A preset is not an entry of the film database, so the film it sends has no id.
    EXPECT_TRUE(r.film->id.empty());
  }
}

TEST_F(ScanPane, RefusalsOfAPressGoToThePaneMessage) {
  PaneHarness pane;
  AppState& s = pane.state();
  // A key text that does not parse gives no identity.
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  // Two of the three groups: the scanner is still listed, but its key can no longer be read as an
  // identity.
  s.scan_pane.scanner_keys[0] = "0012AB34-CD56EF78";
  s.film_db.entries = {zeroed_film()};
  s.scan_pane.film_choice = FilmChoice::film(0);
  // Called directly, because the pane offers no enabled button in this state. The press has to
  // check for itself and explain the refusal instead of relying on the button.
  press_start_scanning(scan_pane_parts(s), selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks));
  EXPECT_EQ(s.messages.status, "No scanner selected");
  EXPECT_TRUE(s.scan_pane.pane_actions.empty());

  // A slide preset on a scanner with no cached calibration.
  s.scan_pane.scanner_keys[0] = scanners::uuid_key(scanner_a);
  s.scan_pane.film_choice = FilmChoice{FilmChoice::colour_slide_code};
  // Worked out again after the key and the film choice have changed; the facts of the first press
  // described a scanner without an identity.
  const SelectedScannerFacts facts = selected_scanner_facts(s.scan_pane, s.running, s.scanner_tasks);
  EXPECT_FALSE(start_scanning_enabled(s.scan_pane, s.film_db, facts));
  press_start_scanning(scan_pane_parts(s), facts);
  EXPECT_EQ(s.messages.status, "This scanner has no calibration to take slide film's exposure from");
  EXPECT_TRUE(s.scan_pane.pane_actions.empty());

  // The message stays across frames until a control clears it.
  pane.settle();
  EXPECT_TRUE(pane.shows("This scanner has no calibration to take slide film's exposure from"));
}

TEST_F(ScanPane, AutoLeavesTheStartToTheFilmBaseSearch) {
  testing::write_cached_calibration(library_, scanner_a);
  PaneHarness pane;
  AppState& s = pane.state();
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  s.scan_pane.keep_infrared = false;
  // Nothing here chooses a film, so the test rests on Auto being the choice a new pane starts
  // with.
  ASSERT_TRUE(s.scan_pane.film_choice.is_auto());
  ASSERT_TRUE(pane.click("Start Scanning"));
  EXPECT_TRUE(s.scan_pane.pane_actions.empty());
  // The press leaves a pending search in place of a StartScan, carrying the scanner and the
  // switches as they stood. Infrared is off because the test turned it off; auto_stop is on by the
  // pane's default.
  ASSERT_TRUE(s.scanner_tasks.pending_auto_base);
  EXPECT_EQ(s.scanner_tasks.pending_auto_base->scanner, scanner_a);
  EXPECT_EQ(s.scanner_tasks.pending_auto_base->scanner_text, "0012AB34-CD56EF78-9A0B0C0D");
  EXPECT_FALSE(s.scanner_tasks.pending_auto_base->infrared);
  EXPECT_TRUE(s.scanner_tasks.pending_auto_base->auto_stop);
}

TEST_F(ScanPane, AnUnusableOrSlowScannerCannotStart) {
  // With a calibration in place the button is Start Scanning in every row, so only its enabled
  // state varies with the scanner.
  testing::write_cached_calibration(library_, scanner_a);
  // The scanner's problem text set into the pane's sentence, with a full stop added. In the last
  // row this line and the USB one must both show, as neither hides the other.
  const std::string unusable = "This scanner cannot be used: its software is older than this program can drive.";
  const std::string slow = "Connect Velket to a USB 3 (5 Gbps) or faster port to scan";
  const struct {
    std::optional<std::string> problem;
    bool superspeed;
    bool shows_unusable, shows_slow, enabled;
  } cases[] = {
      {std::nullopt, true, false, false, true},
      {"its software is older than this program can drive", true, true, false, false},
      {std::nullopt, false, false, true, false},
      {"its software is older than this program can drive", false, true, true, false},
  };
  for (const auto& c : cases) {
    PaneHarness pane;
    take_scanner_list_message(pane.state().scan_pane, pane.state().scanner_tasks, pane.state().messages.status,
                              {listed_scanner(scanner_a, c.superspeed, c.problem)});
    pane.settle();
    EXPECT_EQ(pane.shows(unusable), c.shows_unusable);
    EXPECT_EQ(pane.shows(slow), c.shows_slow);
    ASSERT_TRUE(pane.widgets().find("Start Scanning"));
    EXPECT_EQ(pane.widgets().find("Start Scanning")->enabled, c.enabled);
    EXPECT_NE(pane.state().messages.status, unusable) << "a status line of its own, not the pane's message";
  }
}

TEST_F(ScanPane, AnUnpluggedScannerStaysForOnePollThenGoes) {
  PaneHarness pane;
  AppState& s = pane.state();
  std::vector<scanners::ScannerInfo> attached = {listed_scanner(scanner_a).info};
  // Captures the list by reference, so clearing it later acts as unplugging the scanner at the
  // next poll.
  const ScannerLister lister = [&] {
    return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>(attached);
  };
  ostrel::testing::ScopedEnv env(emulate, std::nullopt);
  // One object for all the polls, since it has to remember what the poll before reported. The
  // scanner is listed at poll one, missing but kept at poll two, and dropped at poll three.
  ScannerListGrace grace;
  auto poll = [&] {
    take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, grace.next(poll_scanner_list(lister)));
    pane.settle();
  };
  poll();
  EXPECT_TRUE(pane.shows("0012AB34CD56EF789A0B0C0D"));
  EXPECT_TRUE(pane.shows("0012AB34-CD56EF78-9A0B0C0D"));
  attached.clear();
  poll();
  EXPECT_TRUE(pane.shows("0012AB34CD56EF789A0B0C0D")) << "kept for one more poll";
  poll();
  EXPECT_TRUE(pane.shows("No scanners found"));
  EXPECT_FALSE(pane.shows("UUID"));
  // The stored keys must go along with the drawn rows, or a press could still find an identity for
  // a scanner that is no longer listed.
  EXPECT_TRUE(s.scan_pane.scanner_keys.empty());
}

// The eject row lines up with Start Scanning above it, edge to edge.
TEST_F(ScanPane, TheEjectRowIsAsWideAsStartScanning) {
  // Without it the pane would show Calibrate in place of Start Scanning, and there would be no
  // button to measure against.
  testing::write_cached_calibration(library_, scanner_a);
  PaneHarness pane;
  take_scanner_list_message(pane.state().scan_pane, pane.state().scanner_tasks, pane.state().messages.status,
                            {listed_scanner(scanner_a)});
  pane.settle();
  const auto start = pane.widgets().find("Start Scanning");
  const auto back = pane.widgets().find("◀ Eject");
  const auto through = pane.widgets().find("Eject ▶");
  ASSERT_TRUE(start && back && through);
  EXPECT_FLOAT_EQ(back->min.x, start->min.x);
  EXPECT_FLOAT_EQ(through->max.x, start->max.x);
  // The outer edges are already pinned to the button above, so equal widths make these two halves,
  // whatever gap lies between them.
  EXPECT_FLOAT_EQ(back->max.x - back->min.x, through->max.x - through->min.x) << "two halves";
}

TEST_F(ScanPane, ABusyScannerShowsItsWordAndCannotStart) {
  testing::write_cached_calibration(library_, scanner_a);
  PaneHarness pane;
  AppState& s = pane.state();
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  pane.settle();
  ASSERT_TRUE(pane.widgets().find("Start Scanning")->enabled);
  EXPECT_TRUE(pane.shows("0012AB34CD56EF789A0B0C0D"));

  // An eject whose thread still runs (it holds the sender).
  auto [tx, rx] = chan::unbounded<pipeline::GateEvent>();
  // The sender stays in scope to the end of the test, so the channel remains open and the eject
  // counts as running.
  s.scanner_tasks.eject_jobs.emplace_back().scanner = scanner_a;
  s.scanner_tasks.eject_jobs.back().events = std::move(rx);
  s.scanner_tasks.eject_jobs.back().started = std::chrono::steady_clock::now();
  pane.settle();
  EXPECT_FALSE(pane.widgets().find("Start Scanning")->enabled);
  EXPECT_TRUE(pane.shows("The scanner is ejecting"));
  EXPECT_TRUE(pane.shows("0012AB34CD56EF789A0B0C0D · ejecting"));
  EXPECT_FALSE(pane.widgets().find("Re-calibrate")->enabled);
  EXPECT_EQ(pane.widgets().find("Re-calibrate")->tooltip, "Not while the scanner is busy (ejecting)")
      << "a disabled button says why";

  // Two scans on other scanners: the limit, not a busy word.
  s.scanner_tasks.eject_jobs.clear();
  // The scans belong to scanner_b, so the selected scanner_a is idle and only the count of two can
  // stop the start.
  for (int i = 0; i < 2; ++i) {
    ScanSlot& slot = s.running.scans.emplace_back();
    slot.scanner = scanner_b;
    // Marks the slot as a scan in progress; the finished scan in a later test has a slot without
    // it.
    slot.active_scan.emplace();
  }
  pane.settle();
  EXPECT_FALSE(pane.widgets().find("Start Scanning")->enabled);
  EXPECT_TRUE(pane.shows("No more than 2 scans at a time"));
  EXPECT_FALSE(pane.shows("The scanner is ejecting"));
}

TEST_F(ScanPane, AFilmWithoutItsZeroIsRefused) {
  testing::write_cached_calibration(library_, scanner_a);
  const std::string warning = "Film not zeroed for this scanner. Edit the film and Zero it with clear base in the gate";
  // Any one of the first three pulses at zero is enough for the warning, as the second row shows
  // with only its second value missing. The fourth is infrared's and may be zero.
  const struct {
    LedPulses pulses;
    bool warned;
  } cases[] = {
      {{1200, 1500, 1900, 2400}, false},
      {{1200, 0, 1900, 2400}, true},
      {{0, 0, 0, 0}, true},
      {{1200, 1500, 1900, 0}, false},  // no infrared pulse alone does not stop a scan
  };
  for (const auto& c : cases) {
    PaneHarness pane;
    AppState& s = pane.state();
    take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
    FilmEntry film = zeroed_film();
    film.scanner_uuid = scanners::uuid_key(scanner_a);  // a film is listed for its own scanner only
    film.pulse_us = c.pulses;
    s.film_db.entries = {film};
    s.scan_pane.film_choice = FilmChoice::film(0);
    pane.settle();
    EXPECT_EQ(pane.shows(warning), c.warned);
    EXPECT_EQ(pane.widgets().find("Start Scanning")->enabled, !c.warned);
  }
}

TEST_F(ScanPane, TheUsbBufferWarningStopsAStartWhenNotEmulating) {
  ostrel::testing::ScopedEnv env(emulate, std::nullopt);
  testing::write_cached_calibration(library_, scanner_a);
  // The boundary lies between 16, which warns, and 17, which does not. An unknown limit and a
  // limit of 0 both pass without a warning.
  const struct {
    std::optional<uint32_t> limit;
    bool warned;
  } cases[] = {{std::nullopt, false}, {0u, false}, {16u, true}, {17u, false}, {512u, false}};
  for (const auto& c : cases) {
    PaneHarness pane;
    AppState& s = pane.state();
    // Copies the value into the function, which the pane calls while drawing and which therefore
    // should not depend on the loop's variable.
    s.scan_pane.usbfs_limit_mb = [limit = c.limit] { return limit; };
    take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
    pane.settle();
    const std::string text = c.limit ? usb_buffer_warning(c.limit, 0).value_or("") : "";
    // The text is empty when there is no warning, and the first half of the condition avoids a
    // search for an empty label. The 99 appears only in a failure's output, standing for an
    // unknown limit.
    EXPECT_EQ(!text.empty() && pane.shows(text), c.warned) << c.limit.value_or(99);
    EXPECT_EQ(pane.widgets().find("Start Scanning")->enabled, !c.warned) << c.limit.value_or(99);
  }
}

TEST_F(ScanPane, TheCachedCalibrationIsReadOncePerChangeNotPerFrame) {
  PaneHarness pane;
  AppState& s = pane.state();
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  for (int i = 0; i < 200; ++i) pane.frame();
  // Two hundred frames and one read: a scanner without a calibration is remembered as such, not
  // looked up again at each frame.
  EXPECT_EQ(s.scan_pane.scan_pane_cache.calibration_reads, 1u);
  EXPECT_TRUE(pane.shows("Calibrate"));

  // A calibration runs and writes its record; the pane sees it once the task ends.
  // A task that has stopped answering but whose thread still runs: no
  // status rows, the buttons are back and the scanner stays busy.
  auto [tx, rx] = chan::unbounded<pipeline::ScannerTaskEvent>();
  s.scanner_tasks.calibration_jobs.emplace_back().scanner = scanner_a;
  s.scanner_tasks.calibration_jobs.back().events = std::move(rx);
  // The timeout alone does not free the scanner. Its channel is still open, so Calibrate is drawn
  // but disabled.
  s.scanner_tasks.calibration_jobs.back().timed_out = true;
  pane.settle();
  EXPECT_FALSE(pane.widgets().find("Calibrate")->enabled);
  EXPECT_TRUE(pane.shows("The scanner is calibrating"));
  testing::write_cached_calibration(library_, scanner_a);
  pane.settle();
  EXPECT_TRUE(pane.shows("Calibrate")) << "read again only when the task ends";
  // The end of the task is what makes the pane look again, which brings the count from one to two;
  // the file written above was not enough.
  s.scanner_tasks.calibration_jobs.clear();
  pane.settle();
  // The label has to match whole, so the "Calibrated" and "Re-calibrate" now on the pane do not
  // count as "Calibrate".
  EXPECT_FALSE(pane.shows("Calibrate"));
  EXPECT_TRUE(pane.widgets().find("Start Scanning")->enabled);
  EXPECT_EQ(s.scan_pane.scan_pane_cache.calibration_reads, 2u);

  // A record with its flat field but no rotation still asks for a
  // calibration, and Calibrate then goes straight to the rotation.
  testing::write_cached_calibration(library_, scanner_a, false);
  // The second scanner makes this a different list, which leads to the third read. The selection
  // stays on scanner_a, as the dialog's scanner shows below.
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(scanner_a), listed_scanner(scanner_b)});
  pane.settle();
  EXPECT_EQ(s.scan_pane.scan_pane_cache.calibration_reads, 3u);
  ASSERT_TRUE(pane.click("Calibrate"));
  EXPECT_EQ(s.scanner_tasks.rotation_dialog, scanner_a);
  EXPECT_FALSE(s.scanner_tasks.flat_field_dialog);
}

// The ways a library's flat-field image stops loading, each undone by
// writing `whole` back.
struct FlatFieldBreak {
  const char* what;
  // Returns nothing because the ASSERT macros can only be used in functions returning void. A
  // failure in it ends this call, not the test.
  std::function<void()> breaks;
};
// Only the image is touched. The record beside it keeps its date and still names the image, so a
// pane that trusted the record alone would go on showing "Calibrated". Each function holds its own
// copies of the path and the bytes and can be called after this returns.
std::vector<FlatFieldBreak> flat_field_breaks(const std::filesystem::path& image, const std::string& whole) {
  return {
      {"not a picture", [image] { ASSERT_TRUE(pipeline::write_file_replacing(image, "not a flat field").ok()); }},
      {"cut short",
       [image, whole] { ASSERT_TRUE(pipeline::write_file_replacing(image, whole.substr(0, whole.size() / 2)).ok()); }},
      {"gone", [image] { std::filesystem::remove(image); }},
  };
}

// The pane offers what a scan would meet: calibration files brought into
// the library (as an import brings them) count once the library's contents
// are read again, and a flat field that is there but does not load is no
// calibration, neither for the button nor for the "Calibrated" date.
TEST_F(ScanPane, TheScannerIsCalibratedOnlyWhileItsFlatFieldLoads) {
  PaneHarness pane;
  AppState& s = pane.state();
  // Scanner_a is first in both lists, so it stays the selected one while the second entry comes
  // and goes.
  const auto list = [&](bool with_b) {
    std::vector<ScannerListEntry> entries{listed_scanner(scanner_a)};
    if (with_b) entries.push_back(listed_scanner(scanner_b));
    take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, std::move(entries));
    pane.settle();
  };
  list(false);
  ASSERT_TRUE(pane.shows("Calibrate"));

  testing::write_cached_calibration(library_, scanner_a);
  // The list of scanners has not changed here, so this call is what makes the pane notice the new
  // files.
  reload_library_contents(s);
  pane.settle();
  EXPECT_FALSE(pane.shows("Calibrate")) << "the copy that came into the library counts";
  ASSERT_TRUE(pane.widgets().find("Start Scanning"));
  EXPECT_TRUE(pane.widgets().find("Start Scanning")->enabled);
  EXPECT_TRUE(pane.shows("2026-03-01"));

  const std::filesystem::path image = pipeline::scanner_folder_path_in(library_, scanner_a) / testing::test_flat_field_name;
  const std::string whole = read_whole_file(image).value_or("");
  // A failed read gives an empty string, which would later be written back as the whole image, so
  // the test stops here instead.
  ASSERT_GT(whole.size(), 100u);
  const std::vector<FlatFieldBreak> cases = flat_field_breaks(image, whole);
  bool with_b = false;
  for (const auto& c : cases) {
    c.breaks();
    // Flipping the flag makes each list differ from the one before: a alone, then a and b after
    // the break, then a alone after the repair. The test after this one covers polls whose list
    // stays the same.
    list(with_b = !with_b);
    EXPECT_TRUE(pane.shows("Calibrate")) << c.what;
    EXPECT_FALSE(pane.widgets().find("Start Scanning")) << c.what;
    EXPECT_FALSE(pane.shows("Calibrated")) << c.what << ": no date for a flat field that does not load";
    EXPECT_FALSE(pane.shows("2026-03-01")) << c.what;

    ASSERT_TRUE(pipeline::write_file_replacing(image, whole).ok());
    list(with_b = !with_b);
    EXPECT_FALSE(pane.shows("Calibrate")) << c.what << ", then whole again";
    EXPECT_TRUE(pane.shows("Calibrated")) << c.what;
  }
}

// The scanner list is polled every few seconds with the same list: a flat
// field removed or damaged while the window runs takes "Calibrated" and
// Start Scanning away at the next poll, before a press could be refused,
// and a poll that finds the files as they were reads nothing again.
TEST_F(ScanPane, APollSeesAFlatFieldThatWentWhileTheWindowRuns) {
  PaneHarness pane;
  AppState& s = pane.state();
  const auto poll = [&] {
    take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
    pane.settle();
  };
  testing::write_cached_calibration(library_, scanner_a);
  poll();
  ASSERT_TRUE(pane.shows("Calibrated"));
  const std::filesystem::path image = pipeline::scanner_folder_path_in(library_, scanner_a) / testing::test_flat_field_name;
  const std::string whole = read_whole_file(image).value_or("");
  ASSERT_GT(whole.size(), 100u);

  for (const FlatFieldBreak& c : flat_field_breaks(image, whole)) {
    // A copy of the count taken before the poll, so the comparison after it covers that poll
    // alone.
    const uint64_t reads = s.scan_pane.scan_pane_cache.calibration_reads;
    poll();
    EXPECT_EQ(s.scan_pane.scan_pane_cache.calibration_reads, reads) << c.what << ": files as they were, nothing read";
    c.breaks();
    poll();
    EXPECT_FALSE(pane.shows("Calibrated")) << c.what;
    EXPECT_TRUE(pane.shows("Calibrate")) << c.what;
    EXPECT_FALSE(pane.widgets().find("Start Scanning")) << c.what;

    ASSERT_TRUE(pipeline::write_file_replacing(image, whole).ok());
    // The repair is noticed in the same way as the damage, by the next poll with an unchanged
    // list.
    poll();
    EXPECT_TRUE(pane.shows("Calibrated")) << c.what << ", then whole again";
    ASSERT_TRUE(pane.widgets().find("Start Scanning")) << c.what;
    EXPECT_TRUE(pane.widgets().find("Start Scanning")->enabled) << c.what;
  }
}

// On a 1366 × 768 screen the window is 720 points high and, with a scan's
// card at the column's foot, the pane scrolls: a refused start's message,
// its last line, is brought into view whole as it comes.
TEST_F(ScanPane, ANewFailureAtThePanesFootIsShownWhole) {
  ostrel::testing::ScopedEnv env(emulate, "1");
  testing::write_cached_calibration(library_, scanner_a);
  // Draws the side panel's column in place of the bare pane, because the scrolling under test
  // depends on the height that the cards leave free.
  PaneHarness pane([](AppState& s) {
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // The column as the window splits it: the cards take its foot.
    const float cards = s.running.scans.empty() ? 0.0f : scan_card_area_height(s.scan_cards_height, screen.y);
    ImGui::SetNextWindowPos(ImVec2(screen.x - side_panel_width, 0));
    ImGui::SetNextWindowSize(ImVec2(side_panel_width, screen.y - cards));
    ImGui::Begin("##side", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_side_panel_split(s, nullptr, ImGui::GetContentRegionAvail().y);
    ImGui::End();
  });
  // Set before the first frame. The body reads the size again at each frame, so the column follows
  // it.
  ImGui::GetIO().DisplaySize = ImVec2(1318, 720);
  AppState& s = pane.state();
  ScanSlot other;  // another roll's scan, with its card
  other.roll_id = 7;
  other.finalised = true;
  other.finished_at = std::chrono::steady_clock::now();
  // A slot in the list is what makes the body give the column's foot to the cards; with none, the
  // pane would have the full height.
  s.running.scans.push_back(std::move(other));
  s.scan_cards_height = 180;
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status, {listed_scanner(scanner_a)});
  pane.settle();
  ASSERT_TRUE(pane.shows("Start Scanning"));
  const std::string message =
      "insufficient disk space in /home/photographer/.ostrel/scans/20261224-101500-ab12cd34: 536870912 B free";
  s.messages.status = message;
  // ImGui applies a scroll request in a later frame than the one that makes it, so the new line
  // needs a few frames to come into view.
  for (int i = 0; i < 4; ++i) pane.frame();
  const auto line = pane.widgets().find(message);
  ASSERT_TRUE(line);
  const auto shown = testing::shown_rect(*line);
  ASSERT_TRUE(shown) << "the message shows";
  // The first rectangle is the part left visible, the second the whole line as laid out; equal
  // sizes mean that nothing was cut off.
  EXPECT_FLOAT_EQ(shown->max.y - shown->min.y, line->max.y - line->min.y) << "all of its height";
  EXPECT_FLOAT_EQ(shown->max.x - shown->min.x, line->max.x - line->min.x) << "all of its width";
  // The column ends at 720 - 180 = 540, so the line's lower edge must be at 540 or above.
  EXPECT_LE(line->max.y, 720.0f - 180.0f) << "above the card";
}

TEST_F(ScanPane, PickingAnotherScannerClearsTheMessage) {
  PaneHarness pane;
  AppState& s = pane.state();
  take_scanner_list_message(s.scan_pane, s.scanner_tasks, s.messages.status,
                            {listed_scanner(scanner_a), listed_scanner(scanner_b)});
  s.messages.status = "This scanner has no calibration to take slide film's exposure from";
  // Re-choosing the selected entry keeps it.
  ASSERT_TRUE(pane.click("0012AB34CD56EF789A0B0C0D"));
  // The first click opens the list and this one picks from it. The closed box and the open entry
  // carry the same label, so the same call serves for both.
  ASSERT_TRUE(pane.click("0012AB34CD56EF789A0B0C0D"));
  EXPECT_EQ(s.scan_pane.selected_scanner, 0u);
  EXPECT_TRUE(s.messages.status);
  ASSERT_TRUE(pane.click("0012AB34CD56EF789A0B0C0D"));
  ASSERT_TRUE(pane.click("000000421111111122222222"));
  EXPECT_EQ(s.scan_pane.selected_scanner, 1u);
  // Only a real change of scanner clears the message, since what it said was about the scanner
  // selected before.
  EXPECT_FALSE(s.messages.status);
  EXPECT_TRUE(pane.shows("00000042-11111111-22222222"));
}

}  // namespace
}  // namespace ostrel::gui
