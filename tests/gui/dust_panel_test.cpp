// The dust panel over a small roll with heat maps written by the test: what
// it lists with OSTREL_LINTER off and on, the presets and their codes over
// one frame and a mixed selection, the switches with their undo steps and
// overlay cache, the statuses, "Remove heals (this frame)", the "Re-run
// detection" button and the run's progress rows, the column windows of a
// run, and its place on the Processing tab.
#include "gui/dust/dust_panel.h"
#include "defect_roll.h"
#include "gui/dust/column_windows.h"
#include "gui/dust/dust_panel_model.h"
#include "gui/dust/manual_detection.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_state.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "headless_ui.h"
#include "roll_window.h"
#include "scan_pane_harness.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::DefectRoll;
using testing::Map;

// A 3 × 3 block of cells at 200/255 inside frame 1: a defect at
// "Moderate" and "Aggressive", none at "Cautious" (its mean 0.78 is under
// that preset's 0.8).
Map one_defect_in_frame_1() {
  // The block lies well inside one frame so that tests can count it as a single defect there. Its
  // mean is 200/255 = 0.784, close under the 0.8 of "Cautious", so moving the value by a few steps
  // could change which presets find it.
  Map map;
  // Columns 100 to 102 and rows 5 to 7 make nine cells. The test of a preset past "Off" expects
  // exactly nine set mask entries from them.
  for (uint32_t c = 100; c < 103; ++c)
    for (uint32_t r = 5; r < 8; ++r) map.in_frame(c, r, 200);
  return map;
}

// The panel alone in a window over a roll of three frames.
class DustPanel : public ::testing::Test {
 protected:
  // The callback captures this and draws from the fixture's members, so a change a test makes to
  // the roll or the inputs shows from the next frame on.
  DustPanel()
      : ui_(testing::no_scanners_found(), [this](AppState&) {
          // ImGui applies these two settings to the next Begin, so they have to come before it.
          // They fix the window's place and size, which keeps the widget positions that click_nth
          // aims at steady.
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(460, 900));
          ImGui::Begin("dust panel", nullptr, ImGuiWindowFlags_NoTitleBar);
          // The result is overwritten at each drawn frame, so it tells about the latest frame and
          // not about an earlier click.
          saved_ = draw_dust_panel(r_.roll, inputs_);
          ImGui::End();
        }) {}

  RollSession& roll() { return r_.roll; }
  bool drawn(std::string_view label) { return ui_.widgets().find(label).has_value(); }

  // The widgets drawn with this label, in drawing order (the kinds' preset
  // rows share their labels: dust first, infrared last).
  std::vector<ui::RecordedWidget> all(std::string_view label) {
    // Settling first makes the recorded widgets match the state the test has just set. The matches
    // are copied out, so a caller may go on drawing frames while it holds them.
    ui_.settle();
    std::vector<ui::RecordedWidget> found;
    for (const auto& w : ui_.widgets().widgets())
      if (w.label == label) found.push_back(w);
    return found;
  }

  // Clicks the n-th widget drawn with this label.
  bool click_nth(std::string_view label, size_t n) {
    // False means that fewer than n + 1 widgets carry the label. A disabled widget is still found
    // and clicked and gives true, so a test that expects a click to have no effect must check the
    // state afterwards.
    const auto found = all(label);
    if (found.size() <= n) return false;
    const ui::RecordedWidget& w = found[n];
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((w.min.x + w.max.x) / 2, (w.min.y + w.max.y) / 2);
    // The pointer rests on the widget for one frame before the button goes down, since ImGui has
    // to see the hover first. Press and release then fall in separate frames, because ImGui reads
    // the mouse once per frame and would miss a button set and cleared between two frames.
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
    // Away from the widget, so that the next click is not a double click.
    io.MousePos = ImVec2(-100, -100);
    for (int i = 0; i < 30; ++i) ui_.frame();
    return true;
  }

  // The preset label highlighted on a kind's row (0 dust, 1 scratches, 2
  // infrared with the linter on), or none.
  std::optional<std::string> highlighted(size_t row) {
    // Labels are tried in turn and the first one selected on the row wins. A row that is not drawn
    // gives none as well, so a test that expects none should be sure that the row exists.
    for (const char* label : preset_choice_labels) {
      const auto found = all(label);
      if (found.size() > row && found[row].selected) return std::string(label);
    }
    return std::nullopt;
  }

  // The two inputs are separate: the first brings up the linter's kinds and switches, the second
  // lets "Re-run detection" be enabled. Tests that need them to differ set them one by one.
  void linter_on() {
    inputs_.linter = true;
    inputs_.detection_available = true;
  }

  DefectRoll r_{3};
  DustPanelInputs inputs_;
  Result<void> saved_;
  // Declared last because members are built in declaration order and destroyed in reverse: the
  // roll, the inputs and the result exist before the interface can draw from them, and they
  // outlive it.
  testing::HeadlessUi ui_;
};

// The inputs are left at their defaults, which means the linter is off. Switch labels are written
// as group/switch: with a single kind the switch repeats its group's name, as in "Remove/Remove",
// while with the linter on each group splits into "Linter" and "Infrared".
TEST_F(DustPanel, WithTheLinterOffOnlyInfraredDustShowsWithTwoPlainSwitches) {
  r_.use(2, Map{});
  roll().selected = {1};
  ui_.settle();
  EXPECT_TRUE(drawn("Dust")) << "the title";
  EXPECT_FALSE(drawn("Linter"));
  EXPECT_TRUE(drawn("Infrared dust"));
  EXPECT_FALSE(drawn("Scratches"));
  EXPECT_EQ(all("Cautious").size(), 1u) << "one preset row";
  EXPECT_FALSE(drawn(rerun_detection_label));
  EXPECT_TRUE(drawn("Remove/Remove"));
  EXPECT_TRUE(drawn("Show mask/Show mask"));
  EXPECT_FALSE(drawn("Remove/Linter"));
  EXPECT_FALSE(drawn("Remove/Infrared"));

  // Without a selected frame the panel shows a hint, whose wording differs from the one with the
  // linter on.
  roll().selected.clear();
  ui_.settle();
  EXPECT_TRUE(drawn("Select a frame to edit dust removal."));
}

TEST_F(DustPanel, WithTheLinterOnThreeKindsAndTheTwoGroupsShow) {
  linter_on();
  // Kinds are numbered 0 dust, 1 scratches and 2 infrared, here and in the options of a frame. An
  // empty map is enough to count as a map for the kind.
  for (size_t kind = 0; kind < 3; ++kind) r_.use(kind, Map{});
  roll().selected = {1};
  ui_.settle();
  EXPECT_TRUE(drawn("Linter")) << "the title";
  for (const char* label : {"Dust", "Scratches", "Infrared dust", rerun_detection_label, "Remove/Linter",
                            "Remove/Infrared", "Show mask/Linter", "Show mask/Infrared"})
    EXPECT_TRUE(drawn(label)) << label;
  EXPECT_EQ(all("Aggressive").size(), 3u) << "a preset row per kind";
  EXPECT_FALSE(drawn("Remove/Remove"));
  roll().selected.clear();
  ui_.settle();
  EXPECT_TRUE(drawn("Select a frame to edit dust/scratch removal."));
}

TEST_F(DustPanel, ThePresetLabelsStandForTheirCodes) {
  linter_on();
  r_.use(0, Map{});
  roll().selected = {1};
  const struct {
    const char* label;
    uint8_t code;
  } cases[] = {{"Off", 3}, {"Cautious", 0}, {"Moderate", 1}, {"Aggressive", 2}};
  for (const auto& c : cases) {
    // The click has to make a real change, or the check could pass without it. "Cautious" (0)
    // therefore starts from "Aggressive" (2), and the other three start from "Cautious".
    r_.preset(1, 0, c.code == 0 ? 2 : 0);  // start from another preset
    ASSERT_TRUE(click_nth(c.label, 0)) << c.label;
    EXPECT_EQ(frame_defect_options(roll(), 1)[0].preset, c.code) << c.label;
    EXPECT_EQ(highlighted(0), std::string(c.label));
    // Reads back the saved record, which shows that the click was saved as well as applied in
    // memory. The size is asserted before the first frame is indexed.
    const SessionJson written = r_.written();
    ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
    EXPECT_EQ(written.frames[0].dust.preset, c.code) << "saved: " << c.label;
  }
}

TEST_F(DustPanel, AMixedSelectionHighlightsNothingAndAClickSetsEveryFrame) {
  linter_on();
  r_.use(0, Map{});
  // An option reads remove, show mask, preset. For dust the two frames differ in all three values,
  // so the later checks can tell a click that sets the preset alone from one that copies frame 1's
  // whole option to frame 2.
  roll().defect_options[1] = {DefectOption{1, 0, 0}, DefectOption{1, 0, 3}, DefectOption{1, 0, 1}};
  roll().defect_options[2] = {DefectOption{0, 1, 2}, DefectOption{1, 0, 3}, DefectOption{1, 0, 1}};
  roll().selected = {1, 2};
  // The entries are empty because their presence is what matters: those of the edited frames must
  // go, and that of frame 3, which is not selected, must stay.
  grid_work(roll()).overlay_cache[1] = OverlayEntry{};
  grid_work(roll()).overlay_cache[2] = OverlayEntry{};
  grid_work(roll()).overlay_cache[3] = OverlayEntry{};
  EXPECT_EQ(highlighted(0), std::nullopt) << "Cautious and Aggressive: nothing highlighted";
  // "Cautious" is frame 1's own preset, yet the mixed row takes the click.
  ASSERT_TRUE(click_nth("Cautious", 0));
  EXPECT_EQ(roll().defect_options.at(1)[0], (DefectOption{1, 0, 0}));
  EXPECT_EQ(roll().defect_options.at(2)[0], (DefectOption{0, 1, 0})) << "its remove and mask kept";
  // Checked with contains, since a lookup with operator[] would itself add the entry whose absence
  // is being tested.
  EXPECT_FALSE(roll().defect_options.contains(3)) << "not selected";
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_FALSE(grid_work(roll()).overlay_cache.contains(1));
  EXPECT_FALSE(grid_work(roll()).overlay_cache.contains(2));
  EXPECT_TRUE(grid_work(roll()).overlay_cache.contains(3));
  EXPECT_EQ(highlighted(0), std::string("Cautious"));
  // Both frames now agree, so the same label that took a click on the mixed row is the highlighted
  // choice, and clicking it must not add a second undo step.
  ASSERT_TRUE(click_nth("Cautious", 0));
  EXPECT_EQ(roll().undo_stack.size(), 1u) << "a click on the highlighted choice changes nothing";
}

TEST_F(DustPanel, APresetPastOffShowsAndActsAsModerate) {
  linter_on();
  r_.use(0, one_defect_in_frame_1());
  roll().selected = {1};
  // The counts at "Cautious" and "Aggressive" are taken first to prove that the map tells presets
  // apart. Without the zero here, the later count of one would say nothing about which preset was
  // used.
  r_.preset(1, 0, 0);
  EXPECT_EQ(frame_defect_count(roll(), 1, 0), 0u) << "Cautious finds no defect here";
  r_.preset(1, 0, 2);
  EXPECT_EQ(frame_defect_count(roll(), 1, 0), 1u) << "Aggressive finds it";
  // The labelled codes end at 3, "Off", so 7 has no label of its own. A count of one rules out
  // "Cautious", and the highlighted label tells "Moderate" from "Aggressive", which finds the
  // defect too.
  r_.preset(1, 0, 7);
  EXPECT_EQ(highlighted(0), std::string("Moderate"));
  EXPECT_EQ(frame_defect_count(roll(), 1, 0), 1u) << "counted as at Moderate";
  const auto masks = frame_defect_masks(roll(), 1);
  ASSERT_TRUE(masks) << "repaired as at Moderate";
  // Nine entries of 255 are the nine cells of the 3 × 3 block, so the mask covers the defect and
  // nothing around it.
  EXPECT_EQ(std::count(masks->mask.begin(), masks->mask.end(), 255), 9);
  ASSERT_TRUE(click_nth("Moderate", 0));
  EXPECT_EQ(frame_defect_options(roll(), 1)[0].preset, 7) << "the shown choice was clicked: nothing changes";
  // Clicking the shown choice is no edit, so the test saves the roll itself before it reads the
  // record. The 7 has to survive the round trip and not be replaced by the 1 it acts as.
  ASSERT_TRUE(save_roll_session(roll()).ok());
  const SessionJson written = r_.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_EQ(written.frames[0].dust.preset, 7) << "written back as it was";
}

TEST_F(DustPanel, RemovePushesOneUndoStepAndShowMaskNone) {
  linter_on();
  for (size_t kind = 0; kind < 3; ++kind) r_.use(kind, Map{});
  roll().selected = {1, 2, 3};
  for (uint32_t n = 1; n <= 3; ++n) grid_work(roll()).overlay_cache[n] = OverlayEntry{};

  // The "Linter" switch sets dust and scratches together, options 0 and 1, and leaves infrared,
  // option 2, as it was.
  ASSERT_TRUE(click_nth("Show mask/Linter", 0));
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(frame_defect_options(roll(), n)[0].show_mask, 1) << n;
    EXPECT_EQ(frame_defect_options(roll(), n)[1].show_mask, 1) << n;
    EXPECT_EQ(frame_defect_options(roll(), n)[2].show_mask, 0) << n;
    EXPECT_TRUE(grid_work(roll()).overlay_cache.contains(n)) << "the mask switch keeps the overlays";
  }
  EXPECT_TRUE(roll().undo_stack.empty()) << "no undo step for a mask";
  const SessionJson written = r_.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_TRUE(written.frames[2].dust.mask) << "saved";

  // The overlays planted at the start are still there after the mask switch, so their absence
  // below is the work of this click. The linter's own repair must stay on.
  ASSERT_TRUE(click_nth("Remove/Infrared", 0));
  EXPECT_EQ(roll().undo_stack.size(), 1u) << "one step for three frames";
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(frame_defect_options(roll(), n)[2], (DefectOption{0, 0, 1})) << n;
    EXPECT_EQ(frame_defect_options(roll(), n)[0].remove, 1) << n;
    EXPECT_FALSE(grid_work(roll()).overlay_cache.contains(n)) << "rebuilt with the repair off";
  }
  // The step covers the whole selection, so a single undo brings the repair back; frame 2 stands
  // for the three.
  ASSERT_TRUE(undo_edit_and_save(roll()).ok());
  EXPECT_EQ(frame_defect_options(roll(), 2)[2].remove, 1) << "the undo step restores the repair";
}

TEST_F(DustPanel, ARepairChangeDropsTheFocusPictureAndAMaskSwitchKeepsIt) {
  linter_on();
  for (size_t kind = 0; kind < 3; ++kind) r_.use(kind, Map{});
  roll().selected = {2};
  // Plants an empty picture marked as frame 2's, the selected frame. It is called again before the
  // preset click because the repair click has already dropped the first picture, and an absent
  // picture could not show a second drop.
  const auto show_frame_2 = [this] {
    focus_work(roll()).opened_frame_image = FocusImage{};
    focus_work(roll()).opened_frame_image->key.frame = 2;
  };
  show_frame_2();

  ASSERT_TRUE(click_nth("Show mask/Linter", 0));
  EXPECT_TRUE(focus_work(roll()).opened_frame_image.has_value())
      << "a mask is laid over the picture, not healed into it";

  ASSERT_TRUE(click_nth("Remove/Infrared", 0));
  EXPECT_FALSE(focus_work(roll()).opened_frame_image.has_value()) << "healed by the old repair";

  show_frame_2();
  // Frame 2 starts at "Moderate", so "Aggressive" on the dust row is a real change. A click on the
  // preset already shown would not count as an edit.
  ASSERT_TRUE(click_nth("Aggressive", 0));
  EXPECT_FALSE(focus_work(roll()).opened_frame_image.has_value()) << "healed at the old preset";
}

TEST_F(DustPanel, SwitchesAndPresetsWithoutAHeatMapAreDisabledWithTheReason) {
  linter_on();
  roll().selected = {1};
  ui_.settle();
  const auto linter = ui_.widgets().find("Remove/Linter");
  const auto infrared = ui_.widgets().find("Show mask/Infrared");
  ASSERT_TRUE(linter && infrared);
  EXPECT_FALSE(linter->enabled);
  EXPECT_EQ(linter->tooltip, "This roll has not been linted");
  EXPECT_FALSE(infrared->enabled);
  EXPECT_EQ(infrared->tooltip, "This roll has no infrared dust map");
  for (const auto& w : all("Aggressive")) EXPECT_FALSE(w.enabled) << "no map, no preset";
  // The preset is read before the click and compared after it. The click itself is reported as
  // done, because click_nth looks for the label and not for whether the widget is enabled.
  const uint8_t before = frame_defect_options(roll(), 1)[0].preset;
  ASSERT_TRUE(click_nth("Aggressive", 0));
  EXPECT_EQ(frame_defect_options(roll(), 1)[0].preset, before);
}

TEST(DustPanelModel, EachKindSaysWhyItHasNoMapOrIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(DefectRoll&)> prepare;
    DefectKind kind;
    // Whether infrared was refused is passed in and not worked out from the map: the last two
    // cases use the same empty map and differ in this value alone.
    bool refused;
    // No text means that the kind shows no status. The tooltip of such a case is not compared, so
    // its empty string is just a filler.
    std::optional<std::string> text;
    std::string tooltip;
  };
  const std::string refused_tip =
      "More than a tenth of this frame is in shadow in infrared, which is not dust: silver film, or a film whose dyes "
      "block infrared. Its infrared layer is neither shown nor repaired";
  const Case cases[] = {
      {"dust, never linted", [](DefectRoll&) {}, DefectKind::Dust, false, "not linted yet", ""},
      {"scratches, never linted", [](DefectRoll&) {}, DefectKind::Scratches, false, "not linted yet", ""},
      {"dust while a run goes on", [](DefectRoll& r) { r.roll.manual_detection.emplace(); }, DefectKind::Dust, false,
       std::nullopt, ""},
      {"dust, linted", [](DefectRoll& r) { r.use(0, Map{}); }, DefectKind::Dust, false, std::nullopt, ""},
      {"infrared recorded, map not written", [](DefectRoll& r) { r.roll.session.scan.infrared = true; },
       DefectKind::Infrared, false, "not written yet", "The infrared dust map is written when the scan ends"},
      {"no infrared frames", [](DefectRoll&) {}, DefectKind::Infrared, false, "no infrared frames",
       "This roll was scanned without its infrared frames: its film had no infrared pulse, or Infrared was off in the "
       "Scan tab"},
      {"infrared refused on the frame", [](DefectRoll& r) { r.use(2, Map{}); }, DefectKind::Infrared, true,
       "not used on this frame", refused_tip},
      {"infrared used", [](DefectRoll& r) { r.use(2, Map{}); }, DefectKind::Infrared, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh roll, so a map or a run set up by one does not reach the next.
    DefectRoll r;
    c.prepare(r);
    const auto status = dust_kind_status(r.roll, c.kind, c.refused);
    // Asserted before the values are read. When both are absent the case is done, and going on
    // would dereference an empty optional.
    ASSERT_EQ(status.has_value(), c.text.has_value()) << c.name;
    if (!status) continue;
    EXPECT_EQ(status->text, *c.text) << c.name;
    EXPECT_EQ(status->tooltip, c.tooltip) << c.name;
  }
}

TEST_F(DustPanel, AFrameInShadowInInfraredIsNotUsedYetCanBeSwitched) {
  // Frame 1's cells all read 64 in infrared: more than a tenth in shadow.
  Map shadow;
  // Fills 400 × 20 = 8,000 cells with 64, so the share in shadow is far past the tenth at which
  // infrared is refused for a frame.
  for (uint32_t c = 0; c < 400; ++c)
    for (uint32_t row = 0; row < 20; ++row) shadow.in_frame(c, row, 64);
  r_.use(2, shadow);
  roll().selected = {1};
  ui_.settle();
  EXPECT_TRUE(drawn("not used on this frame"));
  EXPECT_FALSE(drawn("\u00b7 0 defects")) << "no infrared count";
  // The linter is off here, so the infrared repair is the plain "Remove/Remove" switch. A refused
  // frame still has a map, and it is a missing map that disables the switches.
  ASSERT_TRUE(click_nth("Remove/Remove", 0));
  EXPECT_EQ(frame_defect_options(roll(), 1)[2].remove, 0) << "the repair switch still works";
}

// A spot belongs to the frame when its x plus or minus its radius, the third value, goes past an
// edge. 1145 + 8 = 1153 passes the left edge at 1150, while 1142 + 8 = 1150 just meets it and
// stays. On the right, 1960 - 12 = 1948 lies inside 1950, so that spot goes although its centre is
// outside.
TEST_F(DustPanel, RemoveHealsTakesOnlyTheOpenedFramesSpots) {
  // Frame 2 spans 1,150..1,950.
  roll().session.heal_spots = {
      Spot{500, 10, 8},    // frame 1
      Spot{1500, 10, 8},   // frame 2
      Spot{1145, 10, 8},   // reaches into frame 2 from its left
      Spot{1142, 10, 8},   // touches frame 2's left edge only
      Spot{1960, 10, 12},  // reaches in from the right
      Spot{2500, 10, 8},   // frame 3
  };
  roll().opened_frame = 2;
  roll().selected = {2};
  // A selected row is planted so that its clearing can be seen: removing spots shifts those after
  // them, and a selection kept by position could then point at another spot.
  roll().inspector_row_selection = {{4, 1}};
  ASSERT_TRUE(click_nth(remove_heals_label, 0));
  const std::vector<Spot>& left = roll().session.heal_spots;
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].x, 500.0f);
  EXPECT_EQ(left[1].x, 1142.0f);
  EXPECT_EQ(left[2].x, 2500.0f) << "the others keep their order";
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_TRUE(roll().inspector_row_selection.empty());
  EXPECT_EQ(r_.written().heal_spots.size(), 3u) << "saved";
  ASSERT_TRUE(undo_edit_and_save(roll()).ok());
  EXPECT_EQ(roll().session.heal_spots.size(), 6u);
}

TEST_F(DustPanel, RemoveHealsWithoutASpotOnTheFrameDoesNothing) {
  roll().session.heal_spots = {Spot{500, 10, 8}};
  roll().opened_frame = 3;
  roll().inspector_row_selection = {{4, 0}};
  ui_.settle();
  const auto button = ui_.widgets().find(remove_heals_label);
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
  // The button is disabled, so the function is called directly. It has to report false and leave
  // the undo stack, the row selection, the spots and the saved record untouched.
  EXPECT_FALSE(remove_opened_frame_heals(roll()));
  EXPECT_TRUE(roll().undo_stack.empty());
  EXPECT_EQ(roll().inspector_row_selection.size(), 1u);
  EXPECT_EQ(roll().session.heal_spots.size(), 1u);
  EXPECT_FALSE(r_.saved());
  roll().opened_frame.reset();
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(remove_heals_label)->enabled) << "no frame opened";
  EXPECT_FALSE(drawn(heal_hint));
}

// Heal mode is a tick box that shows its state, and the line under it says
// what a click on the picture does: nothing until the box is ticked.
TEST_F(DustPanel, TheHealBoxShowsItsStateAndTheHintFollowsIt) {
  // The tick's colour is taken from the current ImGui style, so the test follows a change of
  // theme. The face colours are fixed values and have to be changed along with the widget.
  const ImU32 check_mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
  const ImU32 box_face = IM_COL32(70, 70, 70, 255);
  roll().opened_frame = 2;
  ui_.settle();
  ASSERT_FALSE(roll().heal_mode);
  EXPECT_TRUE(drawn(heal_off_hint));
  EXPECT_FALSE(drawn(heal_hint)) << "no promise of what a click does while clicks do nothing";
  auto box = ui_.widgets().find(heal_label);
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->selected);
  const auto faces = testing::fill_colours_inside(*box);
  EXPECT_TRUE(faces.contains(box_face) || faces.contains(IM_COL32(92, 92, 92, 255))) << "drawn as a box";
  EXPECT_FALSE(faces.contains(check_mark)) << "unticked";

  ASSERT_TRUE(ui_.click(heal_label));
  ASSERT_TRUE(roll().heal_mode);
  ui_.settle();
  EXPECT_TRUE(drawn(heal_hint));
  EXPECT_FALSE(drawn(heal_off_hint));
  // Looked up again because the earlier result describes the box as it was drawn before the click.
  box = ui_.widgets().find(heal_label);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->selected);
  EXPECT_TRUE(testing::fill_colours_inside(*box).contains(check_mark)) << "ticked";

  ASSERT_TRUE(ui_.click(heal_label));
  EXPECT_FALSE(roll().heal_mode);
  ui_.settle();
  EXPECT_TRUE(drawn(heal_off_hint));
}

// The cases also fix which reason wins when several apply. Unavailable detection comes before an
// empty choice, and an empty choice before a live scan: "nothing chosen" has the live scan set
// too, yet asks for a frame.
TEST_F(DustPanel, TheRerunButtonSaysWhyItCannotRun) {
  struct Case {
    const char* name;
    bool available;
    bool live;
    std::set<uint32_t> selected;
    std::optional<uint32_t> opened;
    bool job;
    bool enabled;
    const char* tooltip;
  };
  const Case cases[] = {
      {"ready", true, false, {2}, std::nullopt, false, true, nullptr},
      {"an opened frame alone is enough", true, false, {}, 3, false, true, nullptr},
      {"unavailable here",
       false,
       false,
       {2},
       std::nullopt,
       false,
       false,
       "Dust detection is unavailable on this computer"},
      {"unavailable, nothing chosen",
       false,
       true,
       {},
       std::nullopt,
       false,
       false,
       "Dust detection is unavailable on this computer"},
      {"nothing chosen", true, true, {}, std::nullopt, false, false, "Select or focus a frame to re-run detection on"},
      {"live scan", true, true, {2}, std::nullopt, false, false, "Unavailable during a live scan"},
      {"a run goes on", true, false, {2}, std::nullopt, true, false, "Dust detection is already running on this roll"},
  };
  for (const Case& c : cases) {
    DefectRoll r;
    r.roll.selected = c.selected;
    r.roll.opened_frame = c.opened;
    // An engaged manual_detection is enough to count as a run going on; no worker has to be
    // started for it.
    if (c.job) r.roll.manual_detection.emplace();
    const RerunButton b = rerun_detection_button(r.roll, c.available, c.live);
    EXPECT_EQ(b.enabled, c.enabled) << c.name;
    // A null tooltip is turned into an empty string on both sides, so the texts are compared and
    // not the pointers, and no string is built from null.
    EXPECT_EQ(std::string(b.tooltip ? b.tooltip : ""), std::string(c.tooltip ? c.tooltip : "")) << c.name;
  }
  // And as the panel draws it.
  inputs_.linter = true;
  // The linter is on but detection is not available: the button must still be drawn, disabled and
  // with its reason, instead of being left out.
  inputs_.detection_available = false;
  roll().selected = {2};
  ui_.settle();
  const auto button = ui_.widgets().find(rerun_detection_label);
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->tooltip, "Dust detection is unavailable on this computer");
}

TEST_F(DustPanel, ARefusedRequestIsLoggedAndStartsNothing) {
  roll().selected = {2};
  // The capture has to exist before the request, or the refusal would be logged without being
  // recorded.
  ostrel::testing::LogCapture log;
  rerun_detection(roll(), false, {});
  EXPECT_FALSE(roll().manual_detection);
  const auto lines = log.lines();
  // Counts the lines that match in level, target and message together, so a refusal logged twice
  // fails as well as one not logged.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) {
                            return l.level == log::Level::warn && l.target == "ostrel::dust" &&
                                   l.message == "[dust] manual detection refused: linter unsupported on this machine";
                          }),
            1);
  // Available, but the roll has no scan file to read: nothing starts.
  roll().scan.reset();
  rerun_detection(roll(), true, {});
  EXPECT_FALSE(roll().manual_detection);
  EXPECT_TRUE(log.matching("spawning worker").empty());
}

TEST_F(DustPanel, TheRunShowsReadingFramesThenDetectingDefects) {
  linter_on();
  roll().selected = {2};
  const ManualRunShares shares;
  // The test keeps its own shares and plays the worker: progress is reached through a pointer, so
  // a value stored here is seen by the tracked run, and the const on shares does not prevent it.
  roll().manual_detection = track_manual_run(std::make_shared<std::atomic<bool>>(false), shares);
  const struct {
    uint32_t progress;
    bool bar;
  } cases[] = {{0, true}, {500, true}, {998, true}, {999, false}, {1000, false}};
  // The row changes at 999 and not at 1000: 998 still shows the reading bar, while 999 already
  // shows the detection row. The two are never drawn together.
  for (const auto& c : cases) {
    shares.progress->store(c.progress);
    ui_.settle();
    EXPECT_EQ(drawn(reading_frames_label), c.bar) << c.progress;
    EXPECT_EQ(drawn(detecting_label), !c.bar) << c.progress;
    EXPECT_FALSE(ui_.widgets().find(rerun_detection_label)->enabled) << "one run at a time";
    EXPECT_FALSE(drawn("not linted yet")) << "no status while a run goes on";
  }
  // Ending the run without a map brings the "not linted yet" status back, which shows that the run
  // had hidden it and not replaced it.
  roll().manual_detection.reset();
  ui_.settle();
  EXPECT_FALSE(drawn(reading_frames_label));
  EXPECT_FALSE(drawn(detecting_label));
  EXPECT_TRUE(drawn("not linted yet"));
}

TEST_F(DustPanel, AnOpenedFrameIsDetectedAloneWhileEditsGoToTheSelection) {
  linter_on();
  r_.use(0, Map{});
  roll().selected = {1, 3};
  roll().opened_frame = 2;
  // For detection an opened frame takes the place of the selection, while a preset click goes to
  // the selection and leaves the opened frame at its 1. Once it is closed, detection falls back to
  // frames 1 and 3.
  EXPECT_EQ(detection_frames(roll()), (std::set<uint32_t>{2}));
  ASSERT_TRUE(click_nth("Aggressive", 0));
  EXPECT_EQ(frame_defect_options(roll(), 1)[0].preset, 2);
  EXPECT_EQ(frame_defect_options(roll(), 3)[0].preset, 2);
  EXPECT_EQ(frame_defect_options(roll(), 2)[0].preset, 1) << "the opened frame is not selected";
  roll().opened_frame.reset();
  EXPECT_EQ(detection_frames(roll()), (std::set<uint32_t>{1, 3}));
}

// A window reaches half a pitch, 2,880 columns, to each side of the centre and is then widened to
// whole tiles of 512. Frame 2 at 10,000 covers 7,120 to 12,880, which widens to 13 × 512 = 6,656
// and 26 × 512 = 13,312. Frame 1 would start at -880 and is held at 0.
TEST(DustColumnWindows, FramesTakeWholeTilesAndAdjacentWindowsMerge) {
  using pipeline::ColumnSpan;
  const auto frame = [](float centre, uint32_t number) { return pipeline::FrameSpan{centre, 0, 0, number, false}; };
  const std::vector<pipeline::FrameSpan> frames = {frame(2000, 1), frame(10000, 2), frame(15760, 3), frame(40000, 0),
                                                   frame(60000, 4)};
  // A pitch of 5,760 columns; the clip width is the scan's width rounded up
  // to a tile.
  const uint32_t clip = 61440;
  EXPECT_EQ(selected_frame_column_windows(frames, {2}, 5760, clip), (std::vector<ColumnSpan>{{6656, 13312}}));
  EXPECT_EQ(selected_frame_column_windows(frames, {1}, 5760, clip), (std::vector<ColumnSpan>{{0, 5120}}));
  EXPECT_EQ(selected_frame_column_windows(frames, {4}, 5760, clip), (std::vector<ColumnSpan>{{56832, 61440}}))
      << "clipped to the width";
  EXPECT_EQ(selected_frame_column_windows(frames, {0, 9}, 5760, clip), (std::vector<ColumnSpan>{}))
      << "an empty slot or a frame not listed gives none";
  // Frames 2 and 3 share the tile 12,800..13,312.
  const auto both = selected_frame_column_windows(frames, {2, 3}, 5760, clip);
  // The windows come back one per frame and may overlap; joining them is the separate step checked
  // next. Without it the shared tile would be in two windows.
  EXPECT_EQ(both, (std::vector<ColumnSpan>{{6656, 13312}, {12800, 18944}}));
  EXPECT_EQ(pipeline::merge_column_spans(both), (std::vector<ColumnSpan>{{6656, 18944}}));
  // Far past 32 bits the columns saturate before they are clipped.
  EXPECT_EQ(frame_tile_columns(5e9, 2880, uint64_t{1} << 33).start, 4294966784u);
  // With the real clip width the same far centre ends at the scan's edge. In the check before it
  // the start saturates at 4,294,967,295 and is rounded down to a tile, which gives 4,294,966,784.
  EXPECT_EQ(frame_tile_columns(5e9, 2880, clip).end, clip);
}

// The Processing tab places the panel, with detection available only when
// OSTREL_LINTER is on and the pre-flight has not found it unusable.
class DustPanelOnTheTab : public testing::RollWindow {
 protected:
  DustPanelOnTheTab() : RollWindow(3, [](RollSession& roll) { roll.selected = {2}; }) {}
  // The panel's "Re-run detection", drawn before its kinds (the orientation
  // section further down has a button of the same text).
  std::optional<ui::RecordedWidget> rerun() {
    // The search relies on widgets being recorded in drawing order. With the linter off it meets
    // "Infrared dust" first and gives none, even though the orientation section's button is on the
    // tab.
    for (const auto& w : ui_.widgets().widgets()) {
      if (w.label == "Infrared dust") return std::nullopt;
      if (w.label == rerun_detection_label) return w;
    }
    return std::nullopt;
  }
};

TEST_F(DustPanelOnTheTab, ItListsTheKindsAndTakesThePreflightsVerdict) {
  // The switch and the verdict are written straight into the state, so the test depends neither on
  // the environment nor on what this computer supports.
  state().dust_detection.switch_on = false;
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Infrared dust"));
  EXPECT_FALSE(rerun());

  state().dust_detection.switch_on = true;
  state().dust_detection.preflight = {DustPreflight::Kind::supported, std::nullopt};
  ui_.settle();
  ASSERT_TRUE(rerun());
  EXPECT_TRUE(rerun()->enabled);
  EXPECT_TRUE(ui_.widgets().find("Scratches"));

  // The verdict carries its own reason, but the button shows the general sentence. The button
  // stays in place, since the switch is still on, and is looked up again after the redraw.
  state().dust_detection.preflight = {DustPreflight::Kind::not_supported, "no AVX2"};
  ui_.settle();
  ASSERT_TRUE(rerun());
  EXPECT_FALSE(rerun()->enabled);
  EXPECT_EQ(rerun()->tooltip, "Dust detection is unavailable on this computer");
}

}  // namespace
}  // namespace ostrel::gui
