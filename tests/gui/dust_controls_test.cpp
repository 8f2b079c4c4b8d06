// The dust panel's controls on a bare host: what the switches show for the
// roll's maps and the target frames (disabled with the reason, half-ticked
// over mixed frames, the hover texts), the requests a click makes, the
// presets, the legend's count and the heal toggle with the neutral pick.
#include "gui/dust/dust_controls.h"
#include "defect_roll.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::DefectRoll;
using testing::Map;

// The two columns of the switch grid, each as the list of kinds that one box switches together.
// The click test expects a request to carry its column's whole list.
const std::vector<DefectKind> linter = {DefectKind::Dust, DefectKind::Scratches};
const std::vector<DefectKind> infrared = {DefectKind::Infrared};

// The two rounds share one roll and depend on their order: the missing-map reasons are checked
// before the maps are added. The cases hold pointers to the kind lists, so those lists have to
// outlive the tables.
TEST(DustControls, SwitchesAreDisabledWithTheReasonTheRollGives) {
  DefectRoll r;  // never linted, no infrared map
  struct Case {
    const char* what;
    DefectFlag flag;
    const std::vector<DefectKind>* kinds;
    std::vector<uint32_t> targets;
    bool enabled;
    std::string tooltip;
  };
  // The last row has neither a map nor a target frame and still gives the map's reason: a missing
  // map is reported ahead of a missing selection.
  const std::vector<Case> unmapped = {
      {"linter, no maps", DefectFlag::Remove, &linter, {1}, false, "This roll has not been linted"},
      {"linter mask, no maps", DefectFlag::Mask, &linter, {1}, false, "This roll has not been linted"},
      {"infrared, no map", DefectFlag::Remove, &infrared, {1}, false, "This roll has no infrared dust map"},
      {"infrared mask, no map", DefectFlag::Mask, &infrared, {}, false, "This roll has no infrared dust map"},
  };
  for (const Case& c : unmapped) {
    const DefectSwitchState s = defect_switch_state(r.roll, c.flag, *c.kinds, std::nullopt, c.targets);
    EXPECT_EQ(s.enabled, c.enabled) << c.what;
    EXPECT_EQ(std::string(s.tooltip), c.tooltip) << c.what;
  }

  // A scratch map alone is enough for the linter's column; the infrared map
  // for its own.
  r.use(1, Map{});
  r.use(2, Map{});
  // With maps present, an empty target list is what disables a switch. Index 0 still has no map,
  // so the enabled linter rows rest on index 1 alone.
  const std::vector<Case> mapped = {
      {"no frame selected", DefectFlag::Remove, &linter, {}, false, "Select a frame"},
      {"infrared, no frame", DefectFlag::Mask, &infrared, {}, false, "Select a frame"},
      {"linter remove",
       DefectFlag::Remove,
       &linter,
       {2},
       true,
       "Repair the dust and scratches the linter found, at their presets"},
      {"infrared remove",
       DefectFlag::Remove,
       &infrared,
       {2},
       true,
       "Repair the dust the infrared frames show, at its preset"},
      {"linter mask", DefectFlag::Mask, &linter, {2}, true, "Show the linter's masks: dust in red, scratches in cyan"},
      {"infrared mask", DefectFlag::Mask, &infrared, {2}, true, "Show the infrared's dust mask, in yellow"},
  };
  for (const Case& c : mapped) {
    const DefectSwitchState s = defect_switch_state(r.roll, c.flag, *c.kinds, std::nullopt, c.targets);
    EXPECT_EQ(s.enabled, c.enabled) << c.what;
    EXPECT_EQ(std::string(s.tooltip), c.tooltip) << c.what;
  }
}

// The tick and the half-tick have different sources: value follows the current frame, while mixed
// compares the target frames and also the kinds within the column. Neither needs the column's map:
// the infrared row below has a value although no infrared map was added.
TEST(DustControls, TheValueIsTheCurrentFramesAndMixedTargetsHalfTickTheBox) {
  DefectRoll r(3);
  r.use(0, Map{});
  EXPECT_TRUE(defect_switch_state(r.roll, DefectFlag::Remove, linter, std::nullopt, {}).value) << "remove: on";
  EXPECT_FALSE(defect_switch_state(r.roll, DefectFlag::Mask, linter, std::nullopt, {}).value) << "mask: off";

  // A copy of the defaults with one field changed, so frame 2 differs in dust removal and nothing
  // else. Frames 1 and 3 get no entry here and count as having the defaults.
  DefectOptions off = default_defect_options;
  off[0].remove = 0;  // dust removal off on frame 2 alone
  r.roll.defect_options[2] = off;
  struct Case {
    const char* what;
    std::optional<uint32_t> current;
    std::vector<uint32_t> targets;
    const std::vector<DefectKind>* kinds;
    bool value;
    bool mixed;
  };
  // Frame 2 has dust removal off and scratch removal on. As the current frame it gives value
  // false, since the linter's box needs both kinds on to be ticked. As the only target it is still
  // mixed, because its two kinds disagree.
  const Case cases[] = {
      {"three frames, one without dust removal", 1, {1, 2, 3}, &linter, true, true},
      {"the frame without it is current", 2, {1, 2, 3}, &linter, false, true},
      {"the infrared column does not differ", 1, {1, 2, 3}, &infrared, true, false},
      {"the two alike", 1, {1, 3}, &linter, true, false},
      {"scratches differ from dust on one frame", 2, {2}, &linter, false, true},
  };
  for (const Case& c : cases) {
    const DefectSwitchState s = defect_switch_state(r.roll, DefectFlag::Remove, *c.kinds, c.current, c.targets);
    EXPECT_EQ(s.value, c.value) << c.what;
    EXPECT_EQ(s.mixed, c.mixed) << c.what;
  }
}

// The controls alone in a window, over a roll of three frames.
class BareHost {
 public:
  using Body = std::function<void()>;
  // The draw callback captures this and calls body_ whenever a frame is drawn, so a host has to
  // stay at one address. The bodies capture the test's locals by reference, which lets a test
  // change a local and see it in the next frame.
  explicit BareHost(Body body)
      : body_(std::move(body)), ui_(testing::no_scanners_found(), [this](AppState&) {
          // ImGui applies these two calls to the next window begun, so they come before Begin and
          // are repeated in every frame.
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(600, 400));
          ImGui::Begin("dust", nullptr, ImGuiWindowFlags_NoTitleBar);
          body_();
          ImGui::End();
        }) {}
  testing::HeadlessUi& ui() { return ui_; }

 private:
  // Declared before ui_ so that it is constructed first and destroyed last: ui_'s callback reads
  // it.
  Body body_;
  testing::HeadlessUi ui_;
};

// Frames 1 and 3 remove dust and frame 2 does not, so the box is half-ticked. A click then asks
// for on, even though the state's value is already true for frame 1; plain negation of the value
// would ask for off.
TEST(DustControls, ClickingAHalfTickedBoxSwitchesTheGroupOn) {
  DefectRoll r(3);
  r.use(0, Map{});
  DefectOptions off = default_defect_options;
  off[0].remove = 0;
  r.roll.defect_options[2] = off;
  const std::vector<uint32_t> targets = {1, 2, 3};
  std::vector<DefectSwitchRequest> requests;
  BareHost host([&] { draw_dust_switch_grid(1, r.roll, targets, requests); });

  ASSERT_TRUE(host.ui().hover("Show mask/Linter"));
  EXPECT_EQ(host.ui().widgets().find("Show mask/Linter")->tooltip,
            "Show the linter's masks: dust in red, scratches in cyan");
  ASSERT_TRUE(host.ui().hover("Show mask/Infrared"));
  const auto ir = host.ui().widgets().find("Show mask/Infrared");
  EXPECT_FALSE(ir->enabled);
  EXPECT_EQ(ir->tooltip, "This roll has no infrared dust map");
  EXPECT_TRUE(host.ui().widgets().find("Remove"));
  EXPECT_TRUE(host.ui().widgets().find("Show mask"));
  EXPECT_FALSE(host.ui().widgets().find("Remove/Linter")->selected) << "half-ticked, not ticked";

  ASSERT_TRUE(host.ui().click("Remove/Linter"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (DefectSwitchRequest{linter, DefectFlag::Remove, true}));

  // The disabled infrared box makes no request.
  requests.clear();
  // The click returns true even on a disabled box, so the empty request list is what shows that
  // nothing was asked for.
  ASSERT_TRUE(host.ui().click("Remove/Infrared"));
  EXPECT_TRUE(requests.empty());

  // A plain box turns off.
  r.roll.defect_options.erase(2);
  // Without its own entry frame 2 is back at the defaults, like the other two targets. The box is
  // now fully ticked and the click asks for off.
  ASSERT_TRUE(host.ui().click("Remove/Linter"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (DefectSwitchRequest{linter, DefectFlag::Remove, false}));
}

// While the targets are mixed, the shown choice does not hold for them all. Clicking it must
// therefore count as a change although the number stays the same: choice 2 remains 2 and changed
// becomes true.
TEST(DustControls, PresetChoicesChangeOnlyToAnotherChoice) {
  struct Case {
    const char* what;
    bool mixed;
    int choice;
    const char* click;
    int expected;
    bool changed;
  };
  const Case cases[] = {
      {"another choice", false, 2, "Aggressive", 3, true},
      {"the chosen one again", false, 2, "Moderate", 2, false},
      {"any choice while mixed", true, 2, "Moderate", 2, true},
      {"off", false, 1, "Off", 0, true},
  };
  for (const Case& c : cases) {
    int choice = c.choice;
    bool changed = false;
    BareHost host([&] { draw_dust_preset_choices(true, c.mixed, choice, changed); });
    ASSERT_TRUE(host.ui().click(c.click)) << c.what;
    EXPECT_EQ(choice, c.expected) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
  }
  // A scratch level of 3 shows "Off" chosen; nothing is highlighted while mixed.
  int choice = preset_choice_of_level(3);
  bool changed = false;
  bool mixed = false;
  BareHost host([&] { draw_dust_preset_choices(true, mixed, choice, changed); });
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find("Off")->selected);
  EXPECT_FALSE(host.ui().widgets().find("Moderate")->selected);
  mixed = true;
  // The recorded widgets describe frames already drawn, so the new value of mixed shows up only
  // after further frames.
  host.ui().settle();
  for (const char* label : preset_choice_labels) EXPECT_FALSE(host.ui().widgets().find(label)->selected) << label;
  // Disabled as a whole.
  BareHost off([&] { draw_dust_preset_choices(false, false, choice, changed); });
  // An enabled row would move choice from 0 to 3 here, as in the first case above.
  ASSERT_TRUE(off.ui().click("Aggressive"));
  EXPECT_FALSE(changed);
  EXPECT_EQ(choice, 0);
}

TEST(DustControls, PresetChoicesStandForTheRepairLevels) {
  // Indexed by level: 0 gives 1, 1 gives 2, 2 gives 3, and 3 wraps to 0, which is "Off". Checking
  // both directions shows that the two functions undo each other.
  const std::array<int, 4> choices = {1, 2, 3, 0};  // levels 0 cautious .. 3 off
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(preset_choice_of_level(level), choices[level]);
    EXPECT_EQ(level_of_preset_choice(choices[level]), level);
  }
}

TEST(DustControls, TheLegendNamesTheKindWithItsCount) {
  EXPECT_EQ(defect_count_text(1), "\u00b7 1 defect");
  EXPECT_EQ(defect_count_text(0), "\u00b7 0 defects");
  EXPECT_EQ(defect_count_text(12), "\u00b7 12 defects");
  // One entry per kind, in the order dust, scratches, infrared. An empty entry leaves the count
  // text out altogether, unlike a count of 0, which reads "0 defects".
  std::array<std::optional<uint64_t>, 3> counts{12, std::nullopt, 1};
  BareHost host([&] {
    draw_dust_kind_title(DefectKind::Dust, counts);
    draw_dust_kind_title(DefectKind::Scratches, counts);
    draw_dust_kind_title(DefectKind::Infrared, counts);
  });
  ASSERT_TRUE(host.ui().hover("Infrared dust"));
  EXPECT_EQ(host.ui().widgets().find("Infrared dust")->tooltip,
            "Dust, hairs and scratches seen in the roll's infrared frames, which show them and not the picture");
  EXPECT_TRUE(host.ui().widgets().find("\u00b7 12 defects"));
  EXPECT_TRUE(host.ui().widgets().find("\u00b7 1 defect"));
  EXPECT_TRUE(host.ui().widgets().find("Scratches"));
  EXPECT_EQ(std::count_if(host.ui().widgets().widgets().begin(), host.ui().widgets().widgets().end(),
                          [](const ui::RecordedWidget& w) { return w.label.find("defect") != std::string::npos; }),
            2)
      << "no count for scratches";
  // The dots in the kinds' colours.
  const ImDrawData* data = ImGui::GetDrawData();
  // The dots carry no label, so they are looked for as vertices of the last drawn frame with the
  // kind's exact colour at full opacity. The draw data must be read before another frame starts,
  // as ImGui reuses it.
  for (const DefectKind kind : {DefectKind::Dust, DefectKind::Scratches, DefectKind::Infrared}) {
    const auto c = defect_kind_look(kind).colour;
    bool drawn = false;
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        drawn = drawn || v.col == IM_COL32(c[0], c[1], c[2], 255);
    EXPECT_TRUE(drawn) << defect_kind_look(kind).name;
  }
}

TEST(DustControls, HealModeOnEndsTheNeutralPickAndOffLeavesIt) {
  DefectRoll r(1);
  bool enabled = true;
  BareHost host([&] {
    draw_heal_row(enabled, r.roll);
    draw_detecting_row();
  });
  r.roll.neutral_pick = true;
  ASSERT_TRUE(host.ui().click(heal_label));
  EXPECT_TRUE(r.roll.heal_mode);
  EXPECT_FALSE(r.roll.neutral_pick) << "healing ends the neutral pick";
  // Draws again after the click, so that the recorded state reflects the new heal mode.
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find(heal_label)->selected);
  EXPECT_TRUE(host.ui().widgets().find(detecting_label));

  // Set while healing is on, and it survives the frames drawn for the click: the pick is ended at
  // the moment healing is switched on, not in every frame in which it is on.
  r.roll.neutral_pick = true;
  ASSERT_TRUE(host.ui().click(heal_label));
  EXPECT_FALSE(r.roll.heal_mode);
  EXPECT_TRUE(r.roll.neutral_pick) << "switching healing off leaves the neutral pick";

  enabled = false;
  // The hover also draws the row with enabled now false, which the checks on the recorded widgets
  // rely on.
  ASSERT_TRUE(host.ui().hover(heal_label));
  const auto heal = host.ui().widgets().find(heal_label);
  EXPECT_FALSE(heal->enabled);
  EXPECT_EQ(heal->tooltip, heal_disabled_tooltip);
  EXPECT_FALSE(host.ui().widgets().find(heal_size_label)->enabled);
  ASSERT_TRUE(host.ui().click(heal_label));
  EXPECT_FALSE(r.roll.heal_mode) << "disabled: no change";
  EXPECT_FLOAT_EQ(r.roll.heal_size, 24.0f);
}

}  // namespace
}  // namespace ostrel::gui
