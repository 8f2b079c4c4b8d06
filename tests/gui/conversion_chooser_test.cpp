// The conversion chooser and what the Processing tab does with a pick, and
// the profile chooser's closed text.
#include "gui/processing/choosers.h"

#include "edit_roll.h"
#include "gui/app/main_tabs.h"
#include "gui/processing/processing_panel.h"
#include "headless_ui.h"
#include "roll_window.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;
using gui::testing::HeadlessUi;

// Checks which frames a pick in the conversion chooser reaches, and what the two choosers then
// show. A roll has one method, and frames may hold their own in frame_methods, which goes before
// it. The targets are the selected frames, or the whole roll when none is selected. The first test
// clicks through the real panel without a window; the others call the functions behind it on a
// roll directly.
TEST(ConversionChooser, EntriesHoverWithWhatTheySet) {
  EditRoll edit(4);
  HeadlessUi ui(gui::testing::scannerless_inputs());
  edit.roll.selected = {2, 3};
  // The selection is set before this move; from here on the roll is read through the state, and
  // `edit` serves only to read the written record.
  ui.state().rolls.push_back(std::move(edit.roll));
  ui.state().current_roll = 1;
  ui.state().main_tab = MainTab::Processing;
  ASSERT_TRUE(ui.click("Levels")) << "the closed chooser shows the roll's method";
  // Lets the opened list be laid out, so that its entries can be found by label.
  ui.settle();
  auto legacy = ui.widgets().find("Legacy");
  ASSERT_TRUE(legacy) << "the list is open";
  EXPECT_EQ(legacy->tooltip, "Automatic colour conversion, decided across the whole roll. Sets the 2 selected frames.");
  EXPECT_EQ(ui.widgets().find("Levels")->tooltip,
            "ostrel's levels and print curve, calibrated per frame. Sets the 2 selected frames.");
  ASSERT_TRUE(ui.click("Legacy"));
  const RollSession& roll = ui.state().rolls.front();
  EXPECT_EQ(roll.frame_methods.at(2), ColourMethod::legacy);
  EXPECT_EQ(roll.frame_methods.at(3), ColourMethod::legacy);
  // A frame outside the selection gets no entry at all, and with two of four frames picked the
  // roll's own method stays as it was.
  EXPECT_EQ(roll.frame_methods.count(1), 0u);
  EXPECT_EQ(roll.roll_method, ColourMethod::levels);
  const SessionJson written = edit.written();
  ASSERT_EQ(written.frames.size(), 4u) << "the record holds every frame";
  // Frames are numbered from 1 but stored from 0, so index 1 is frame 2.
  EXPECT_EQ(written.frames[1].method, ColourMethod::legacy);
}

TEST(ConversionChooser, TargetTexts) {
  EditRoll edit(3);
  EXPECT_EQ(conversion_target_text(edit.roll), "every frame on the roll");
  edit.roll.selected = {2};
  EXPECT_EQ(conversion_target_text(edit.roll), "this frame");
  EXPECT_EQ(conversion_entry_hover(levels_description, conversion_target_text(edit.roll)),
            "ostrel's levels and print curve, calibrated per frame. Sets this frame.");
  // A full selection is still worded as a selection, although a pick on it is applied as one on
  // the whole roll.
  edit.roll.selected = {1, 2, 3};
  EXPECT_EQ(conversion_target_text(edit.roll), "the 3 selected frames");
}

TEST(ConversionChooser, APickIsAppliedWhenItChangesSomething) {
  struct Case {
    const char* name;
    std::map<uint32_t, ColourMethod> methods;  // before
    std::set<uint32_t> selected;
    uint8_t pick;
    // An applied pick leaves one undo step, a saved record and a zeroed analysis key; one that
    // changes nothing does none of this, yet still returns ok.
    bool applied;
    // Frames that end up with the roll's method have no entry here. In the first case frame 1
    // loses its Legacy and falls back to the roll's Levels, which leaves the map empty.
    std::map<uint32_t, ColourMethod> after;
    ColourMethod roll_after;
  };
  const auto L = ColourMethod::legacy;
  const Case cases[] = {
      {"mixed selection, levels", {{1, L}}, {1, 2}, conversion_levels, true, {}, ColourMethod::levels},
      {"all legacy, legacy again",
       {{1, L}, {2, L}},
       {1, 2},
       conversion_legacy,
       false,
       {{1, L}, {2, L}},
       ColourMethod::levels},
      {"no selection, legacy", {{3, L}}, {}, conversion_legacy, true, {}, L},
      // Every frame selected is the roll: it takes the method, so that frames
      // found again or scanned on keep it.
      {"every frame selected, legacy", {}, {1, 2, 3}, conversion_legacy, true, {}, L},
      {"every frame selected, mixed, levels", {{3, L}}, {1, 2, 3}, conversion_levels, true, {}, ColourMethod::levels},
      {"no selection, mixed, levels", {{3, L}}, {}, conversion_levels, true, {}, ColourMethod::levels},
  };
  for (const Case& c : cases) {
    EditRoll edit(3);
    edit.roll.frame_methods = c.methods;
    edit.roll.selected = c.selected;
    // Any key other than all zeros will do: it lets the last check tell a reset key from an
    // untouched one.
    edit.roll.analysis_key = {3, 1, 1};
    ASSERT_TRUE(apply_conversion_choice(edit.roll, c.pick).ok()) << c.name;
    EXPECT_EQ(edit.roll.frame_methods, c.after) << c.name;
    EXPECT_EQ(edit.roll.roll_method, c.roll_after) << c.name;
    EXPECT_EQ(edit.roll.undo_stack.size(), c.applied ? 1u : 0u) << c.name;
    EXPECT_EQ(edit.saved(), c.applied) << c.name;
    EXPECT_EQ(edit.roll.analysis_key == (std::array<uint64_t, 3>{}), c.applied) << c.name;
  }
}

TEST(ConversionChooser, ShownStateOverTheTargets) {
  EditRoll edit(3);
  EXPECT_EQ(shown_conversion(edit.roll), conversion_levels);
  // Frames 1 and 3 have no entry and follow the roll's Levels, so with nothing selected the three
  // targets disagree.
  edit.roll.frame_methods[2] = ColourMethod::legacy;
  EXPECT_EQ(shown_conversion(edit.roll), conversion_mixed);
  edit.roll.selected = {2};
  EXPECT_EQ(shown_conversion(edit.roll), conversion_legacy);
  edit.roll.selected = {1, 2};
  EXPECT_EQ(shown_conversion(edit.roll), conversion_mixed);
  // Every frame with Legacy of its own, the roll's own Levels: the roll
  // reads Legacy, not Mixed, as every frame converts so.
  edit.roll.selected.clear();
  edit.roll.frame_methods = {{1, ColourMethod::legacy}, {2, ColourMethod::legacy}, {3, ColourMethod::legacy}};
  EXPECT_EQ(shown_conversion(edit.roll), conversion_legacy);
  edit.roll.selected = {1, 2, 3};
  EXPECT_EQ(shown_conversion(edit.roll), conversion_legacy);
}

TEST(ProfileChooser, ClosedTextFollowsTheSelection) {
  EditRoll edit(3);
  ProfileDb db;
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Profile\u2026");
  edit.roll.selected = {1, 2, 3};
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Apply to 3 frames\u2026");
  edit.roll.selected = {2};
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Apply to 1 frames\u2026") << "no analysis: no grade of its own";
  // With an analysis the frame has a grade to name, but the database holds no profile yet, so it
  // reads as custom.
  edit.roll.frame_analysis[2] = FrameAnalysis{};
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Custom");
  ProcessingProfile warm;
  warm.name = "Warm";
  warm.correction = Correction{0, 0, 1.5f, 0, 1};
  db.profiles.push_back(warm);
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Custom");
  // The name comes from comparing corrections: no profile is applied here, the frame merely gets
  // the same values as the stored one.
  edit.roll.frame_corrections[2] = warm.correction;
  EXPECT_EQ(profile_chooser_text(edit.roll, db), "Warm");
}

}  // namespace
}  // namespace ostrel::gui
