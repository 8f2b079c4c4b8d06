// The Processing tab as a whole over an open roll: the profile drop-down's
// text and list, the own-calibration button, the orientation section, the
// tables line and the profile pieces it places.
#include "gui/processing/orientation_section.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/processing/own_calibration.h"
#include "gui/processing/processing_panel.h"
#include "gui/processing/profile_picker.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_reset_steps.h"
#include "gui/roll/undo_history_steps.h"

#include "library/location.h"
#include "library/settings_files.h"
#include "roll_window.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

namespace ostrel::gui {
namespace {

using gui::testing::RollWindow;

// Setting the centre is enough for a frame to count as analysed. The fixture gives this to frame 2
// alone, so selecting frame 2 shows its own grade while frame 1 gets the "Apply to" text.
FrameAnalysis some_analysis() {
  FrameAnalysis a;
  a.centre = 500.0f;
  return a;
}

// A profile that warms the red channel and the yellow axis.
ProcessingProfile warm_profile() {
  ProcessingProfile warm;
  warm.id = "w";
  warm.name = "Warm";
  // The order here is black, white, gamma, crossover. The levels held on a frame put gamma second,
  // so the two cannot be copied field by field in order.
  warm.r = {3, 240, 1.2f, 0};
  warm.correction = Correction{0, 0, 1.5f, 0, 1};
  return warm;
}

// A window over a roll of four inverted frames, of which only frame 2 is analysed. The base class
// is built first, so the constructor body can already reach state() and change it before a test
// runs its first update.
class ProcessingTab : public RollWindow {
 protected:
  ProcessingTab()
      : RollWindow(4, [](RollSession& roll) {
          roll.invert = true;
          roll.frame_analysis[2] = some_analysis();
        }) {
    // The orientation section as a build that carries the model shows it;
    // the test of a build without one says otherwise.
    state().processing.orientation_model = true;
  }
};

TEST_F(ProcessingTab, TheProfileDropDownNamesWhatItAppliesTo) {
  struct Case {
    std::set<uint32_t> selected;
    const char* shown;
    bool enabled;
  };
  const Case cases[] = {
      {{}, "Profile\u2026", false},
      {{1, 2, 4}, "Apply to 3 frames\u2026", true},
      {{1}, "Apply to 1 frames\u2026", true},  // no analysis yet: not a single frame to grade
      {{2}, "Custom", true},
  };
  for (const Case& c : cases) {
    roll().selected = c.selected;
    // The widgets found are those of the latest update, so a changed selection has to be drawn
    // before its text can be looked up.
    ui_.settle();
    const auto drop_down = ui_.widgets().find(c.shown);
    ASSERT_TRUE(drop_down) << c.shown;
    EXPECT_EQ(drop_down->enabled, c.enabled) << c.shown;
  }
}

TEST_F(ProcessingTab, APickedProfileGradesTheSelectedFramesAsOneStep) {
  const ProcessingProfile warm = warm_profile();
  state().processing_profiles.profiles = {warm};
  roll().selected = {1, 3};
  // The first click opens the list under the drop-down's current text, and the second picks the
  // profile in it. The text counts the selected frames, so it must match the two selected above.
  ASSERT_TRUE(ui_.click("Apply to 2 frames\u2026"));
  ASSERT_TRUE(ui_.click("Warm"));
  for (const uint32_t n : {1u, 3u}) {
    ASSERT_EQ(roll().frame_corrections.count(n), 1u) << n;
    EXPECT_EQ(roll().frame_corrections.at(n), warm.correction) << n;
    EXPECT_EQ(roll().colour_edited.count(n), 1u) << n;
    // Channel 0 is the master and channel 1 is red, the one channel the profile changes.
    EXPECT_FLOAT_EQ(roll().frame_levels.at(n).channels[1].gamma, 1.2f) << "in memory the gamma is the second field";
    EXPECT_FLOAT_EQ(roll().frame_levels.at(n).channels[1].white, 240.0f);
  }
  EXPECT_EQ(roll().frame_corrections.count(2), 0u);
  // Two frames were graded, yet one undo takes both back.
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_EQ(finetune_correction(roll()), warm.correction) << "the Finetune section shows the shared grade";
  const SessionJson written = edit_.written();
  ASSERT_EQ(written.frames.size(), 4u) << "the record holds every frame";
  // Frame numbers start at 1 and the written record is indexed from 0, so entry 2 is frame 3.
  EXPECT_FLOAT_EQ(written.frames[2].correction.y, 1.5f);

  // A single frame graded as the profile grades: the Finetune values follow
  // the selection, and the drop-down names the profile.
  roll().frame_levels[2] = levels_in_memory({LevelsSnap{}, LevelsSnap{3, 240, 1.2f, 0}, LevelsSnap{}, LevelsSnap{}});
  roll().frame_corrections[2] = warm.correction;
  roll().selected = {2};
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Warm")) << "the single frame's grade matches the profile";
}

TEST_F(ProcessingTab, AddCurrentOpensTheEditorOnTheFinetuneGradeForASingleFrame) {
  roll().selected = {1, 2};
  ASSERT_TRUE(ui_.click("Apply to 2 frames\u2026"));
  EXPECT_FALSE(ui_.widgets().find(add_profile_label)) << "only a single frame's grade can be kept";
  // Frame 2 is the analysed one, so the drop-down reads "Custom" and the next click can find it.
  // Frame 1 alone would read "Apply to 1 frames…".
  roll().selected = {2};
  const Correction own{0.2f, 0, 0, -1, 1.3f};
  roll().frame_corrections[2] = own;
  ASSERT_TRUE(ui_.click("Custom"));
  ASSERT_TRUE(ui_.click(add_profile_label));
  ASSERT_TRUE(state().profile_screens.editor);
  EXPECT_EQ(state().profile_screens.editor->correction, own);
  // Having no index marks the editor as making a new profile; with one, saving would replace the
  // profile at that place.
  EXPECT_FALSE(state().profile_screens.editor->index);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Save")) << "the editor window shows";
}

// The grade lives in the frame alone: levels set by a path that is not the
// Finetune section's own stay through the window's updates (no working copy
// is written back over them), the section shows them (the drop-down names
// the profile they match), and "+ D" changes the frame's density in the
// update it is clicked in. An undo and a reset show in the next update too.
TEST_F(ProcessingTab, TheFinetuneSectionShowsAndEditsTheFramesOwnGrade) {
  const ProcessingProfile warm = warm_profile();
  state().processing_profiles.profiles = {warm};
  const legacy::FrameLevels warm_levels =
      levels_in_memory({LevelsSnap{}, LevelsSnap{3, 240, 1.2f, 0}, LevelsSnap{}, LevelsSnap{}});
  roll().selected = {2};
  ui_.settle();
  ASSERT_TRUE(ui_.widgets().find("Custom"));

  // Levels, edited mark and correction are set directly on the roll, past the section's own
  // controls, and the updates in settle() then get the chance to overwrite them.
  store_frame_levels(roll(), 2, warm_levels);
  roll().colour_edited.insert(2);
  roll().frame_corrections[2] = warm.correction;
  ui_.settle();
  EXPECT_EQ(roll().frame_levels.at(2), warm_levels) << "the frame's levels were overwritten";
  EXPECT_TRUE(ui_.widgets().find("Warm")) << "the section does not show the frame's grade";

  ASSERT_TRUE(ui_.click("+ D"));
  ASSERT_TRUE(roll().frame_corrections.contains(2));
  // Checked before any further settle(), so the change must have landed in the updates that
  // click() itself ran.
  EXPECT_FLOAT_EQ(roll().frame_corrections.at(2).d, warm.correction.d + 1.0f) << "the click did not reach the frame";
  const SessionJson written = edit_.written();
  ASSERT_EQ(written.frames.size(), 4u) << "the record holds every frame";
  EXPECT_FLOAT_EQ(written.frames[1].correction.d, warm.correction.d + 1.0f) << "saved";
  EXPECT_EQ(roll().frame_levels.at(2), warm_levels);
  ui_.settle();
  // One step of density no longer matches the profile, so its name gives way to "Custom" although
  // the levels are still the same.
  EXPECT_TRUE(ui_.widgets().find("Custom")) << "denser than the profile";

  ASSERT_TRUE(undo_edit_and_save(roll()).ok());
  ui_.settle();
  EXPECT_EQ(roll().frame_corrections.at(2), warm.correction);
  EXPECT_TRUE(ui_.widgets().find("Warm")) << "the undone grade is what the section shows";

  ASSERT_TRUE(reset_frame_edits(roll(), {2}, false).ok());
  ui_.settle();
  EXPECT_FALSE(roll().frame_corrections.contains(2));
  // A reset may either remove the levels or leave different ones, and both pass. The contains()
  // test comes first because at() throws for a frame that has no entry.
  EXPECT_FALSE(roll().frame_levels.contains(2) && roll().frame_levels.at(2) == warm_levels);
  EXPECT_TRUE(ui_.widgets().find("Custom")) << "the reset grade is what the section shows";
}

TEST_F(ProcessingTab, ManageProfilesOpensTheProfilesWindow) {
  ASSERT_TRUE(ui_.click(manage_profiles_label));
  EXPECT_TRUE(state().processing.profiles_open);
  // The click only sets the open flag, and the window's contents are looked for after further
  // updates. This fixture saves no profiles, hence the empty-list text.
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("No profiles saved yet."));
}

TEST_F(ProcessingTab, OwnCalibrationWaitsForTheFilmBaseOnANegativeRoll) {
  struct Case {
    const char* name;
    std::optional<FilmProcess> process;
    bool base;
    std::set<uint32_t> selected;
    bool enabled;
    std::string hover;
  };
  // Both disabled cases expect the same hover text, whether the process or the missing base is the
  // cause.
  const std::string needs = own_calibration_needs;
  // An empty selection stands for the whole roll here, unlike in the profile drop-down, which is
  // disabled for it. The single-frame text needs an analysed frame: frame 2 gets it, while frame 1
  // falls back to the counted text with "1 selected frames".
  const Case cases[] = {
      {"E-6 roll", FilmProcess::e6, true, {1, 3}, false, needs},
      {"no film base yet", std::nullopt, false, {2}, false, needs},
      {"single analysed frame", std::nullopt, true, {2}, true, own_calibration_single_hover},
      {"B&W, two frames",
       FilmProcess::bw,
       true,
       {1, 3},
       true,
       "Each frame's own calibration for the 2 selected frames: its dense end sets its black point, the roll its "
       "balance"},
      {"one frame without analysis",
       FilmProcess::c41,
       true,
       {1},
       true,
       "Each frame's own calibration for the 1 selected frames: its dense end sets its black point, the roll its "
       "balance"},
      {"the whole roll",
       std::nullopt,
       true,
       {},
       true,
       "Each frame's own calibration for every frame on the roll: its dense end sets its black point, the roll its "
       "balance"},
  };
  for (const Case& c : cases) {
    // Film and base are cleared for each case, so nothing carries over. The E-6 case sets both,
    // and the case after it expects neither.
    roll().session.film.reset();
    if (c.process) {
      roll().session.film.emplace();
      roll().session.film->process = *c.process;
    }
    roll().roll_base.reset();
    if (c.base) roll().roll_base = std::array<float, 3>{200, 120, 80};
    roll().selected = c.selected;
    ui_.settle();
    const auto button = ui_.widgets().find(own_calibration_label);
    ASSERT_TRUE(button) << c.name;
    EXPECT_EQ(button->enabled, c.enabled) << c.name;
    EXPECT_EQ(button->tooltip, c.hover) << c.name;
    // A roll whose film is not set counts as C-41, so the conversion choice shows for it as well;
    // for E-6 and B&W it must be gone.
    EXPECT_EQ(ui_.widgets().find("Conversion Type").has_value(), !c.process || *c.process == FilmProcess::c41)
        << c.name << ": only C-41 rolls choose a method";
  }
}

TEST_F(ProcessingTab, LegacyFramesHaveNoOwnCalibrationAndWithoutInvertNeitherShows) {
  roll().roll_method = ColourMethod::legacy;
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(own_calibration_label)) << "every target uses Legacy";
  // A frame's own method wins over the roll's. With nothing selected the whole roll is the target,
  // so one frame on Levels is enough to bring the button back.
  roll().frame_methods[3] = ColourMethod::levels;
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(own_calibration_label));
  roll().invert = false;
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(own_calibration_label));
  EXPECT_FALSE(ui_.widgets().find("Conversion Type"));
}

TEST_F(ProcessingTab, TheDetectedOrientationIsOfferedOrCalledUpright) {
  struct Case {
    uint8_t detected;
    uint8_t turned;
    const char* line;
  };
  // The suggestion is the detected class minus the turns already made, counted in quarter turns
  // around the circle. Detected 2 and turned 0 gives 180 degrees; detected 0 and turned 1 gives
  // -1, which is one turn anticlockwise.
  const Case cases[] = {
      {1, 1, "Orientation: upright (87%)"},
      {1, 0, "Suggested: rotate 90\u00b0 clockwise (87%)"},
      {2, 0, "Suggested: rotate 180\u00b0 (87%)"},
      {0, 1, "Suggested: rotate 90\u00b0 anticlockwise (87%)"},
  };
  roll().selected = {2};
  for (const Case& c : cases) {
    roll().orientation_results[2] = OrientationDetection{{}, 0.87f, c.detected};
    // A frame that stands as scanned has no entry, not a stored 0, which is also how the click
    // below must leave it.
    if (c.turned == 0) roll().quarter_turns.erase(2);
    else roll().quarter_turns[2] = c.turned;
    ui_.settle();
    EXPECT_TRUE(ui_.widgets().find(c.line)) << c.line;
    EXPECT_EQ(ui_.widgets().find(apply_suggestion_label).has_value(), c.detected != c.turned) << c.line;
  }
  // Acts on what the last case left behind, detected 0 and turned 1. The cases wrote to the roll
  // directly, so this click makes the only undo step.
  ASSERT_TRUE(ui_.click(apply_suggestion_label));
  EXPECT_EQ(roll().quarter_turns.count(2), 0u) << "turned back to the detected class 0";
  // Accepting a suggestion marks the frame as turned by hand, just as a manual rotation would be a
  // choice of the user's.
  EXPECT_EQ(roll().turned_by_hand.count(2), 1u);
  EXPECT_EQ(roll().undo_stack.size(), 1u);
}

TEST_F(ProcessingTab, ReRunDetectionForgetsTheSelectedFramesDetections) {
  for (const uint32_t n : {1u, 2u, 3u}) {
    roll().orientation_results[n] = OrientationDetection{{}, 0.9f, 1};
    roll().orientation_crop_hashes[n] = 77;
    roll().turned_by_hand.insert(n);
    // An empty entry is enough, as the test only asks whether it is still there afterwards:
    // re-running must drop the remembered render inputs along with the detection.
    grid_work(roll()).last_render_inputs[n] = {};
  }
  ui_.settle();
  // With nothing selected the button has no frames to work on, so it is disabled and the hint asks
  // for a selection.
  EXPECT_FALSE(ui_.widgets().find(rerun_detection_label)->enabled);
  EXPECT_TRUE(ui_.widgets().find(rerun_detection_hint));
  roll().selected = {1, 3};
  ASSERT_TRUE(ui_.click(rerun_detection_label));
  for (const uint32_t n : {1u, 3u}) {
    EXPECT_EQ(roll().orientation_results.count(n), 0u) << n;
    EXPECT_EQ(roll().orientation_crop_hashes.count(n), 0u) << n;
    EXPECT_EQ(roll().turned_by_hand.count(n), 0u) << n;
    EXPECT_EQ(grid_work(roll()).last_render_inputs.count(n), 0u) << n;
  }
  EXPECT_EQ(roll().orientation_results.count(2), 1u) << "frame 2 was not selected";
  EXPECT_TRUE(edit_.saved());
}

TEST_F(ProcessingTab, TheAutoRotateSwitchIsSavedAndRemembered) {
  // The switch has to start on for one click to mean off. The new value must then be found in
  // three places: the roll, the remembered setting and the written record.
  ASSERT_TRUE(roll().auto_rotate);
  ASSERT_TRUE(ui_.click(auto_rotate_label));
  EXPECT_FALSE(roll().auto_rotate);
  EXPECT_FALSE(state().processing.last_auto_rotate);
  EXPECT_FALSE(edit_.written().orientation.auto_rotate);
}

TEST_F(ProcessingTab, WithoutAnOrientationModelTheSectionSaysSoAndOffersNothing) {
  state().processing.orientation_model = false;
  // Frames are selected so that the missing model is the only thing left to disable the re-run
  // button, and frame 1 has a detection that a working button would erase.
  roll().selected = {1, 3};
  roll().orientation_results[1] = OrientationDetection{{}, 0.9f, 1};
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(no_orientation_model_text)) << "said on screen, not only in the log";
  for (const char* label : {auto_rotate_label, rerun_detection_label}) {
    const auto widget = ui_.widgets().find(label);
    ASSERT_TRUE(widget) << label;
    EXPECT_FALSE(widget->enabled) << label;
    EXPECT_EQ(widget->tooltip, no_orientation_model_text) << label;
  }
  EXPECT_FALSE(ui_.widgets().find(auto_rotate_label)->selected) << "not shown ticked where it cannot act";
  EXPECT_FALSE(ui_.widgets().find(rerun_detection_hint)) << "the hint asks for a selection that would not help";

  // Clicking either changes nothing: the stored switch and detections stay.
  ASSERT_TRUE(ui_.click(auto_rotate_label));
  ASSERT_TRUE(ui_.click(rerun_detection_label));
  EXPECT_TRUE(roll().auto_rotate);
  EXPECT_EQ(roll().orientation_results.count(1), 1u);
  EXPECT_FALSE(edit_.saved());
}

TEST_F(ProcessingTab, ChoosingLegacyForTheRollIsRemembered) {
  // The drop-down carries the name of the current method, so "Levels" opens it and "Legacy" is
  // picked from the list.
  ASSERT_TRUE(ui_.click("Levels"));
  ASSERT_TRUE(ui_.click("Legacy"));
  EXPECT_EQ(roll().roll_method, ColourMethod::legacy);
  EXPECT_EQ(state().processing.last_roll_method, std::optional<ColourMethod>(ColourMethod::legacy));
}

TEST(ProcessingTabTables, WithoutTheTablesTheLegacyLineSaysWhereTheyWereLookedFor) {
  // The tables are read once per process: this test sets the path first.
  ostrel::testing::ScopedEnv tables("OSTREL_LEGACY_TABLES", "/nonexistent/ostrel-tables.bin");
  // Built by hand and not on the ProcessingTab fixture, whose window would exist before the test
  // body could set the path. Invert and the Legacy method are both set because the line belongs to
  // that conversion.
  gui::testing::EditRoll edit(2);
  edit.roll.invert = true;
  edit.roll.roll_method = ColourMethod::legacy;
  gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs());
  ui.state().rolls.push_back(std::move(edit.roll));
  ui.state().current_roll = 1;
  ui.state().main_tab = MainTab::Processing;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Tables not found at /nonexistent/ostrel-tables.bin"));
}

}  // namespace
}  // namespace ostrel::gui
