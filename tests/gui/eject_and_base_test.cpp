// The eject row and the automatic film base of the Scan pane, with
// scripted thread bodies and a scripted clock; the gate pulses, the blue
// field ratio and the scan request a found base turns into.
#include "gui/app/state_parts.h"
#include "gui/library/transfer_summary.h"
#include "gui/scan/pane/gate_pulses.h"
#include "gui/scan/tasks/auto_film_base.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/scan/tasks/eject_row.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "legacy/film_base_reading.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "scripted_tasks.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "window_shown.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using testing::listed_scanner;
using testing::PaneHarness;
using testing::ScriptedTasks;
using testing::window_shown;

// The tests click through the pane without a scanner: ScriptedTasks stands in for the thread
// bodies, keeps each request with its event channel, and lets the test send the outcome. settle()
// then draws the frames in which the pane takes that outcome and turns it into a note, a question
// or a queued scan. Most tests begin with list_calibrated(), since the gate exposure of the
// automatic and slide choices needs a calibration on disk. Calibration and library location are
// cached for the whole process, so the fixture clears them, and time moves only when the script
// advances it.
const scanners::ScannerUuid scanner_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};

FilmEntry zeroed_film() {
  FilmEntry f;
  f.manufacturer = "Kodak";
  f.series = "Portra";
  // Four non-zero pulses are what makes this film count as zeroed; the test of the disabled
  // buttons sets them to 0 for the opposite.
  f.pulse_us = {1200, 1500, 1900, 2400};
  f.scanner_uuid = scanners::uuid_key(scanner_a);  // a film is listed for its own scanner only
  return f;
}

pipeline::AutoBaseFound found_base(pipeline::BaseKind kind) {
  pipeline::AutoBaseFound f;
  f.read_as = kind;
  f.exposure.pulses = {410, 520, 980, 1500};
  // Blue minus red is 0.50 - 0.30 = 0.20, the figure that the question about an uncertain base
  // quotes.
  f.density = {0.30f, 0.42f, 0.50f};
  f.from_edge_mm = 12.5f;
  return f;
}

class EjectAndBase : public ::testing::Test {
 protected:
  EjectAndBase()
      : home_("eject_and_base_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        source_(library_) {
    // home_ is already in place when the body runs, so the next lookup finds this test's library.
    // The calibration is dropped as well because all tests share one scanner id.
    library::reset_library_location_cache();
    pipeline::forget_cached_calibration(scanner_a);
    // The scripted bodies go in before the first frame, so no click can start a real thread body.
    script_.install(pane_.state());
  }
  ~EjectAndBase() override { library::reset_library_location_cache(); }

  // The calibration file is written before the scanner is announced, so the frames that follow
  // find it.
  void list_calibrated() {
    testing::write_cached_calibration(library_, scanner_a);
    take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(scanner_a)});
    pane_.settle();
  }
  AppState& s() { return pane_.state(); }
  // The note is looked up afresh on each call, because a new scanner list can remove it; null
  // means the scanner has none.
  ScannerNote* note() { return s().scan_pane.scanner_notes.find(scanner_a); }

  // Members are built in this order and destroyed in reverse: the library path needs the home
  // folder, the source needs the path, and the pane goes away before the script installed in its
  // state.
  ostrel::testing::TempHome home_;
  std::filesystem::path library_;
  testing::LibraryFolderSource source_;
  ScriptedTasks script_;
  PaneHarness pane_;
};

TEST_F(EjectAndBase, EjectOutcomesBecomeTheInformationLine) {
  list_calibrated();
  s().film_db.entries = {zeroed_film()};
  s().scan_pane.film_choice = FilmChoice::film(0);
  struct Case {
    const char* name;
    pipeline::GateEvent event;
    const char* text;
    bool warning;
  };
  const Case cases[] = {
      {"ejected", pipeline::EjectOutcome::ejected, "Film ejected", false},
      {"stopped", pipeline::EjectOutcome::stopped, "Eject stopped", false},
      {"gate empty", pipeline::EjectOutcome::gate_empty, "The gate was empty: there was no film to eject.", false},
      {"gave up", pipeline::EjectOutcome::timed_out,
       "Eject timed out: the film did not clear the gate. Remove it by hand.", true},
      {"failed", fail("the transport did not answer"), "Eject failed: the transport did not answer", true},
  };
  // The direction flips after each case, so both buttons and both tooltips are covered while the
  // outcomes are walked through once.
  bool through = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the list makes ejects[0] the request of this case.
    script_.ejects.clear();
    ASSERT_TRUE(pane_.hover(through ? "Eject ▶" : "◀ Eject"));
    EXPECT_EQ(pane_.widgets().find(through ? "Eject ▶" : "◀ Eject")->tooltip,
              through ? "Run the film on through and out of the far side; stops on its own once the film has left"
                      : "Run the film back out the way it came in; stops on its own once the film has left");
    ASSERT_TRUE(pane_.click(through ? "Eject ▶" : "◀ Eject"));
    ASSERT_EQ(script_.ejects.size(), 1u);
    const pipeline::EjectRequest& r = script_.ejects[0].request;
    EXPECT_EQ(r.scanner, scanner_a);
    EXPECT_EQ(r.pulses, zeroed_film().pulse_us) << "the film's Zero";
    EXPECT_EQ(r.through, through);
    pane_.settle();
    EXPECT_FALSE(pane_.shows("◀ Eject")) << "the status rows stand in its place";
    ASSERT_TRUE(pane_.hover("Stop"));
    EXPECT_EQ(pane_.widgets().find("Stop")->tooltip, "Halt the transport where it is");
    // While the eject runs the scanner counts as busy, and this also disables Start Scanning.
    EXPECT_EQ(scanner_busy_reason(s().running, s().scanner_tasks, scanner_a), ScannerBusy::Ejecting);
    EXPECT_FALSE(pane_.widgets().find("Start Scanning")->enabled);
    ASSERT_TRUE(script_.ejects[0].events->send(c.event));
    pane_.settle();
    EXPECT_TRUE(pane_.shows(c.text));
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(note()->info_is_warning, c.warning);
    // Seven whole seconds later a plain note is still there; after eight it is gone.
    script_.advance(7'999ms);
    pane_.settle();
    EXPECT_TRUE(pane_.shows(c.text));
    // The clock now stands at 8.999 seconds, which counts as eight whole seconds; the step before
    // stood at 7.999, which counts as seven.
    script_.advance(1'000ms);
    pane_.settle();
    EXPECT_EQ(pane_.shows(c.text), c.warning) << "a warning stays";
    // The scanner's entry in the list carries the failure as long as the warning stays, and is the
    // bare serial otherwise.
    EXPECT_EQ(scanner_entry_text(s().scan_pane, s().running, s().scanner_tasks, 0),
              c.warning ? "0012AB34CD56EF789A0B0C0D · eject failed" : "0012AB34CD56EF789A0B0C0D");
    through = !through;
  }
}

TEST_F(EjectAndBase, StopAsksOnceAndAStartClearsTheWarning) {
  list_calibrated();
  s().film_db.entries = {zeroed_film()};
  s().scan_pane.film_choice = FilmChoice::film(0);
  // entry() creates the note if there is none, so a leftover warning can be set up without running
  // a failed eject first.
  ScannerNote& n = s().scan_pane.scanner_notes.entry(scanner_a);
  n.info_text = "Eject timed out: the film did not clear the gate. Remove it by hand.";
  n.info_is_warning = true;
  ASSERT_TRUE(pane_.click("◀ Eject"));
  EXPECT_FALSE(note()->info_text) << "an eject's start clears the line";
  pane_.settle();
  ASSERT_TRUE(pane_.click("Stop"));
  pane_.frame();
  // The flag is shared with the running body. Setting it does not end the eject: the row shows
  // "Stopping…" with Stop disabled until the outcome arrives, so a second request cannot be made.
  EXPECT_TRUE(script_.ejects[0].request.cancel->load());
  EXPECT_TRUE(pane_.shows("Stopping…"));
  EXPECT_FALSE(pane_.widgets().find("Stop")->enabled);
  // A note for a scanner that was unplugged meanwhile is dropped.
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {});
  // The eject still reports after its scanner has left the list, and that late outcome must not
  // bring the note back.
  ASSERT_TRUE(script_.ejects[0].events->send(pipeline::EjectOutcome::stopped));
  pane_.settle();
  EXPECT_EQ(s().scan_pane.scanner_notes.find(scanner_a), nullptr);
}

TEST_F(EjectAndBase, TheEjectButtonsSayWhyTheyAreDisabled) {
  struct Case {
    const char* name;
    FilmChoice choice;
    bool calibrated;
    bool busy;
    const char* hover;  // none: enabled
  };
  // Automatic and slide choices take their gate exposure from the calibration, while a film brings
  // its own pulses. That is why film 1 stays disabled although a calibration exists, and why the
  // last case differs from the one before by the busy scanner alone.
  const Case cases[] = {
      {"auto, no calibration", FilmChoice{FilmChoice::auto_code}, false, false, gate_uncalibrated_text.data()},
      {"slide, no calibration", FilmChoice{FilmChoice::colour_slide_code}, false, false, gate_uncalibrated_text.data()},
      {"film without its Zero", FilmChoice::film(1), true, false, gate_unzeroed_text.data()},
      {"auto, calibrated", FilmChoice{FilmChoice::auto_code}, true, false, nullptr},
      {"auto, busy", FilmChoice{FilmChoice::auto_code}, true, true, eject_busy_text.data()},
  };
  FilmEntry unzeroed = zeroed_film();
  unzeroed.pulse_us = {0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cached copy is dropped along with the files, or a case without calibration would still
    // see that of an earlier one.
    pipeline::forget_cached_calibration(scanner_a);
    std::filesystem::remove_all(library_);
    if (c.calibrated) testing::write_cached_calibration(library_, scanner_a);
    take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(scanner_a)});
    // The pane keeps what it worked out for the last frame; marking that as invalid makes it look
    // at this case's files and films.
    s().scan_pane.scan_pane_cache.valid = false;
    s().film_db.entries = {zeroed_film(), unzeroed};
    s().scan_pane.film_choice = c.choice;
    // The busy state of an earlier case must not leak into this one.
    s().scanner_tasks.film_window.reset();
    if (c.busy) s().scanner_tasks.film_window = FilmWindow{scanner_a};
    for (const char* label : {"◀ Eject", "Eject ▶"}) {
      ASSERT_TRUE(pane_.hover(label));
      auto w = pane_.widgets().find(label);
      EXPECT_EQ(w->enabled, c.hover == nullptr) << label;
      if (c.hover != nullptr) EXPECT_EQ(w->tooltip, c.hover) << label;
    }
  }
}

TEST_F(EjectAndBase, GatePulsesForEachChoice) {
  struct Pulse {
    uint32_t p;
    float ratio;
    uint32_t gate;
  };
  // The gate pulse is about 1.365 times the flat field's at ratio 1, held between 10 and 62,500: 7
  // would give 9.6 and becomes 10, and 50,000 would give 68,250 and becomes 62,500. The last case
  // shows that a huge pulse ends at the upper limit instead of wrapping round.
  for (const Pulse& c : {Pulse{200, 1.0f, 273}, Pulse{300, 1.0f, 409}, Pulse{400, 1.0f, 546}, Pulse{1, 1.0f, 10},
                         Pulse{7, 1.0f, 10}, Pulse{50'000, 1.0f, 62'500}, Pulse{4'000'000'000u, 0.001f, 62'500}}) {
    EXPECT_EQ(slide_gate_pulse(c.p, c.ratio), c.gate) << c.p << " at " << c.ratio;
  }
  list_calibrated();
  // The record belongs to the pane's cache; this pointer is good as long as the cache keeps it,
  // and no frame is drawn while it is in use.
  const Calibration* cached = s().scan_pane.scan_pane_cache.calibration.record.get();
  ASSERT_NE(cached, nullptr);
  const LedPulses flat = cached->uniformity->pulse_us;
  // Auto reads the gate at twice the flat field, then at the last search's exposure.
  s().scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  EXPECT_EQ(gate_pulses_for_choice(s().scan_pane, s().film_db, s().scanner_tasks, scanner_a, cached),
            (LedPulses{flat[0] * 2, flat[1] * 2, flat[2] * 2, 0}));
  // An exposure remembered for this scanner takes precedence over the doubled flat field.
  s().scanner_tasks.last_auto_exposure.emplace_back(scanner_a, LedPulses{11, 22, 33, 44});
  EXPECT_EQ(gate_pulses_for_choice(s().scan_pane, s().film_db, s().scanner_tasks, scanner_a, cached),
            (LedPulses{11, 22, 33, 44}));
  // A slide: the flat field's pulses through the blue field's ratio.
  s().scan_pane.film_choice = FilmChoice{FilmChoice::bw_slide_code};
  auto ratio = blue_field_ratio(scanner_a);
  ASSERT_TRUE(ratio.ok()) << ratio.error().message;
  EXPECT_GT(*ratio, 0.5f);
  EXPECT_LT(*ratio, 1.5f);
  // The expected value scales the first channel's pulse and uses it for all three colours; the
  // fourth pulse stays 0.
  const uint32_t g = slide_gate_pulse(flat[0], *ratio);
  EXPECT_EQ(gate_pulses_for_choice(s().scan_pane, s().film_db, s().scanner_tasks, scanner_a, cached),
            (LedPulses{g, g, g, 0}));
  // Without a scanner there are no pulses, even when a calibration is passed in.
  EXPECT_EQ(gate_pulses_for_choice(s().scan_pane, s().film_db, s().scanner_tasks, std::nullopt, cached), std::nullopt);
}

TEST_F(EjectAndBase, TheBlueFieldRatioIsCachedAndADarkFieldIsRefusedAndLogged) {
  // Half the frame dark: the median falls under a tenth of the middle band's mean.
  cv::Mat dark(480, 64, CV_32FC1, cv::Scalar(0.0f));
  // The middle band is 64 rows, 208 to 271, and lies wholly inside the lit rows, so its mean is
  // 0.9. Just 80 of 480 rows are lit, so the median is 0, below the limit of 0.09.
  dark.rowRange(200, 280).setTo(0.9f);
  auto refused = blue_plane_ratio(dark);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the blue LED's field is dark over half the frame");
  cv::Mat even(480, 64, CV_32FC1, cv::Scalar(0.8f));
  // A hundred dark rows of 480 are too few to move the median and do not reach the middle band, so
  // the ratio stays 1.
  even.rowRange(0, 100).setTo(0.4f);
  auto ratio = blue_plane_ratio(even);
  ASSERT_TRUE(ratio.ok());
  EXPECT_FLOAT_EQ(*ratio, 1.0f) << "median 0.8 over the middle band's mean 0.8";

  // The median is the value at index n / 2 of the sorted values, exactly,
  // also with negative values, ties and an odd count.
  for (const cv::Size size : {cv::Size(64, 480), cv::Size(37, 91), cv::Size(3, 1)}) {
    cv::Mat noisy(size, CV_32FC1);
    cv::randu(noisy, cv::Scalar(-0.2f), cv::Scalar(1.0f));
    // A constant row produces the ties. In the image of one row it fills everything, and the ratio
    // is 1.
    noisy.row(0).setTo(0.5f);
    std::vector<float> sorted(noisy.begin<float>(), noisy.end<float>());
    std::sort(sorted.begin(), sorted.end());
    // An image with fewer than 64 rows uses all of them as its band. With 91 rows the band starts
    // at (91 - 64) / 2 = 13.
    const int band = std::min(64, noisy.rows);
    const double band_mean = cv::mean(noisy.rowRange((noisy.rows - band) / 2, (noisy.rows - band) / 2 + band))[0];
    auto got = blue_plane_ratio(noisy);
    ASSERT_TRUE(got.ok()) << size;
    // An even count takes the upper of the two middle values: 64 * 480 = 30,720 values give index
    // 15,360. The odd 37 * 91 = 3,367 give index 1,683.
    EXPECT_FLOAT_EQ(*got, static_cast<float>(sorted[sorted.size() / 2] / band_mean)) << size;
  }

  // A flat field file whose blue plane is dark: the slide gate cannot be read.
  list_calibrated();
  pipeline::FlatFieldImage image;
  image.red = cv::Mat(480, 64, CV_32FC1, cv::Scalar(0.9f));
  // A cv::Mat assignment shares its pixels, so green is cloned to be a plane of its own.
  image.green = image.red.clone();
  image.blue = dark;
  auto tiff = pipeline::encode_flat_field_tiff(image);
  ASSERT_TRUE(tiff.ok());
  const auto file = pipeline::cached_flat_field_file(scanner_a);
  ASSERT_TRUE(file);
  // The counter runs on across tests, so the reads are measured as a difference.
  const uint64_t reads = blue_field_ratio_reads();
  ASSERT_TRUE(blue_field_ratio(scanner_a).ok());
  ASSERT_TRUE(blue_field_ratio(scanner_a).ok());
  EXPECT_EQ(blue_field_ratio_reads(), reads + 1) << "the same file is read once";
  // The appended zero byte makes the file longer than the plain encoding while the image stays
  // readable. The ratio cached for the old file must not be used for this one.
  ASSERT_TRUE(pipeline::write_file_replacing(*file, *tiff + std::string(1, '\0')).ok());
  ostrel::testing::LogCapture log;
  s().scan_pane.film_choice = FilmChoice{FilmChoice::colour_slide_code};
  // Drawing with a slide chosen makes the pane ask for the ratio before the test does, so the
  // single log line below covers several requests.
  pane_.settle();
  auto failed = blue_field_ratio(scanner_a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "the blue LED's field is dark over half the frame");
  EXPECT_FALSE(pane_.widgets().find("◀ Eject")->enabled);
  const auto lines =
      log.matching(fmt::format("calibration: {} cannot be used: the blue LED's field is dark over "
                               "half the frame",
                               file->string()));
  ASSERT_EQ(lines.size(), 1u) << "logged once for the file, then taken from the cache";
  for (const auto& l : log.lines()) {
    if (l.message.starts_with("calibration:")) EXPECT_EQ(l.target, "ostrel::pipeline::calibration");
  }
}

TEST_F(EjectAndBase, StartScanningWithAutoRunsTheSearchAndItsOutcomesTakeTheirPaths) {
  list_calibrated();
  s().scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  // The Type is handed to the search as film_kind 2. It does not decide the scan: the last case
  // finds a colour negative and the request follows that.
  s().scan_pane.film_pane.auto_film_type = AutoFilmType::black_and_white;  // the pane's Type
  struct Case {
    const char* name;
    pipeline::AutobaseEvent event;
    std::optional<std::string> failure;
    std::optional<std::string> label;
    std::optional<std::string> info;
    bool queued;
  };
  const std::string nobase1 =
      "No clear film base in the first 150 mm of the film; it is back at the start. Zero this film by hand: Film, New…";
  const std::string nobase2 =
      "No clear film base in the film, which ended after 80 mm. Zero this film by hand: Film, New…";
  // In a not-found outcome the second value is the distance searched in millimetres and the last
  // tells whether the film ended there, which selects between the two messages. A failure arrives
  // as plain text instead of an outcome.
  const Case cases[] = {
      {"not found, back at the start", pipeline::AutoBaseOutcome(pipeline::AutoBaseNotFound{{1, 0.0f}, 150.0f, false}),
       nobase1, "no film base found", std::nullopt, false},
      {"not found, film ended", pipeline::AutoBaseOutcome(pipeline::AutoBaseNotFound{{0, 0.0f}, 80.0f, true}), nobase2,
       "no film base found", std::nullopt, false},
      {"no film", pipeline::AutoBaseOutcome(pipeline::AutoBaseNoFilm{}),
       "No film reached the gate. Push the film in until the rollers take it, then Start Scanning again.",
       "no film found", std::nullopt, false},
      {"failed", std::string("the LEDs did not level"), "Auto film base failed: the LEDs did not level",
       "auto film base failed", std::nullopt, false},
      {"cancelled", pipeline::AutoBaseOutcome(pipeline::AutoBaseCancelled{}), std::nullopt, std::nullopt,
       "Auto film base cancelled. The film is where it stopped.", false},
      {"colour negative", pipeline::AutoBaseOutcome(found_base(pipeline::BaseKind::colour_negative)), std::nullopt,
       std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.searches.clear();
    // Both lists are emptied for each case, so index 0 below belongs to this case and an action
    // left over cannot pass as a new one.
    s().scan_pane.pane_actions.clear();
    ASSERT_TRUE(pane_.click("Start Scanning"));
    pane_.settle();
    ASSERT_EQ(script_.searches.size(), 1u);
    const pipeline::AutobaseRun& run = script_.searches[0].run;
    EXPECT_EQ(run.scanner, scanner_a);
    EXPECT_EQ(run.film_kind, 2);
    EXPECT_TRUE(run.return_to_start);
    EXPECT_FLOAT_EQ(run.zero.setpoint, 0.9f);
    EXPECT_FLOAT_EQ(run.zero.infrared_setpoint, 0.3f);
    EXPECT_FLOAT_EQ(run.zero.tolerance, 0.01f);
    EXPECT_EQ(run.zero.measurement_limit, 20u);
    EXPECT_TRUE(pane_.shows("Starting…"));
    ASSERT_TRUE(pane_.hover("Cancel"));
    EXPECT_EQ(pane_.widgets().find("Cancel")->tooltip, "Stop looking for the film base; the film stays where it is");
    EXPECT_FALSE(pane_.widgets().find("◀ Eject")->enabled) << "not while the search runs";
    ASSERT_TRUE(script_.searches[0].run.events.send(c.event));
    pane_.settle();
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(note()->failure_message, c.failure);
    // The label is compared where one is expected; in the other cases the missing failure message
    // carries the check.
    if (c.label) EXPECT_EQ(note()->failure_label, *c.label);
    EXPECT_EQ(note()->info_text, c.info);
    EXPECT_EQ(s().scan_pane.pane_actions.size(), c.queued ? 1u : 0u);
    EXPECT_TRUE(pane_.shows("Start Scanning")) << "the button is back";
  }
  // The colour negative is the last case and the one that queues a scan, so its request is still
  // here after the loop.
  ASSERT_EQ(s().scan_pane.pane_actions.size(), 1u);
  const ScanRequest& r = std::get<StartScan>(s().scan_pane.pane_actions[0]).request;
  EXPECT_EQ(r.capture_kind, scanners::CaptureKind::negative_hdr);
  EXPECT_EQ(r.film->process, FilmProcess::c41);
  EXPECT_EQ(r.film->auto_base->read_as, "colour negative");
  // Just the found base leaves an exposure behind; the searches that failed, were cancelled or
  // found nothing add none.
  EXPECT_EQ(s().scanner_tasks.last_auto_exposure.size(), 1u);
}

TEST_F(EjectAndBase, AnUncertainBaseAsksWhatFilmItIs) {
  list_calibrated();
  s().scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  // Infrared is turned off before the search starts, and the request made after the answer must
  // still carry that choice.
  s().scan_pane.keep_infrared = false;
  ASSERT_TRUE(pane_.click("Start Scanning"));
  pane_.settle();
  ASSERT_EQ(script_.searches.size(), 1u);
  ASSERT_TRUE(
      script_.searches[0].run.events.send(pipeline::AutoBaseOutcome(found_base(pipeline::BaseKind::uncertain))));
  pane_.settle();
  EXPECT_TRUE(s().scan_pane.pane_actions.empty()) << "no scan starts by itself";
  // The exposure is remembered as soon as the base is found, before the question is answered, so
  // the gate can be read with it even if no scan follows.
  ASSERT_EQ(s().scanner_tasks.last_auto_exposure.size(), 1u);
  EXPECT_EQ(s().scanner_tasks.last_auto_exposure[0].second, (LedPulses{410, 520, 980, 1500}));
  ASSERT_TRUE(s().scanner_tasks.ambiguous_base);
  ASSERT_TRUE(window_shown("What film is this?"));
  // The sentence is broken into lines at spaces.
  std::string sentence;
  // The label contains line breaks that depend on the window's width, so it is found by its
  // beginning and compared after the breaks have been turned back into spaces.
  for (const auto& widget : pane_.widgets().widgets()) {
    if (widget.label.starts_with("The film base on")) sentence = widget.label;
  }
  EXPECT_NE(sentence.find('\n'), std::string::npos) << "wider than the window";
  std::replace(sentence.begin(), sentence.end(), '\n', ' ');
  EXPECT_EQ(
      sentence,
      "The film base on 0012AB34CD56EF789A0B0C0D is neither clearly a colour negative's nor a black-and-white "
      "film's: it is 0.20 denser in blue than in red, where an orange mask is 0.35 or more and a neutral base 0.12 "
      "or less.");
  ASSERT_TRUE(pane_.click("Black and white"));
  EXPECT_FALSE(s().scanner_tasks.ambiguous_base);
  ASSERT_EQ(s().scan_pane.pane_actions.size(), 1u);
  const ScanRequest& r = std::get<StartScan>(s().scan_pane.pane_actions[0]).request;
  // The answer decides the kind of capture and the process, here black and white, because the
  // search could not tell.
  EXPECT_EQ(r.capture_kind, scanners::CaptureKind::bw_hdr8);
  ASSERT_TRUE(r.film);
  EXPECT_EQ(r.film->process, FilmProcess::bw);
  EXPECT_EQ(r.film->series, "Auto");
  // The film is made up for this scan and is not an entry of the film list, so it has no id and no
  // manufacturer.
  EXPECT_TRUE(r.film->id.empty() && r.film->manufacturer.empty());
  EXPECT_EQ(r.film->pulse_us, (LedPulses{410, 520, 980, 1500}));
  EXPECT_EQ(r.pulses, (LedPulses{410, 520, 980, 1500}));
  // The record keeps what the search read, not what the user answered.
  EXPECT_EQ(r.film->auto_base->read_as, "uncertain");
  EXPECT_FLOAT_EQ(r.film->auto_base->from_edge_mm, 12.5f);
  EXPECT_EQ(r.scanner, scanner_a);
  EXPECT_FALSE(r.infrared);
  EXPECT_FALSE(r.base_level);

  // Cancel drops the question and starts nothing.
  s().scan_pane.pane_actions.clear();
  // The question is set directly in the state, without a search, as Cancel needs nothing more than
  // an open question.
  s().scanner_tasks.ambiguous_base =
      AmbiguousBase{AutoBaseStart{scanner_a, "k", "n"}, found_base(pipeline::BaseKind::not_a_base)};
  ASSERT_TRUE(pane_.click("Cancel"));
  EXPECT_FALSE(s().scanner_tasks.ambiguous_base);
  EXPECT_TRUE(s().scan_pane.pane_actions.empty());
}

TEST_F(EjectAndBase, ABusyScannerRefusesTheSearch) {
  list_calibrated();
  s().scanner_tasks.film_window = FilmWindow{scanner_a};
  // The search is started by a direct call, not through the button. It has to check the scanner
  // itself, report the reason in the status line and start no thread body.
  start_auto_film_base(scan_pane_parts(s()), AutoBaseStart{scanner_a, "k", "n"});
  EXPECT_EQ(s().messages.status, "The scanner is busy (in the film window).");
  EXPECT_TRUE(script_.searches.empty());
}

TEST(ScanRequestFromABase, SlideProcessesGiveNone) {
  const AutoBaseStart context{scanner_a, "0012AB34-CD56EF78-9A0B0C0D", "V", true, true, false};
  const auto found = found_base(pipeline::BaseKind::black_and_white_negative);
  // A film base is read from a negative, so the two reversal processes cannot be built from it and
  // give an empty result, whatever kind was found.
  EXPECT_FALSE(scanner_task_result_take(context, found, FilmProcess::e6));
  EXPECT_FALSE(scanner_task_result_take(context, found, FilmProcess::bw_reversal));
  auto bw = scanner_task_result_take(context, found, FilmProcess::bw);
  // The choices stored when the search began, such as lint and auto_stop, pass into the request
  // unchanged.
  ASSERT_TRUE(bw);
  EXPECT_EQ(bw->scanner_text, "0012AB34-CD56EF78-9A0B0C0D");
  EXPECT_TRUE(bw->lint);
  EXPECT_FALSE(bw->auto_stop);
  EXPECT_EQ(bw->film->auto_base->read_as, "black-and-white negative");
}

TEST(InterfaceText, FilmBaseReadingAndTransferSummaries) {
  legacy::FilmBaseReading reading;
  // The readings are fractions of the film's Zero: 0.88 prints as 88%. A clipped channel prints
  // the word instead, so the 7.0 does not show here.
  reading.reading = {1.0f, 0.88f, 7.0f};
  reading.clipped = {false, false, true};
  EXPECT_EQ(legacy::film_base_reading_text(reading),
            "Film base reads R 100%  G 88%  B clipped of this film's Zero. Re-Zero on this roll (a clipped channel "
            "has lost its shadow detail)");
  reading.clipped = {false, false, false};
  EXPECT_EQ(legacy::film_base_reading_text(reading), "") << "no flag, whatever the values";
  // A low flag on one channel is enough to bring the line back, with all three values in it. Blue
  // is no longer flagged as clipped and now prints as 700%, and the remark about lost shadow
  // detail is gone.
  reading.low = {false, true, false};
  EXPECT_EQ(legacy::film_base_reading_text(reading),
            "Film base reads R 100%  G 88%  B 700% of this film's Zero. Re-Zero on this roll");

  // The three numbers are added, replaced and already here. Zeros are left out of a line, and a
  // category with nothing but zeros gets no line, so four categories give three lines.
  const std::vector<TransferCategory> categories = {
      {"Scans", 0, 3, 0}, {"Film types", 2, 0, 1}, {"Processing profiles", 0, 0, 0}, {"Log files", 1, 2, 3}};
  EXPECT_EQ(transfer_summary_lines(categories),
            (std::vector<std::string>{"Scans: 3 replaced", "Film types: 2 added, 1 already here",
                                      "Log files: 1 added, 2 replaced, 3 already here"}));
  // The parts are joined to the name in the order given, and a comma inside a part is left alone.
  EXPECT_EQ(transfer_choice_label("Scans", {"3 of 5 new", "2, already here"}),
            "Scans  ·  3 of 5 new  ·  2, already here");
}

}  // namespace
}  // namespace ostrel::gui
