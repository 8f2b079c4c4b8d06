// The Finetune block: its steps and bounds, Clear, the selection note, the
// hover texts, and a change reaching the selected frames through the
// Processing tab.
#include "gui/processing/finetune_block.h"

#include "edit_roll.h"
#include "gui/app/main_tabs.h"
#include "gui/processing/inspector_model.h"
#include "headless_ui.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;
using gui::testing::HeadlessUi;

// The block alone in a window of its own.
struct BlockHarness {
  // The block edits this through a reference and the tests also write to it between frames, so
  // each test can start from any value. Default construction gives the neutral correction: 0 for
  // density and the three colours, 1 for contrast.
  Correction copy;
  bool pick = false;
  size_t selected = 1;
  bool changed = false;  // in any frame since the last reset
  // The lambda captures this, so a harness must stay where it was built; copying or moving it
  // would leave the callback drawing into the old object. Being the last member, ui is built after
  // the fields the callback uses and destroyed before them.
  HeadlessUi ui{gui::testing::scannerless_inputs(), [this](AppState&) {
                  ImGui::SetNextWindowPos(ImVec2(0, 0));
                  ImGui::SetNextWindowSize(ImVec2(420, 400));
                  ImGui::Begin("finetune");
                  // The call stands on the left of || so that the block is drawn in every frame.
                  // With changed first, short-circuiting would stop drawing it after the first
                  // change.
                  changed = draw_finetune_block(copy, pick, selected) || changed;
                  ImGui::End();
                }};
};

TEST(FinetuneBlock, StepsStopAtTheAxisBounds) {
  const FinetuneAxis& density = finetune_axes[0];
  const FinetuneAxis& grade = finetune_axes[4];
  struct Case {
    const FinetuneAxis* axis;
    bool up;
    float from;
    float to;
  };
  // A step that would pass a bound lands on it: density 29.5 plus 1 would be 30.5 and gives 30,
  // grade 0.52 minus 0.05 would be 0.47 and gives 0.5. A value already at the bound stays there,
  // and the mid-range cases pin the step sizes of 1 for density and 0.1 for a colour.
  for (const Case& c :
       {Case{&density, true, 29.5f, 30.0f}, Case{&density, true, 30.0f, 30.0f}, Case{&density, false, -30.0f, -30.0f},
        Case{&density, false, 0.0f, -1.0f}, Case{&grade, false, 0.52f, 0.5f}, Case{&grade, true, 4.99f, 5.0f},
        Case{&finetune_axes[1], true, 0.0f, 0.1f}}) {
    const float got = c.up ? finetune_step_up(*c.axis, c.from) : finetune_step_down(*c.axis, c.from);
    EXPECT_FLOAT_EQ(got, c.to) << c.axis->upper_key << (c.up ? " + " : " - ") << c.from;
  }
}

TEST(FinetuneBlock, PlusAndMinusChangeTheCopyByOneStep) {
  BlockHarness h;
  h.copy.d = 29.5f;
  ASSERT_TRUE(h.ui.click("+ D"));
  EXPECT_FLOAT_EQ(h.copy.d, 30.0f);
  EXPECT_TRUE(h.changed);
  h.copy.contrast = 0.52f;
  ASSERT_TRUE(h.ui.click("\u2212 S"));
  EXPECT_FLOAT_EQ(h.copy.contrast, 0.5f);
  ASSERT_TRUE(h.ui.click("\u2212 R"));
  EXPECT_FLOAT_EQ(h.copy.c, -0.1f);
}

// The coloured caps above and below each column press their keys: the
// upper one steps up, the lower one down, as the keys themselves do.
TEST(FinetuneBlock, TheKeyCapsPressTheirKeys) {
  struct Case {
    const char* cap;
    // A pointer to member lets one table check keys that act on different fields; the same pointer
    // later resets that field.
    float Correction::*value;
    float to;
  };
  const Case cases[] = {
      {"key D", &Correction::d, 1.0f},  {"key L", &Correction::d, -1.0f},       {"key C", &Correction::c, 0.1f},
      {"key R", &Correction::c, -0.1f}, {"key M", &Correction::m, 0.1f},        {"key G", &Correction::m, -0.1f},
      {"key Y", &Correction::y, 0.1f},  {"key B", &Correction::y, -0.1f},       {"key H", &Correction::contrast, 1.05f},
      {"key S", &Correction::contrast, 0.95f},
  };
  for (const Case& c : cases) {
    // A new harness for each cap starts from the neutral copy with changed false, so no case
    // inherits the step of the one before.
    BlockHarness h;
    ASSERT_TRUE(h.ui.click(c.cap)) << c.cap;
    EXPECT_FLOAT_EQ(h.copy.*c.value, c.to) << c.cap;
    EXPECT_TRUE(h.changed) << c.cap;
    Correction others = h.copy;
    // Putting the pressed axis back to its default leaves a neutral correction only if no other
    // field moved.
    others.*c.value = Correction{}.*c.value;
    EXPECT_TRUE(others == Correction{}) << c.cap << " changes its own axis alone";
  }
}

TEST(FinetuneBlock, ClearIsForACopyThatIsNotNeutral) {
  BlockHarness h;
  // Widgets are recorded as frames are drawn, so frames must run before find can see them.
  h.ui.settle();
  auto clear = h.ui.widgets().find("Clear");
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear->enabled);
  EXPECT_EQ(clear->tooltip, "Back to the calibrated aim");
  // The click is expected to succeed even on the disabled button, so the proof that nothing
  // happened is changed staying false.
  ASSERT_TRUE(h.ui.click("Clear"));
  EXPECT_FALSE(h.changed) << "a disabled Clear does nothing";

  h.copy.contrast = 1.4f;  // only the grade differs
  h.ui.settle();
  EXPECT_TRUE(h.ui.widgets().find("Clear")->enabled);
  ASSERT_TRUE(h.ui.click("Clear"));
  EXPECT_TRUE(h.changed);
  EXPECT_EQ(h.copy, Correction{});
}

TEST(FinetuneBlock, TheNoteNamesHowManyFramesItAppliesTo) {
  BlockHarness h;
  h.selected = 1;
  h.ui.settle();
  // Searches for part of the label, so a note with any frame count would fail the test.
  for (const auto& w : h.ui.widgets().widgets()) EXPECT_EQ(w.label.find("Applies to all"), std::string::npos);
  h.selected = 3;
  h.ui.settle();
  EXPECT_TRUE(h.ui.widgets().find("Applies to all 3 selected frames."));
}

TEST(FinetuneBlock, EveryControlHoversWithItsKeys) {
  BlockHarness h;
  h.ui.settle();
  struct Case {
    const char* label;
    const char* hover;
  };
  const Case cases[] = {
      {"+ D", "Density: lighter \u2190 \u2192 denser   (keys D and L)"},
      {"value C", "Cyan: red \u2190 \u2192 cyan   (keys C and R)"},
      {"\u2212 G", "Magenta: green \u2190 \u2192 magenta   (keys M and G)"},
      {"+ Y", "Yellow: blue \u2190 \u2192 yellow   (keys Y and B)"},
      {"\u2212 S", "Grade: soft \u2190 \u2192 hard   (keys H and S)"},
      {"\u2299 Neutral pick",
       "Click something that should be grey: the correction that neutralises it is solved and added, leaving "
       "density alone."},
  };
  for (const auto& c : cases) {
    auto w = h.ui.widgets().find(c.label);
    ASSERT_TRUE(w) << c.label;
    EXPECT_EQ(w->tooltip, c.hover) << c.label;
  }
}

// Whether the last frame drew a glyph of `c` inside the widget's rectangle.
bool glyph_drawn_inside(const ui::RecordedWidget& w, ImWchar c) {
  // The lookup without fallback returns null for a character the font lacks. The ordinary lookup
  // would hand back the substitute glyph, and any other missing character would then match it.
  const ImFontGlyph* glyph = ImGui::GetFont()->FindGlyphNoFallback(c);
  if (glyph == nullptr) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      const bool inside = v.pos.x >= w.min.x && v.pos.x <= w.max.x && v.pos.y >= w.min.y && v.pos.y <= w.max.y;
      // Text is drawn as textured quads, and a glyph's top-left vertex carries its U0 and V0. One
      // vertex with those coordinates inside the rectangle is therefore enough to identify the
      // character.
      if (inside && v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    }
  }
  return false;
}

// A neutral pick leaves small values of either sign: one that reads as zero
// at the field's precision is written "0.0", never "-0.0", and the
// history's row agrees with the field.
TEST(FinetuneBlock, AValueThatReadsAsZeroHasNoSign) {
  const struct {
    float d;
    bool minus;
    const char* row;
  } cases[] = {
      {-0.04f, false, "Density +0.0"}, {-0.0f, false, "Density +0.0"}, {0.04f, false, "Density +0.0"},
      {-0.06f, true, "Density \u22120.1"}, {-1.0f, true, "Density \u22121.0"},
  };
  for (const auto& c : cases) {
    BlockHarness h;
    h.copy.d = c.d;
    h.ui.settle();
    const auto field = h.ui.widgets().find("value D");
    ASSERT_TRUE(field) << c.d;
    // Finding the zero first shows that the glyph search works on this field; otherwise a missing
    // minus below would prove nothing.
    ASSERT_TRUE(glyph_drawn_inside(*field, '0')) << c.d << ": the value is drawn";
    // The field writes its minus as an ASCII hyphen, while the history row uses U+2212, so the two
    // are matched with different characters.
    EXPECT_EQ(glyph_drawn_inside(*field, '-'), c.minus) << c.d;
    // The field shows -0.04 as 0.0, but the stored value must not be rounded to match. This
    // comparison treats -0.0 and 0.0 as equal.
    EXPECT_FLOAT_EQ(h.copy.d, c.d) << "showing it changes nothing";
    EXPECT_FALSE(h.changed) << c.d;

    EditRoll r(1);
    // The frame's correction and its recorded edit get the same value, so the row is built from a
    // consistent roll. Frames are keyed from 1.
    r.roll.frame_corrections[1].d = c.d;
    r.roll.frame_ops[1] = {FrameOp{1, false, DensityEdit{c.d}}};
    const auto rows = build_inspector_rows(r.roll, 1);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const InspectorRowInfo& row) { return row.label == c.row; }))
        << c.d;
  }
}

TEST(FinetuneBlock, NeutralPickTogglesWithoutChangingTheCopy) {
  BlockHarness h;
  ASSERT_TRUE(h.ui.click("\u2299 Neutral pick"));
  EXPECT_TRUE(h.pick);
  EXPECT_FALSE(h.changed);
  ASSERT_TRUE(h.ui.click("\u2299 Neutral pick"));
  EXPECT_FALSE(h.pick);
}

TEST(FinetuneBlock, AChangeOnTheProcessingTabGradesEverySelectedFrameAndSaves) {
  EditRoll edit(4);
  HeadlessUi ui(gui::testing::scannerless_inputs());
  AppState& state = ui.state();
  // Frame 2 is left out on purpose, as the control that must stay untouched.
  edit.roll.selected = {1, 3, 4};
  // The session moves into the state, so later changes are read from there and not from edit.roll.
  // The edit object itself has to outlive the click, because written() is called on it below.
  state.rolls.push_back(std::move(edit.roll));
  state.current_roll = 1;
  state.main_tab = MainTab::Processing;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Applies to all 3 selected frames."));
  ASSERT_TRUE(ui.click("+ D"));
  const RollSession& roll = state.rolls.front();
  for (const uint32_t n : {1u, 3u, 4u}) EXPECT_FLOAT_EQ(roll.frame_corrections.at(n).d, 1.0f) << n;
  // An unselected frame gets no entry at all, not even a neutral one.
  EXPECT_EQ(roll.frame_corrections.count(2), 0u);
  const SessionJson written = edit.written();
  ASSERT_EQ(written.frames.size(), 4u) << "the record holds every frame";
  EXPECT_FLOAT_EQ(written.frames[0].correction.d, 1.0f);
  // The written list counts from 0, so this is frame 2: it has no entry in the map, yet it is
  // saved with a neutral density.
  EXPECT_FLOAT_EQ(written.frames[1].correction.d, 0.0f);
  EXPECT_FLOAT_EQ(written.frames[3].correction.d, 1.0f);
  // One click on three frames makes a single undo entry, not one per frame.
  EXPECT_EQ(roll.undo_stack.size(), 1u);
}

}  // namespace
}  // namespace ostrel::gui
