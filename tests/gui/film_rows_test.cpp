// The Scan pane's film, aspect and option rows: what the Film combo lists,
// what is shown for the choice, Delete with its confirmation, the refusals
// of "New…", the custom aspect window and the options' rules.
#include "gui/scan/pane/film_rows.h"
#include "base/replace_file.h"
#include "gui/scan/pane/aspect_rows.h"
#include "gui/scan/pane/film_texts.h"
#include "gui/scan/pane/scan_options.h"
#include "gui/scan/pane/start_scanning.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "scan_pane_harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <set>

namespace ostrel::gui {
namespace {

using testing::glyph_colours_inside;
using testing::listed_scanner;
using testing::PaneHarness;

// Drives the Scan pane's film, aspect and option rows through their labels, and checks both what
// is drawn and what changes in the application's state. The fixture sets up a library in a
// temporary home, four films of two scanners and a scanner list holding the first scanner. A test
// then sets a choice or clicks, lets the pane redraw and looks widgets up by their text. A film
// choice is a position in the film list, so the order of the four films matters throughout. The
// last two tests draw the re-detection row alone, in a window of their own.
const scanners::ScannerUuid film_scanner_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
const scanners::ScannerUuid film_scanner_b{0x00000042, 0x11111111, 0x22222222};

// Manufacturer, speeds and developer are the same for all films made here, so their labels differ
// by the series alone: "Portra" gives "Kodak Portra 400 @ 800". The scanner is stored as its
// uuid_key text, and that is what ties a film to one scanner's list.
FilmEntry film(std::string id, const scanners::ScannerUuid& on, std::string series, LedPulses pulses,
               FilmProcess process = FilmProcess::c41) {
  FilmEntry f;
  f.id = std::move(id);
  f.created_at = "2026-04-02T09:30:00+00:00";
  f.scanner_uuid = scanners::uuid_key(on);
  f.manufacturer = "Kodak";
  f.series = std::move(series);
  f.speed_design = "400";
  f.speed_shot = "800";
  f.developer = "C-41";
  f.pulse_us = pulses;
  f.process = process;
  return f;
}

// Pulses in microseconds, in the order red, green, blue, infrared. Four zeros instead make a film
// that the pane calls not zeroed.
const LedPulses zeroed{1200, 1500, 1900, 2400};

// The order of the members matters: library_ is made from home_ and source_ from library_, while
// pane_ comes last. Members are destroyed in reverse, so the home, the library and the environment
// setting are in place for as long as the pane exists.
class FilmRows : public ::testing::Test {
 protected:
  FilmRows()
      : home_("film_rows_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        source_(library_),
        emulate_("OSTREL_EMULATE_SCANNER", std::nullopt) {
    // A library location remembered from an earlier test would otherwise stand, and this test's
    // films would be saved and loaded there.
    library::reset_library_location_cache();
    // The positions the tests choose by: 0 Portra, 1 Gold, 2 Ektar without pulses, 3 HP5 in black
    // and white. Gold is the other scanner's film and sits between the others on purpose of the
    // index: Ektar is listed second for the first scanner, yet its choice is film(2), its place in
    // the whole list.
    s().film_db.entries = {film("a-portra", film_scanner_a, "Portra", zeroed),
                           film("b-gold", film_scanner_b, "Gold", zeroed),
                           film("a-bare", film_scanner_a, "Ektar", {0, 0, 0, 0}),
                           film("a-hp5", film_scanner_a, "HP5", {900, 900, 900, 0}, FilmProcess::bw)};
    take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(film_scanner_a)});
  }
  // Runs before the members are destroyed, so the next test does not inherit a location inside
  // this test's home.
  ~FilmRows() override { library::reset_library_location_cache(); }

  AppState& s() { return pane_.state(); }
  bool shows(std::string_view label) { return pane_.shows(label); }

  ostrel::testing::TempHome home_;
  std::filesystem::path library_;
  testing::LibraryFolderSource source_;
  ostrel::testing::ScopedEnv emulate_;
  PaneHarness pane_;
};

TEST_F(FilmRows, TheComboListsThePresetsAndThisScannersFilms) {
  ASSERT_TRUE(pane_.click(auto_film_label));
  pane_.settle();
  for (const char* label :
       {"New…", "Colour Slide", "BW Slide", "Kodak Portra 400 @ 800", "Kodak Ektar 400 @ 800", "Kodak HP5 400 @ 800"}) {
    EXPECT_TRUE(shows(label)) << label;
  }
  EXPECT_FALSE(shows("Kodak Gold 400 @ 800")) << "a film of another scanner";
  EXPECT_EQ(pane_.widgets().find("Colour Slide")->tooltip,
            "Colour slide film (E-6), at the scanner's own exposure for it: nothing to Zero. Reads the dense shadows "
            "of a slide with sixteen times the light");
  ASSERT_TRUE(pane_.click("Kodak Ektar 400 @ 800"));
  EXPECT_EQ(s().scan_pane.film_choice, FilmChoice::film(2));
  pane_.settle();
  EXPECT_TRUE(shows("not zeroed"));
  ASSERT_TRUE(shows(not_zeroed_text)) << "the amber warning";
  // Comparing the whole set means that no glyph of the warning may have another colour, where a
  // search for amber alone would let a mixed line pass.
  EXPECT_EQ(glyph_colours_inside(*pane_.widgets().find(not_zeroed_text)), std::set<ImU32>{IM_COL32(220, 180, 60, 255)});
  EXPECT_TRUE(shows("2026-04-02"));

  // Another scanner: the film of the first falls back to Auto.
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(film_scanner_b)});
  pane_.settle();
  EXPECT_TRUE(s().scan_pane.film_choice.is_auto());
  EXPECT_TRUE(shows(auto_film_label));
}

TEST_F(FilmRows, AZeroedFilmShowsItsExposureAndDetails) {
  s().scan_pane.film_choice = FilmChoice::film(0);
  pane_.settle();
  // Red, green and blue are shown in milliseconds with two decimals, so 1200 µs reads 1.20, while
  // infrared stays in microseconds.
  for (const char* label : {"Manufacturer", "Kodak", "Series", "Portra", "ISO", "400 / 800", "Developer", "C-41",
                            "Exposure", "R 1.20  G 1.50  B 1.90 ms · IR 2400 µs", "Date", "2026-04-02", "Edit"}) {
    EXPECT_TRUE(shows(label)) << label;
  }
  EXPECT_FALSE(shows("Notes")) << "no notes row for empty notes";
  EXPECT_FALSE(shows(not_zeroed_text));
}

// The ISO row names only the speeds typed: no stroke beside a missing one.
TEST_F(FilmRows, TheIsoRowShowsOnlyTheSpeedsTyped) {
  // A label is matched whole, not as a part: "400" must be absent while "400 / 800" is shown, and
  // would otherwise be found inside it.
  const struct {
    const char* box;
    const char* shot;
    const char* shown;
    const char* not_shown;
  } cases[] = {
      {"400", "800", "400 / 800", "400"}, {"400", "", "400", "400 / "}, {"", "1600", "shot at 1600", " / 1600"}};
  for (const auto& c : cases) {
    s().film_db.entries[0].speed_design = c.box;
    s().film_db.entries[0].speed_shot = c.shot;
    s().scan_pane.film_choice = FilmChoice::film(0);
    pane_.settle();
    EXPECT_TRUE(shows(c.shown)) << c.shown;
    EXPECT_FALSE(shows(c.not_shown)) << c.shown;
  }
}

TEST_F(FilmRows, AutoShowsTheLastExposureTheFilmBaseSearchSetOnThisScanner) {
  const std::string last_a = "R 0.41  G 0.52  B 0.98 ms · IR 1500 µs";
  // The infrared pulse behind this text is 0, so it ends after blue instead of saying "IR 0 µs".
  const std::string last_b = "R 2.00  G 3.00  B 4.00 ms";
  s().scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  pane_.settle();
  EXPECT_TRUE(shows("Type"));
  EXPECT_FALSE(shows("Last exposure")) << "nothing recorded yet";

  s().scanner_tasks.last_auto_exposure = {{film_scanner_b, LedPulses{2000, 3000, 4000, 0}}};
  pane_.settle();
  EXPECT_FALSE(shows("Last exposure")) << "only another scanner's is recorded";

  // Added behind the other scanner's entry, so the row has to be found by the scanner's id and not
  // by taking the first entry.
  s().scanner_tasks.last_auto_exposure.emplace_back(film_scanner_a, LedPulses{410, 520, 980, 1500});
  pane_.settle();
  EXPECT_TRUE(shows("Last exposure"));
  EXPECT_TRUE(shows(last_a));
  EXPECT_FALSE(shows(last_b));
  // The Type's combo is as wide as the Film combo above it, whatever the
  // label beside the exposure.
  const auto type = pane_.widgets().find("Detect");
  const auto film_combo = pane_.widgets().find(auto_film_label);
  ASSERT_TRUE(type && film_combo);
  EXPECT_FLOAT_EQ(type->min.x, film_combo->min.x);
  EXPECT_FLOAT_EQ(type->max.x, film_combo->max.x);

  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status,
                            {listed_scanner(film_scanner_a), listed_scanner(film_scanner_b)});
  // Only the selection changes here. Both exposures stay recorded, so the row must follow the
  // selected scanner, now the second in the list.
  s().scan_pane.selected_scanner = 1;
  pane_.settle();
  EXPECT_TRUE(shows(last_b)) << "the selected scanner's";
  EXPECT_FALSE(shows(last_a));

  s().scan_pane.selected_scanner = 9;  // past the list: none selected
  pane_.settle();
  EXPECT_FALSE(shows("Last exposure"));

  s().scan_pane.selected_scanner = 0;
  s().scan_pane.film_choice = FilmChoice{FilmChoice::colour_slide_code};
  pane_.settle();
  EXPECT_FALSE(shows("Last exposure")) << "Auto's row only";
}

TEST_F(FilmRows, DeleteAsksFirstAndThenRemovesTheFilmFromTheFile) {
  s().scan_pane.film_choice = FilmChoice::film(2);  // Ektar
  // The click only notes the film's position as pending. The list keeps its four films until the
  // question is confirmed, which is why Cancel below has nothing to restore.
  ASSERT_TRUE(pane_.click("Delete"));
  EXPECT_EQ(s().scan_pane.film_pane.pending_film_delete, 2u);
  pane_.settle();
  const auto question = pane_.widgets().find("Delete \"Kodak Ektar 400 @ 800\"?");
  ASSERT_TRUE(question);
  const ImGuiWindow* confirm = ImGui::FindWindowByName("Confirm Delete");
  // ImGui still finds a window by name after it has stopped being drawn, so Active is needed to
  // tell that the question is on screen now.
  ASSERT_TRUE(confirm && confirm->Active) << "asked in its own window";
  EXPECT_GE(question->min.x, confirm->Pos.x);
  EXPECT_GE(question->min.y, confirm->Pos.y);
  EXPECT_LE(question->max.x, confirm->Pos.x + confirm->Size.x);
  EXPECT_LE(question->max.y, confirm->Pos.y + confirm->Size.y);
  // The pane's own button has the same label, and a lookup gives the one drawn last. The check of
  // its position guards against having found the pane's button instead.
  const auto confirm_delete = pane_.widgets().find("Delete");  // the confirmation's, drawn last
  ASSERT_TRUE(confirm_delete);
  EXPECT_GE(confirm_delete->min.y, confirm->Pos.y) << "the confirmation's own button";
  EXPECT_EQ(testing::fill_colours_inside(*confirm_delete).count(IM_COL32(220, 80, 80, 255)), 1u)
      << "red, as the pane's Delete";
  ASSERT_TRUE(pane_.click("Cancel"));
  EXPECT_FALSE(s().scan_pane.film_pane.pending_film_delete);
  EXPECT_EQ(s().film_db.entries.size(), 4u);

  // Deleting a film above the chosen one keeps the same film chosen.
  s().scan_pane.film_choice = FilmChoice::film(2);
  // Set by hand to ask about Portra while Ektar stays chosen.
  s().scan_pane.film_pane.pending_film_delete = 0;
  ASSERT_TRUE(pane_.click("Delete"));  // the confirmation's button, drawn last
  ASSERT_EQ(s().film_db.entries.size(), 3u);
  // With position 0 gone the list is Gold, Ektar, HP5, so Ektar moves from 2 to 1. A choice left
  // at 2 would silently become HP5.
  EXPECT_EQ(s().scan_pane.film_choice, FilmChoice::film(1));
  EXPECT_EQ(s().film_db.entries[1].id, "a-bare");
  // Read back from the file, as the list in memory would look the same had nothing been saved.
  const FilmDb on_disk = library::load_film_db();
  ASSERT_EQ(on_disk.entries.size(), 3u);
  for (const FilmEntry& f : on_disk.entries) EXPECT_NE(f.id, "a-portra");

  // Deleting the chosen film leaves Auto.
  ASSERT_TRUE(pane_.click("Delete"));
  // The first click asks about Ektar, the chosen film, and this one confirms. Gold and HP5 remain,
  // hence two films in the file.
  ASSERT_TRUE(pane_.click("Delete"));
  pane_.settle();
  EXPECT_TRUE(s().scan_pane.film_choice.is_auto());
  EXPECT_EQ(library::load_film_db().entries.size(), 2u);
  EXPECT_FALSE(s().messages.status);
}

TEST_F(FilmRows, AFailedWriteKeepsTheDeletionAndSaysSo) {
  // The library's folder is a file: nothing can be written into it.
  std::filesystem::remove_all(library_);
  ASSERT_TRUE(replace_file_contents(library_, "not a folder").ok());
  library::reset_library_location_cache();
  // Called directly, without the question. The film leaves the list in memory even though the save
  // fails, so the list drops from 4 to 3 and the status is what tells the user that the file did
  // not follow.
  delete_film(s().scan_pane, s().film_db, s().messages.status, 0);
  EXPECT_EQ(s().film_db.entries.size(), 3u);
  ASSERT_TRUE(s().messages.status);
  // rfind from position 0 tests for a prefix. The rest of the message gives the cause and is left
  // open.
  EXPECT_EQ(s().messages.status->rfind("Failed to save film DB: ", 0), 0u) << *s().messages.status;
}

TEST_F(FilmRows, TheFilmTheWindowEditsCannotBeDeleted) {
  s().scan_pane.film_choice = FilmChoice::film(0);
  FilmWindow w{film_scanner_a};
  // The window names its film by id while the pane's choice is a position. Portra at 0 carries
  // this id, so its Delete is disabled, and HP5 at 3 does not.
  w.entry_id = "a-portra";
  s().scanner_tasks.film_window = std::move(w);
  pane_.settle();
  ASSERT_TRUE(pane_.widgets().find("Delete"));
  EXPECT_FALSE(pane_.widgets().find("Delete")->enabled);
  s().scan_pane.film_choice = FilmChoice::film(3);
  pane_.settle();
  EXPECT_TRUE(pane_.widgets().find("Delete")->enabled) << "another film";
  s().scanner_tasks.film_window.reset();
}

TEST_F(FilmRows, NewIsRefusedWithoutAScannerOrWithTheWindowOpen) {
  // The window is open on another scanner.
  s().scanner_tasks.film_window = FilmWindow{film_scanner_b};
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status,
                            {listed_scanner(film_scanner_a), listed_scanner(film_scanner_b)});
  ASSERT_TRUE(pane_.click(auto_film_label));
  ASSERT_TRUE(pane_.click("New…"));
  ASSERT_TRUE(s().messages.status);
  ASSERT_EQ(s().scan_pane.scanner_names.size(), 2u);
  // The window belongs to the second scanner while the first is selected, so the message must take
  // its name from the window's scanner, at position 1 in the list.
  EXPECT_EQ(*s().messages.status, "The film window is open on " + s().scan_pane.scanner_names[1] + ". Close it first.");
  s().scanner_tasks.film_window.reset();

  s().scan_pane.selected_scanner = 9;  // past the list: none selected
  ASSERT_TRUE(pane_.click("Auto (Colour / BW negative only)"));
  ASSERT_TRUE(pane_.click("New…"));
  EXPECT_EQ(s().messages.status, "Select a scanner first");
  EXPECT_FALSE(s().scanner_tasks.film_window);
  // "New…" is an action listed among the films, not a film. One more frame has to put the choice
  // back to Auto, or the pane would be left on an entry with no film behind it.
  pane_.frame();
  EXPECT_TRUE(s().scan_pane.film_choice.is_auto()) << "New lasts until the next frame";
}

TEST_F(FilmRows, CustomAspectWindow) {
  EXPECT_EQ(aspect_choice_text(s().scan_pane), "Auto");
  ASSERT_TRUE(pane_.click("Auto"));
  ASSERT_TRUE(pane_.click("Custom…"));
  ASSERT_TRUE(s().scan_pane.film_pane.custom_aspect_open);
  EXPECT_EQ(s().scan_pane.film_pane.custom_aspect_width, "3");
  EXPECT_EQ(s().scan_pane.film_pane.custom_aspect_height, "2");
  pane_.settle();
  // The width follows from the fixed height: 24 mm × 3 / 2 = 36 mm. At 5760 px that makes 160 px
  // per mm.
  EXPECT_TRUE(shows("Frame width: 5760 px (36.0 mm)"));
  EXPECT_TRUE(shows("Frame width : height. The height is fixed at 24 mm."));
  ASSERT_TRUE(pane_.click("Apply"));
  EXPECT_FALSE(s().scan_pane.film_pane.custom_aspect_open);
  EXPECT_FALSE(s().scan_pane.new_roll_aspect_auto);
  // The numbers 3 and 2 are those of a preset, so the choice takes the preset's name although it
  // was typed in the custom window.
  EXPECT_EQ(aspect_choice_text(s().scan_pane), "Full frame 3:2");

  ASSERT_TRUE(pane_.click("Full frame 3:2"));
  ASSERT_TRUE(pane_.click("Custom…"));
  s().scan_pane.film_pane.custom_aspect_width = "0";
  pane_.settle();
  EXPECT_TRUE(shows("Enter two whole numbers"));
  // A zero counts as no valid number, since it would give a frame without width. Apply stays
  // disabled, so the aspect applied before is kept.
  EXPECT_FALSE(pane_.widgets().find("Apply")->enabled);
  s().scan_pane.film_pane.custom_aspect_width = " 36 ";
  s().scan_pane.film_pane.custom_aspect_height = "24";
  ASSERT_TRUE(pane_.click("Apply"));
  // The spaces around 36 are dropped. The ratio equals 3:2, but 36:24 is not reduced to it, so the
  // text keeps the typed numbers and not the preset's name.
  EXPECT_EQ(aspect_choice_text(s().scan_pane), "Custom 36:24");
  ASSERT_TRUE(pane_.click("Custom 36:24"));
  ASSERT_TRUE(pane_.click("XPan 65:24"));
  EXPECT_EQ(s().scan_pane.new_roll_aspect.width, 65u);
  EXPECT_EQ(s().scan_pane.new_roll_aspect.height, 24u);
}

TEST_F(FilmRows, InfraredFollowsTheFilmAndLintTheSwitch) {
  // This is the stored wish for infrared. The box shows its tick only when the film can give
  // infrared too, so with the wish set, ticked and enabled must agree in each case below.
  s().scan_pane.keep_infrared = true;
  const struct {
    FilmChoice choice;
    AutoFilmType type;
    bool available;
  } cases[] = {
      {FilmChoice::film(0), AutoFilmType::detect, true},   // colour negative with an infrared pulse
      {FilmChoice::film(3), AutoFilmType::detect, false},  // black and white
      {FilmChoice{FilmChoice::auto_code}, AutoFilmType::detect, true},
      {FilmChoice{FilmChoice::auto_code}, AutoFilmType::black_and_white, false},
      {FilmChoice{FilmChoice::bw_slide_code}, AutoFilmType::detect, false},
  };
  // The Auto film type counts only while the film choice is Auto: the two Auto rows differ in
  // nothing else, and black and white turns infrared off.
  for (const auto& c : cases) {
    s().scan_pane.film_choice = c.choice;
    s().scan_pane.film_pane.auto_film_type = c.type;
    pane_.settle();
    auto box = pane_.widgets().find("Infrared");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->enabled, c.available) << c.choice.code;
    EXPECT_EQ(box->selected, c.available) << "the tick shows only while possible";
  }
  // Each film is told what would give it infrared: Zeroing again helps a
  // colour film that was Zeroed without its pulse, never a black-and-white one.
  const struct {
    FilmChoice choice;
    AutoFilmType type;
    const char* said;
  } reasons[] = {
      {FilmChoice::film(2), AutoFilmType::detect,
       "This film has no infrared pulse: edit the film and Zero it again with clear base in the gate."},
      {FilmChoice::film(3), AutoFilmType::detect,
       "Black-and-white film has no infrared frame, as silver blocks infrared."},
      {FilmChoice{FilmChoice::auto_code}, AutoFilmType::black_and_white,
       "Black-and-white film has no infrared frame, as silver blocks infrared."},
      {FilmChoice{FilmChoice::bw_slide_code}, AutoFilmType::detect,
       "Black-and-white film has no infrared frame, as silver blocks infrared."},
  };
  // Film 2 is a colour film whose infrared pulse is 0, so Zeroing can help it. For the others the
  // film itself rules infrared out, and the reason must not send the user to an edit that changes
  // nothing.
  for (const auto& c : reasons) {
    s().scan_pane.film_choice = c.choice;
    s().scan_pane.film_pane.auto_film_type = c.type;
    pane_.settle();
    EXPECT_TRUE(shows(c.said)) << c.choice.code;
  }
  s().scan_pane.film_choice = FilmChoice::film(3);
  s().scan_pane.film_pane.auto_film_type = AutoFilmType::detect;
  pane_.settle();
  EXPECT_FALSE(shows("This film has no infrared pulse: edit the film and Zero it again with clear base in the gate."))
      << "a black-and-white film is never sent back to its Zero";
  // Passing through films without infrared must not clear the wish, or going back to a colour film
  // would leave infrared off.
  EXPECT_TRUE(s().scan_pane.keep_infrared) << "the stored choice survives";

  EXPECT_FALSE(shows("Lint")) << "no Lint row without the start-up switch";
  EXPECT_TRUE(shows("Auto stop"));
  s().dust_detection.switch_on = true;
  // The switch alone decides whether the row is there; the preflight result decides whether it can
  // be used. Not supported therefore leaves it visible but disabled.
  s().dust_detection.preflight.kind = DustPreflight::Kind::not_supported;
  pane_.settle();
  ASSERT_TRUE(pane_.widgets().find("Lint"));
  EXPECT_FALSE(pane_.widgets().find("Lint")->enabled);
}

TEST_F(FilmRows, TheRollsLastDetectionErrorIsShownInRed) {
  // Declared before the window, whose drawing function keeps a reference to it: the roll must live
  // longer, and changes made to it below show at the next redraw.
  RollSession roll;
  roll.id = 7;
  testing::HeadlessUi ui({}, [&roll](AppState& state) {
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("pane");
    draw_redetect_row(state.running, state.processing.redetect_dialog_open, &roll);
    ImGui::End();
  });
  const std::string error = "Frame detection failed: the scan file could not be read.";
  ui.settle();
  ASSERT_TRUE(ui.widgets().find("Re-run frame detection"));
  EXPECT_FALSE(ui.widgets().find(error));

  roll.redetect_error = error;
  // A compacted roll has its button disabled, but the error of its last detection must still be
  // readable.
  for (const bool compacted : {false, true}) {
    roll.session.scan.compacted = compacted;
    ui.settle();
    auto line = ui.widgets().find(error);
    ASSERT_TRUE(line) << compacted;
    // Screen y grows downwards, so below means a top edge greater than the button's bottom edge.
    EXPECT_GT(line->min.y, ui.widgets().find("Re-run frame detection")->max.y) << "below the button";
    EXPECT_EQ(glyph_colours_inside(*line), std::set<ImU32>{IM_COL32(220, 80, 80, 255)}) << compacted;
  }

  roll.redetect_error.reset();  // a later detection succeeded
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(error));
}

TEST_F(FilmRows, ReDetectionIsDisabledForACompactedRoll) {
  RollSession roll;
  roll.id = 7;
  testing::HeadlessUi ui({}, [&roll](AppState& state) {
    ImGui::Begin("pane");
    draw_redetect_row(state.running, state.processing.redetect_dialog_open, &roll);
    ImGui::End();
  });
  // Trimming alone leaves detection possible. Only the compacted case disables the button.
  const struct {
    bool trimmed, compacted, enabled;
  } cases[] = {{false, false, true}, {true, false, true}, {true, true, false}};
  for (const auto& c : cases) {
    roll.session.scan.trimmed = c.trimmed;
    roll.session.scan.compacted = c.compacted;
    ui.settle();
    auto button = ui.widgets().find("Re-run frame detection");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->enabled, c.enabled) << c.trimmed << c.compacted;
  }
  // The loop ends on the compacted case, so the button is still disabled here. The click reports
  // success because the button was found, and only the dialog flag shows whether it had an effect.
  ASSERT_TRUE(ui.click("Re-run frame detection"));
  EXPECT_FALSE(ui.state().processing.redetect_dialog_open) << "disabled: no request";
  // The roll stays trimmed, so the click that follows also shows that a trimmed roll can ask for a
  // new detection.
  roll.session.scan.compacted = false;
  ASSERT_TRUE(ui.click("Re-run frame detection"));
  EXPECT_TRUE(ui.state().processing.redetect_dialog_open);
}

}  // namespace
}  // namespace ostrel::gui
