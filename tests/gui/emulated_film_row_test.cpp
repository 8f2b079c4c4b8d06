// The Scan pane's emulated-film row: shown only for the emulated scanner,
// its buttons feed the emulated transport a fresh roll or empty it, and
// they are refused while work on the scanner would have its film changed
// under it.
#include "gui/scan/pane/emulated_film.h"

#include "gui/scan/tasks/eject_row.h"
#include "gui/scan/tasks/scanner_busy.h"

#include "headless_ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using testing::listed_scanner;

constexpr const char* hover = "The emulated scanner has no hands to feed it film: these buttons stand for yours.";
constexpr const char* buttons[] = {"Insert C-41 roll", "Insert slide roll", "Insert B&W roll", "Take film out"};

class EmulatedFilmRow : public ::testing::Test {
 protected:
  EmulatedFilmRow() : home_("emulated_film_row_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
    emu::reset();
  }
  ~EmulatedFilmRow() override { library::reset_library_location_cache(); }

  static bool listed(testing::HeadlessUi& ui) { return testing::frames_until_listed(ui); }

  ostrel::testing::TempHome home_;
};

TEST_F(EmulatedFilmRow, EachButtonFeedsAFreshRollOrTakesTheFilmOut) {
  ostrel::testing::ScopedEnv env("OSTREL_EMULATE_SCANNER", "1");
  testing::HeadlessUi ui;
  ASSERT_TRUE(listed(ui));
  const auto label = ui.widgets().find("Emulated film:");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->tooltip, hover);

  const struct {
    const char* button;
    std::optional<emu::FilmProcess> process;  // none: no film afterwards
    const char* note;
  } cases[] = {
      {"Take film out", std::nullopt, "The transport holds no film now."},
      {"Insert slide roll", emu::FilmProcess::slide,
       "A fresh slide roll is on the transport, its leader short of the gate."},
      {"Insert B&W roll", emu::FilmProcess::bw, "A fresh B&W roll is on the transport, its leader short of the gate."},
      {"Insert C-41 roll", emu::FilmProcess::c41,
       "A fresh C-41 roll is on the transport, its leader short of the gate."},
      // A second roll after the first, as a person feeds one roll after another.
      {"Insert slide roll", emu::FilmProcess::slide,
       "A fresh slide roll is on the transport, its leader short of the gate."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Whatever was there before, run some way in, with its own seed.
    emu::FilmSpec before;
    before.process = emu::FilmProcess::bw;
    before.start_pos = 4000;
    before.seed = 77;
    before.frames = 2;
    emu::load_film(before);

    const auto w = ui.widgets().find(c.button);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->enabled);
    EXPECT_EQ(w->tooltip, hover);
    ASSERT_TRUE(ui.click(c.button));
    const std::optional<emu::FilmSpec> film = emu::loaded_film();
    ui.settle();  // the information line stands above the row: drawn from the next frame on
    EXPECT_TRUE(ui.widgets().find(c.note));
    if (!c.process) {
      EXPECT_FALSE(film);
      continue;
    }
    ASSERT_TRUE(film);
    const emu::FilmSpec defaults;
    EXPECT_EQ(film->process, *c.process);
    EXPECT_EQ(film->frames, defaults.frames);
    EXPECT_EQ(film->seed, defaults.seed);
    EXPECT_EQ(film->leader, defaults.leader);
    EXPECT_EQ(film->start_pos, -600);
    EXPECT_DOUBLE_EQ(emu::position_cols(), -600) << "fed in at the load position, the gate bare";
  }
}

// What a press of the row did is said on the information line, which goes
// after a few seconds. Drawn above the row, its coming pushed the buttons
// down under the pointer and its going pulled them up, so that a second
// press meant for "Insert C-41 roll" landed on "Insert B&W roll". The line
// is drawn under the row: the buttons stay where they are through both.
TEST_F(EmulatedFilmRow, TheButtonsStayPutAsTheNoteUnderThemComesAndGoes) {
  ostrel::testing::ScopedEnv env("OSTREL_EMULATE_SCANNER", "1");
  testing::HeadlessUi ui;
  ASSERT_TRUE(listed(ui));
  auto now = std::chrono::steady_clock::now();
  ui.state().scanner_tasks.task_bodies.clock = [&now] { return now; };
  ui.settle();
  const char* note = "The transport holds no film now.";
  ASSERT_FALSE(ui.widgets().find(note));
  const auto start = ui.widgets().find("Insert C-41 roll");
  ASSERT_TRUE(start);

  ASSERT_TRUE(ui.click("Take film out"));
  ui.settle();
  const auto line = ui.widgets().find(note);
  ASSERT_TRUE(line);
  const auto with_line = ui.widgets().find("Insert C-41 roll");
  const auto take_out = ui.widgets().find("Take film out");
  ASSERT_TRUE(with_line && take_out);
  EXPECT_FLOAT_EQ(with_line->min.y, start->min.y) << "the line's coming moved the buttons";
  EXPECT_GE(line->min.y, take_out->max.y) << "the line stands under the row";

  // The pointer rests on the button the person is about to press as the
  // line's time runs out, then leaves the pane.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((start->min.x + start->max.x) / 2, (start->min.y + start->max.y) / 2);
  now += info_line_seconds + std::chrono::seconds(2);
  ui.frame();
  ui.frame();
  EXPECT_FALSE(ui.widgets().find(note)) << "the line's time is up";
  const auto held = ui.widgets().find("Insert C-41 roll");
  ASSERT_TRUE(held);
  EXPECT_FLOAT_EQ(held->min.y, start->min.y) << "the button moved under the pointer";
  io.MousePos = ImVec2(-10000, -10000);
  ui.frame();
  ui.frame();
  const auto after = ui.widgets().find("Insert C-41 roll");
  ASSERT_TRUE(after);
  EXPECT_FLOAT_EQ(after->min.y, start->min.y) << "the line's going moved the buttons";
}

TEST_F(EmulatedFilmRow, RefusedWhileWorkOnTheScannerRuns) {
  ostrel::testing::ScopedEnv env("OSTREL_EMULATE_SCANNER", "1");
  testing::HeadlessUi ui;
  ASSERT_TRUE(listed(ui));
  const scanners::ScannerUuid zero{};
  AppState& s = ui.state();
  using Setup = std::function<void(AppState&)>;
  const struct {
    const char* what;
    Setup setup;
    const char* refusal;  // none: enabled
  } cases[] = {
      {"nothing runs", [](AppState&) {}, nullptr},
      {"a scan",
       [&](AppState& a) {
         ScanSlot& slot = a.running.scans.emplace_back();
         slot.scanner = zero;
         slot.active_scan.emplace();
       },
       "The emulated scanner is scanning: change its film once that has ended."},
      {"a calibration", [&](AppState& a) { a.scanner_tasks.calibration_jobs.emplace_back().scanner = zero; },
       "The emulated scanner is calibrating: change its film once that has ended."},
      {"an eject", [&](AppState& a) { a.scanner_tasks.eject_jobs.emplace_back().scanner = zero; },
       "The emulated scanner is ejecting: change its film once that has ended."},
      {"a film-base search", [&](AppState& a) { a.scanner_tasks.autobase_jobs.emplace_back().scanner = zero; },
       "The emulated scanner is finding the film base: change its film once that has ended."},
      {"a Zero in the film window",
       [&](AppState& a) {
         a.scanner_tasks.film_window = FilmWindow{zero};
         a.scanner_tasks.film_window->levelling_running->store(true);
       },
       "The emulated scanner is running its Zero: change its film once the Zero has ended."},
      {"the film window without a Zero", [&](AppState& a) { a.scanner_tasks.film_window = FilmWindow{zero}; }, nullptr},
  };
  // The rule on the state as each kind of work leaves it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup(s);
    SelectedScannerFacts facts;
    facts.identity = zero;
    facts.busy = scanner_busy_reason(s.running, s.scanner_tasks, zero);
    EXPECT_EQ(emulated_film_refusal(s.scanner_tasks, facts),
              c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);
    s.running.scans.clear();
    s.scanner_tasks.calibration_jobs.clear();
    s.scanner_tasks.eject_jobs.clear();
    s.scanner_tasks.autobase_jobs.clear();
    s.scanner_tasks.film_window.reset();
  }

  // Drawn under a running scan: every button disabled with the reason as
  // its hover text, and a click changes nothing.
  cases[1].setup(s);
  ui.settle();
  for (const char* b : buttons) {
    const auto w = ui.widgets().find(b);
    ASSERT_TRUE(w) << b;
    EXPECT_FALSE(w->enabled) << b;
    EXPECT_EQ(w->tooltip, cases[1].refusal) << b;
  }
  ui.click("Take film out");
  EXPECT_TRUE(emu::loaded_film()) << "a refused button leaves the film where it is";
  s.running.scans.clear();
}

TEST(EmulatedFilmRowShown, OnlyForTheEmulatedScannerWhileEmulating) {
  SelectedScannerFacts emulated;
  emulated.identity = scanners::ScannerUuid{};
  SelectedScannerFacts real;
  real.identity = scanners::ScannerUuid{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
  const SelectedScannerFacts none;
  EXPECT_TRUE(emulated_film_row_shown(emulated, true));
  EXPECT_FALSE(emulated_film_row_shown(emulated, false));
  EXPECT_FALSE(emulated_film_row_shown(real, true));
  EXPECT_FALSE(emulated_film_row_shown(none, true));
}

TEST_F(EmulatedFilmRow, AbsentWhenNotEmulating) {
  ostrel::testing::ScopedEnv env("OSTREL_EMULATE_SCANNER", std::nullopt);
  StartupInputs inputs;
  inputs.scanner_lister = [] {
    scanners::ScannerInfo info = listed_scanner({0x0012AB34, 0xCD56EF78, 0x9A0B0C0D}).info;
    return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>(std::vector{info});
  };
  testing::HeadlessUi ui(inputs);
  ui.state().scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
  ASSERT_TRUE(listed(ui));
  EXPECT_TRUE(ui.widgets().find("UUID")) << "a scanner is listed and selected";
  EXPECT_FALSE(ui.widgets().find("Emulated film:"));
  for (const char* b : buttons) EXPECT_FALSE(ui.widgets().find(b)) << b;
}

}  // namespace
}  // namespace ostrel::gui
