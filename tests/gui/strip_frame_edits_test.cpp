// Hand edits of the frames on the roll strip: the grab distance, which edge
// a press takes, a drag that moves the frame's centre and window together
// within the written columns and writes the record once when it ends,
// "New Frame", and the neutral pick on the scan's own pixels.
#include "gui/frame_view/strip_frame_edits.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include "records/session.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

TEST(StripFrameEdits, TheGrabDistanceIsEightPointsAtMostOneHundredTwentyColumns) {
  struct Case {
    float zoom;
    float expected;
  };
  // Eight points come to 8 / zoom columns: 80 at zoom 0.1 and 2 at zoom 4. At zoom 1/15 the
  // quotient is exactly 120, where the cap takes hold; at 0.01 it would be 800.
  for (const Case c :
       {Case{1.0f, 8.0f}, Case{0.1f, 80.0f}, Case{1.0f / 15.0f, 120.0f}, Case{0.01f, 120.0f}, Case{4.0f, 2.0f}}) {
    EXPECT_FLOAT_EQ(frame_grab_distance(c.zoom), c.expected) << c.zoom;
  }
}

// Two windows of 1,000 columns, 500 to 1500 and 1510 to 2510. The gap of ten columns is narrow
// enough for one press at 1505 to reach an edge of both with a grab of 8.
RollSession two_frames() {
  RollSession roll;
  roll.frame_length_px = 1000.0f;
  roll.frames = {{1000.0f, 500, 1500, 1, false}, {2010.0f, 1510, 2510, 2, false}};
  roll.next_frame_number = 3;
  return roll;
}

TEST(StripFrameEdits, APressTakesTheFirstFrameWithAnEdgeInReach) {
  const RollSession roll = two_frames();
  struct Case {
    float column;
    float grab;
    std::optional<size_t> expected;
  };
  // Reach is measured to the nearest edge and includes its limit: the second frame ends at 2510,
  // so with a grab of 120 a press at 2630 still takes it and one at 2631 does not. At 1515 the
  // first frame's right edge is 15 columns off, too far for a grab of 8.
  const Case cases[] = {
      {1505.0f, 8.0f, 0},             // both edges in reach: the first frame in roll order
      {1515.0f, 8.0f, 1},             // only the second frame's left edge
      {503.0f, 8.0f, 0},              // the first frame's left edge
      {1000.0f, 8.0f, std::nullopt},  // the middle of a frame
      {2630.0f, 120.0f, 1},           // zoomed far out: 120 columns reach
      {2631.0f, 120.0f, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_edge_at(roll, c.column, c.grab), c.expected) << c.column;
}

TEST(StripFrameEdits, ADragMovesTheCentreAndTheWindowTogetherWithinTheWrittenColumns) {
  struct Case {
    const char* what;
    std::vector<float> steps;
    float centre;
    uint32_t x_start, x_end;
  };
  // The centre gathers the fractions and the window is rounded from it: 1000 + 3 * 100.2 = 1300.6
  // gives a start of 801, where rounding each step by itself would give 800. The centre is held
  // within 0 to 3000 and the window is then cut to the written columns, so a frame pushed past an
  // end keeps half its width. A drag stopped at an end still returns true.
  const Case cases[] = {
      {"three small steps", {100.2f, 100.2f, 100.2f}, 1300.6f, 801, 1801},
      {"back and forth", {40.0f, -40.0f}, 1000.0f, 500, 1500},
      {"past the roll's start", {-2000.0f}, 0.0f, 0, 500},
      {"past the written end", {5000.0f}, 3000.0f, 2500, 3000},
  };
  for (const Case& c : cases) {
    RollSession roll = two_frames();
    // With one frame left, index 0 names the same frame however far the drag goes.
    roll.frames.erase(roll.frames.begin() + 1);
    // What the roll keeps under frame number 1 is planted here, so that the checks below can show
    // a drag discards it: it was worked out or set for the window's old place. The value 99 only
    // has to be present.
    roll.orientation_results[1] = OrientationDetection{};
    roll.orientation_crop_hashes[1] = 99;
    roll.turned_by_hand.insert(1);
    roll.opened_frame = 1;
    frame_work(roll).frame_pictures[{1, false}] = FramePicture{};
    // One FrameDrag, made before the first step, serves every step, so a step must still be
    // accepted after the frame's centre and window have changed.
    const FrameDrag drag{0, roll.frames[0]};
    for (const float step : c.steps) ASSERT_TRUE(drag_frame_by(roll, drag, step, 3000)) << c.what;
    const pipeline::FrameSpan& f = roll.frames[0];
    // The steps are added as floats, so the sum is compared with a small tolerance; the window's
    // whole columns are compared exactly.
    EXPECT_NEAR(f.center_x, c.centre, 1e-3) << c.what;
    EXPECT_EQ(f.x_start, c.x_start) << c.what;
    EXPECT_EQ(f.x_end, c.x_end) << c.what;
    EXPECT_TRUE(f.fixed) << c.what << ": placed by hand";
    EXPECT_FALSE(roll.orientation_results.contains(1)) << c.what;
    EXPECT_FALSE(roll.orientation_crop_hashes.contains(1)) << c.what;
    EXPECT_FALSE(roll.turned_by_hand.contains(1)) << c.what;
    EXPECT_FALSE(frame_work(roll).frame_pictures.contains({1, false})) << c.what << ": the open frame is drawn again";
  }
  RollSession roll = two_frames();
  // A drag is tied to its frame as well as to its index. Index 5 is outside the list of two, and
  // index 1 holds frame 2 while the drag carries frame 1; both are refused and the list stays as
  // it was.
  EXPECT_FALSE(drag_frame_by(roll, FrameDrag{5, roll.frames[0]}, 10.0f, 3000)) << "an index past the list";
  EXPECT_FALSE(drag_frame_by(roll, FrameDrag{1, roll.frames[0]}, 10.0f, 3000)) << "another frame stands there now";
  EXPECT_EQ(roll.frames, two_frames().frames);
}

TEST(StripFrameEdits, NewFrameIsInsertedInCentreOrderAndSelectedAlone) {
  ostrel::testing::TempHome home("strip_new_frame");
  struct Case {
    float column;
    size_t index;
    uint32_t x_start, x_end;
  };
  // The new window is frame_length_px wide round the clicked column, then cut to the written
  // columns: 100 gives -400 to 600, kept as 0 to 600. The centre stays at 100, so for a cut frame
  // it is not the middle of the window.
  const Case cases[] = {
      {100.0f, 0, 0, 600},       // near the start: cut at column 0
      {1500.0f, 1, 1000, 2000},  // between the two frames
      {2900.0f, 2, 2400, 3000},  // near the written end: cut there
  };
  for (const Case& c : cases) {
    RollSession roll = two_frames();
    roll.folder = home.path();
    // Both old frames start selected, so the check below tells replacing the selection from adding
    // to it.
    roll.selected = {1, 2};
    ASSERT_TRUE(add_frame_at(roll, c.column, 3000).ok());
    ASSERT_EQ(roll.frames.size(), 3u);
    const pipeline::FrameSpan& f = roll.frames[c.index];
    EXPECT_EQ(f.number, 3u) << c.column;
    EXPECT_FLOAT_EQ(f.center_x, c.column);
    EXPECT_EQ(f.x_start, c.x_start) << c.column;
    EXPECT_EQ(f.x_end, c.x_end) << c.column;
    EXPECT_TRUE(f.fixed);
    EXPECT_EQ(roll.next_frame_number, 4u);
    EXPECT_EQ(roll.selected, std::set<uint32_t>{3}) << "only the new frame is selected";
    const auto record = load_session_json(home.path());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->frames.size(), 3u);
    EXPECT_FLOAT_EQ(record->frames[c.index].center_x, c.column);
    EXPECT_EQ(record->frames[c.index].x_start, c.x_start);
  }
}

// The test roll on the strip at a quarter of its size, its scan's top-left
// corner at the view's; a viewer without tile threads.
class StripHost {
 public:
  explicit StripHost(const fs::path& folder)
      : ui_(testing::no_scanners_found(), [this](AppState& state) {
          // The window starts at the screen's origin, as the strip's view does, so a mouse
          // position is also a position in the view. At a quarter size the roll takes 1152 by 256
          // points and fits in it whole.
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1500, 1000));
          ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
          draw_roll_tiles(
              StripDrawing{state.textures.get(), state.has_gl, state.paint_arena, state.running.scans, state.repaint},
              roll, ImVec2(0, 0), ImVec2(1500, 1000));
          ImGui::End();
        }) {
    roll.id = 1;
    roll.folder = folder;
    roll.scan = testing::write_test_roll(folder / "image.tiff");
    roll.roll_length->store(testing::test_roll_length);
    roll.frame_length_px = static_cast<float>(testing::test_frame_width);
    // The windows are 128 to 1408, 1664 to 2944 and 3200 to 4480, numbered 1 to 3. The counter
    // ends at 4, the number the next new frame takes.
    uint32_t n = 1;
    for (const uint32_t start : testing::test_frame_starts)
      roll.frames.push_back({static_cast<float>(start + testing::test_frame_width / 2), start,
                             start + testing::test_frame_width, n++, false});
    roll.next_frame_number = n;
    // The viewer is made by hand before the first strip is drawn. It shares the roll's length
    // counter, so a store through the roll reaches it too, and with no fit pending it keeps the
    // zoom that at() reckons with.
    auto viewer = std::make_unique<TileViewer>();
    viewer->scan = *roll.scan;
    viewer->roll_length = roll.roll_length;
    viewer->queue = std::make_shared<TileQueue>();
    viewer->fit_pending = false;
    viewer->zoom = zoom;
    frame_work(roll).viewer = std::move(viewer);
  }

  static constexpr float zoom = 0.25f;
  // Declared before ui_, so it is built first and destroyed last: the drawing lambda held by ui_
  // uses it through this.
  RollSession roll;
  testing::HeadlessUi& ui() { return ui_; }

  // Holds only while the pan is zero. After a pan of 40 points the same position would lie 160
  // columns away.
  static ImVec2 at(float column, float row) { return ImVec2(column * zoom, row * zoom); }
  void move_to(ImVec2 p) {
    ImGui::GetIO().MousePos = p;
    ui_.frame();
  }
  void button(int which, bool down) {
    ImGui::GetIO().MouseDown[which] = down;
    ui_.frame();
  }
  // Press and release each get a frame of their own, since ImGui finds clicks by comparing the
  // button between frames. The last frame draws what the release set off, such as an opened menu.
  void click(ImVec2 p, int which = 0) {
    move_to(p);
    button(which, true);
    button(which, false);
    ui_.frame();
  }

 private:
  testing::HeadlessUi ui_;
};

// Looks for a vertex of exactly this opaque colour in the frame last rendered. It tells that
// something was drawn in the colour, even if covered or clipped; with no draw data yet the answer
// is false.
bool colour_drawn(std::array<uint8_t, 3> rgb) {
  const ImU32 wanted = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == wanted) return true;
  }
  return false;
}

TEST(StripFrameEdits, DraggingABoxEdgeMovesTheFrameAndSavesWhenTheDragEnds) {
  ostrel::testing::TempHome home("strip_drag");
  StripHost host(home.path());
  const pipeline::FrameSpan before = host.roll.frames[1];
  host.ui().settle();
  EXPECT_FALSE(colour_drawn({255, 220, 0})) << "no frame is dragged yet";

  // Press on the second frame's left edge, then drag 50 points right in
  // two steps: 200 columns.
  host.move_to(StripHost::at(static_cast<float>(before.x_start) + 2.0f, 500.0f));
  // The press is two columns inside the edge at 1664. At zoom 0.25 the reach is 8 / 0.25 = 32
  // columns, and the first frame's right edge at 1408 is far outside it.
  host.button(0, true);
  host.move_to(ImVec2(ImGui::GetIO().MousePos.x + 20.0f, ImGui::GetIO().MousePos.y));
  host.move_to(ImVec2(ImGui::GetIO().MousePos.x + 30.0f, ImGui::GetIO().MousePos.y));
  EXPECT_TRUE(colour_drawn({255, 220, 0})) << "the dragged box is yellow";
  EXPECT_NEAR(host.roll.frames[1].center_x, before.center_x + 200.0f, 1e-3);
  EXPECT_EQ(frame_work(host.roll).viewer->pan[0], 0.0f) << "an edge drag does not pan";
  EXPECT_FALSE(fs::exists(home.path() / "session.json")) << "nothing is written during the drag";

  host.button(0, false);
  host.ui().frame();
  EXPECT_FALSE(colour_drawn({255, 220, 0}));
  const pipeline::FrameSpan& after = host.roll.frames[1];
  EXPECT_EQ(after.x_start, before.x_start + 200);
  EXPECT_EQ(after.x_end, before.x_end + 200);
  EXPECT_TRUE(after.fixed);
  const auto record = load_session_json(home.path());
  ASSERT_TRUE(record) << "written when the drag ends";
  ASSERT_EQ(record->frames.size(), 3u);
  EXPECT_FLOAT_EQ(record->frames[1].center_x, before.center_x + 200.0f);
  EXPECT_EQ(record->frames[1].x_start, before.x_start + 200);
  EXPECT_EQ(record->frames[1].x_end, before.x_end + 200);
  EXPECT_EQ(record->frames[0].x_start, testing::test_frame_starts[0]) << "the other frames stay";

  // A drag away from any edge pans the strip and moves no frame.
  fs::remove(home.path() / "session.json");
  // Column 2300 is more than 600 columns from both edges of the second frame, well beyond the
  // reach of 32. The record was removed just before, so a file found afterwards could only come
  // from this pan.
  host.move_to(StripHost::at(2300.0f, 500.0f));
  host.button(0, true);
  host.move_to(ImVec2(ImGui::GetIO().MousePos.x + 40.0f, ImGui::GetIO().MousePos.y));
  host.button(0, false);
  EXPECT_FLOAT_EQ(frame_work(host.roll).viewer->pan[0], 40.0f);
  EXPECT_EQ(host.roll.frames[1], after);
  EXPECT_FALSE(fs::exists(home.path() / "session.json"));
}

TEST(StripFrameEdits, NewFrameFromTheStripsMenu) {
  ostrel::testing::TempHome home("strip_menu");
  StripHost host(home.path());
  host.roll.selected = {1};
  host.ui().settle();
  EXPECT_TRUE(colour_drawn({80, 200, 255})) << "the selected frame is boxed in blue";
  // Right-click on the gap between the first two frames.
  host.click(StripHost::at(1536.0f, 500.0f), 1);
  ASSERT_TRUE(host.ui().widgets().find(new_frame_label)) << "the strip's menu";
  ASSERT_TRUE(host.ui().click(new_frame_label));
  ASSERT_EQ(host.roll.frames.size(), 4u);
  // The old centres are 768, 2304 and 3840, so a centre at 1536, the middle of the gap, belongs at
  // index 1. Position follows the centre and not the number, which is 4.
  EXPECT_EQ(host.roll.frames[1].number, 4u);
  EXPECT_FLOAT_EQ(host.roll.frames[1].center_x, 1536.0f);
  EXPECT_EQ(host.roll.selected, std::set<uint32_t>{4});
  const auto record = load_session_json(home.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->frames.size(), 4u);
  host.ui().settle();
  EXPECT_FALSE(host.ui().widgets().find(new_frame_label)) << "the menu closed";
}

TEST(StripFrameEdits, ANeutralPickOnACastPixelChangesTheCorrection) {
  ostrel::testing::TempHome home("strip_neutral_pick");
  StripHost host(home.path());
  host.ui().settle();
  host.roll.neutral_pick = true;

  // Off the scan: below it, and beyond the written columns. The mode stays.
  host.roll.roll_length->store(1024);
  // The two clicks miss for different reasons: row 1100 is below the 1,024 rows, and column 1700
  // is past the length just lowered to 1,024, although the file holds pixels there. Column 600
  // stays within that length, so the later pick works without raising it again.
  host.click(StripHost::at(600.0f, 1100.0f));
  host.click(StripHost::at(1700.0f, 300.0f));
  EXPECT_TRUE(host.roll.neutral_pick) << "a pick off the written scan leaves the mode on";
  EXPECT_EQ(host.roll.roll_correction, Correction{});
  EXPECT_FALSE(fs::exists(home.path() / "session.json"));

  // The first frame's reddish colour: the correction moves against it.
  host.click(StripHost::at(600.0f, 300.0f));
  EXPECT_FALSE(host.roll.neutral_pick) << "a pick ends the mode";
  // Row 300 is above the grey ramp, which starts at row 700, so the picked pixel is (0.5, 0.1,
  // 0.05) and making it neutral needs a real correction.
  EXPECT_NE(host.roll.roll_correction, Correction{});
  EXPECT_TRUE(host.roll.frame_corrections.empty()) << "the roll's grade, no frame's";
  const auto record = load_session_json(home.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->colour.correction, host.roll.roll_correction);
  EXPECT_EQ(host.roll.frames.size(), 3u) << "a pick is not a frame edit";
}

TEST(StripFrameEdits, APickOnALegacyFrameEndsTheModeWithoutACorrection) {
  ostrel::testing::TempHome home("strip_neutral_pick_legacy");
  StripHost host(home.path());
  // The first frame (x_start 128, 5 prescan columns) has Legacy decisions
  // and takes the Legacy look; the others stay on levels.
  host.roll.roll_method = ColourMethod::legacy;
  RollDecisions decisions;
  decisions.hd_enabled = true;
  FrameDecisions first;
  first.x0 = 5;
  first.slope = {1024, 1024, 1024};
  first.g = 1000;
  // A single entry, for the first frame, leaves the other two without decisions; the last click of
  // this test depends on that.
  decisions.frames = {first};
  host.roll.session.legacy = decisions;
  host.ui().settle();

  host.roll.neutral_pick = true;
  host.click(StripHost::at(600.0f, 300.0f));
  // Unlike a click off the written scan, which leaves the mode on, a click on a Legacy frame uses
  // the pick up, though it changes and saves nothing.
  EXPECT_FALSE(host.roll.neutral_pick) << "the mode ends";
  EXPECT_EQ(host.roll.roll_correction, Correction{}) << "no correction on a Legacy frame";
  EXPECT_FALSE(fs::exists(home.path() / "session.json"));

  // A click between the frames, nearer the second one, picks.
  host.roll.neutral_pick = true;
  // Column 2300 is four columns from the second frame's centre at 2304, where the pixel is (0.05,
  // 0.4, 0.1). The roll's method is still Legacy, so it is the frame's own lack of decisions that
  // lets the pick through.
  host.click(StripHost::at(2300.0f, 300.0f));
  EXPECT_FALSE(host.roll.neutral_pick);
  EXPECT_NE(host.roll.roll_correction, Correction{});
  EXPECT_TRUE(fs::exists(home.path() / "session.json"));
}

}  // namespace
}  // namespace ostrel::gui
