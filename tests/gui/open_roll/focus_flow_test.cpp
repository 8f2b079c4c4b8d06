// The focus view on roll A of the fixture library, with its real scan
// file, frame processor, heat maps and heal jobs: a double click on frame
// 2 opens it enlarged, heal mode places and removes spots (written to
// "session.json", one undo step each), the heal preview and the
// full-resolution heal tiles arrive under their names, the neutral pick
// sets the Finetune correction, and Esc leaves heal mode, then the frame.
#include "base/file_io.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/roll_upkeep.h"
#include "gui/focus/focus_edits.h"
#include "gui/focus/focus_model.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_view.h"
#include "gui/focus/focus_work.h"
#include "gui/frame_view/focus_canvas.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/platform/textures.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/undo_history_steps.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "records/session.h"
#include "written_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

struct FocusRoll {
  explicit FocusRoll(std::string_view name)
      : home(ostrel::testing::use_fixture_copy(name)),
        folder(ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name),
        ui(ostrel::testing::no_scanners()) {
    open_library_roll(ui.state(), folder);
    ui.frame();
    // Dust over the middle of frame 2's upper half.
    if (!ui.state().rolls.empty() && roll().frames.size() > 1) {
      const pipeline::FrameSpan& f = roll().frames[1];
      EXPECT_TRUE(ostrel::testing::mark_heat_map(folder, "heatmap_dust.raw", static_cast<uint64_t>(f.center_x - 100),
                                                 static_cast<uint64_t>(f.center_x + 100), 0.1, 0.3)
                      .ok());
    }
    // The detection worker's maps are opened here as with OSTREL_LINTER=1.
    if (!ui.state().rolls.empty()) {
      roll().heat_maps_open = false;
      open_heat_maps(roll(), true);
    }
  }
  RollSession& roll() { return ui.state().rolls.front(); }
  bool texture(const std::string& name) {
    const auto info = ui.state().textures->info(roll_texture_name(roll(), name));
    return info.has_value();
  }
  // Frames of the window until `done` holds; the test's own limit guards.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ui.frame();
    }
    return done();
  }
  SessionJson written() { return gui::testing::written_session(folder); }
  // Presses and releases the primary button where the pointer stands.
  void press_here() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    ui.frame();
    io.MouseDown[0] = false;
    ui.frame();
    for (int i = 0; i < 30; ++i) ui.frame();  // no double click with the next
  }
  // The cells take their size from the previews: the double click waits
  // for them, so that no cell moves under the pointer between its clicks.
  void open_frame_2() {
    ASSERT_TRUE(
        until([&] { return !frame_work(roll()).frame_pictures.empty() && roll().grid_renders_waiting.empty(); }));
    ASSERT_TRUE(ui.click("cell 2"));
    ASSERT_TRUE(ui.click("cell 2"));
    ASSERT_EQ(roll().opened_frame, 2u);
    ui.settle();
  }

  // One update that draws the view of frame 2 alone, at `min` and `size`,
  // and carries out nothing of what it returns.
  FocusAction draw_alone(const FocusCanvas& canvas, ImVec2 min, ImVec2 size) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##focus_alone", nullptr, ImGuiWindowFlags_NoDecoration);
    const FocusAction action = draw_focus_view(canvas, roll(), 1, min, size);
    ImGui::End();
    ImGui::Render();
    ui.state().paint_arena.records.clear();
    return action;
  }

  fs::path home;
  fs::path folder;
  gui::testing::HeadlessUi ui;
};

TEST(FocusFlow, ADoubleClickOpensTheFrameRenderedForTheView) {
  FocusRoll r("FocusFlow.Open");
  ASSERT_EQ(r.roll().frames.size(), 4u);
  r.open_frame_2();
  EXPECT_FALSE(r.ui.widgets().find("cell 2").has_value()) << "the grid gives way";
  EXPECT_TRUE(r.ui.widgets().find("Frame 2: scroll to zoom · ← → frames · Esc to collapse").has_value());
  ASSERT_TRUE(r.until([&] { return focus_work(r.roll()).opened_frame_image.has_value(); })) << "the render never came";
  const FocusImage& image = focus_work(r.roll()).opened_frame_image.value();
  // Roll A is 480 rows: the fitted frame shows at full resolution, so the
  // request asks for level 1; frame 2 is stored turned a quarter.
  EXPECT_EQ(image.key.level, 1u);
  EXPECT_EQ(image.key.orientation, 1u);
  EXPECT_EQ(image.key.orientation, frame_orientation_code(r.roll(), 2));
  EXPECT_TRUE(r.texture("focus_2_1_1"));
  EXPECT_GT(image.height, image.width) << "turned a quarter: standing";
  EXPECT_FALSE(focus_work(r.roll()).pending_focus_render.has_value());
}

TEST(FocusFlow, HealModeAddsAndRemovesSpotsAsUndoSteps) {
  FocusRoll r("FocusFlow.Heal");
  r.open_frame_2();
  const size_t spots_before = r.roll().session.heal_spots.size();
  const size_t undo_before = r.roll().undo_stack.size();
  r.roll().heal_mode = true;
  const auto area = r.ui.widgets().find(focus_area_label);
  ASSERT_TRUE(area.has_value());
  ImGui::GetIO().MousePos = ImVec2((area->min.x + area->max.x) / 2, (area->min.y + area->max.y) / 2);
  r.ui.frame();
  r.press_here();

  SessionJson written = r.written();
  ASSERT_EQ(written.heal_spots.size(), spots_before + 1);
  const Spot& added = written.heal_spots.back();
  EXPECT_FLOAT_EQ(added.r, 24.0f);
  EXPECT_EQ(added.seq, written.edit_seq);
  EXPECT_FALSE(added.off);
  const pipeline::FrameSpan& frame = r.roll().frames[1];
  EXPECT_NEAR(added.x, frame.center_x, 2.0f) << "the middle of the frame, along the roll";
  EXPECT_NEAR(added.y, 240.0f, 2.0f) << "and across it";
  ASSERT_EQ(r.roll().undo_stack.size(), undo_before + 1);
  EXPECT_EQ(r.roll().undo_stack.back().heal_spots.size(), spots_before) << "the step holds the spots before";

  // The preview of the healed frame and its masks, then at full
  // resolution the healed tiles around the spot.
  // A preview made before the spot (of the dust alone) may stand until
  // the one with the spot comes.
  const HealJobKey with_spot = focus_heal_key_for(r.roll(), 2, 1);
  ASSERT_TRUE(r.until([&] {
    return focus_work(r.roll()).focus_heal_preview && focus_work(r.roll()).focus_heal_preview->key == with_spot;
  })) << "the heal preview never came";
  EXPECT_TRUE(r.texture("focusdust_2"));
  EXPECT_TRUE(r.texture("focusdust_dust_2"));
  // Fitted, frame 2 shows two scan pixels a screen pixel (level 1); zoomed
  // in four times about its centre, where the spot is, it shows the scan
  // at full resolution.
  EXPECT_FALSE(r.texture("heal_2_0")) << "no full-resolution heal while fitted";
  r.roll().focus_zoom = 4.0f;
  ASSERT_TRUE(r.until([&] { return r.texture("heal_2_0"); })) << "the full-resolution heal never came";
  ASSERT_TRUE(focus_work(r.roll()).focus_heal_cache.has_value());
  EXPECT_EQ(focus_work(r.roll()).focus_heal_cache->key, focus_patch_key_for(r.roll(), r.roll().frames[1]));

  r.press_here();
  written = r.written();
  EXPECT_EQ(written.heal_spots.size(), spots_before) << "a click on the spot removes it";
  EXPECT_EQ(r.roll().undo_stack.size(), undo_before + 2);
}

// Two heal clicks whose presses and releases all reach the window between
// two of its frames, as on a busy machine: each stores its spot.
TEST(FocusFlow, HealClicksBetweenTwoFramesEachStoreASpot) {
  FocusRoll r("FocusFlow.QueuedHeal");
  r.open_frame_2();
  const size_t spots_before = r.roll().session.heal_spots.size();
  r.roll().heal_mode = true;
  r.ui.settle();
  const auto area = r.ui.widgets().find(focus_area_label);
  ASSERT_TRUE(area.has_value());
  const ImVec2 centre((area->min.x + area->max.x) / 2, (area->min.y + area->max.y) / 2);
  // Far enough apart to be neither one spot nor a double click.
  const ImVec2 beside(centre.x + 60, centre.y);
  const auto t0 = InputFeed::Clock::now();
  for (const auto& [at, when] : {std::pair{centre, t0}, std::pair{beside, t0 + std::chrono::milliseconds(30)}}) {
    r.ui.input().button(ImGuiMouseButton_Left, true, when, at);
    r.ui.input().button(ImGuiMouseButton_Left, false, when + std::chrono::milliseconds(10), at);
  }
  ASSERT_TRUE(r.ui.frames_until_handed_over());
  EXPECT_EQ(r.written().heal_spots.size(), spots_before + 2);
}

// The pick is the Processing tab's: the Export tab, which has no control
// for it, lets a click on the frame change no colour, even with the pick
// left armed.
TEST(FocusFlow, TheNeutralPickSetsTheCorrectionAndSwitchesOff) {
  for (const MainTab tab : {MainTab::Processing, MainTab::Export}) {
    const bool picks = tab == MainTab::Processing;
    SCOPED_TRACE(picks ? "Processing" : "Export");
    FocusRoll r(picks ? "FocusFlow.Neutral" : "FocusFlow.NeutralExport");
    r.ui.state().main_tab = tab;
    r.open_frame_2();
    const Correction before = finetune_correction(r.roll());
    const Correction written_before = r.written().frames.at(1).correction;
    r.roll().neutral_pick = true;
    r.roll().heal_mode = picks;
    const size_t spots_before = r.roll().session.heal_spots.size();
    const auto area = r.ui.widgets().find(focus_area_label);
    ASSERT_TRUE(area.has_value());
    ImGui::GetIO().MousePos = ImVec2((area->min.x + area->max.x) / 2, (area->min.y + area->max.y) / 2);
    r.ui.frame();
    r.press_here();
    EXPECT_FALSE(r.roll().neutral_pick);
    EXPECT_EQ(r.roll().session.heal_spots.size(), spots_before) << "the pick takes the click, not heal mode";
    if (!picks) {
      EXPECT_TRUE(finetune_correction(r.roll()) == before) << "no colour changes on the Export tab";
      EXPECT_FALSE(r.roll().frame_corrections.contains(2));
      r.roll().record_writer.wait_until_idle();
      EXPECT_EQ(r.written().frames.at(1).correction, written_before) << "session.json keeps frame 2's colour";
      continue;
    }
    EXPECT_FALSE(finetune_correction(r.roll()) == before) << "the pixel is made grey";
    ASSERT_TRUE(r.roll().frame_corrections.contains(2));
    EXPECT_TRUE(r.roll().frame_corrections.at(2) == finetune_correction(r.roll()));
  }
}

// On the grid the pick works on the cell's picture as shown: frame 2 is
// stored turned a quarter, so a point a quarter in from the shown picture's
// top-left corner is near the frame's point (0.25, 0.75).
TEST(FocusFlow, TheNeutralPickWorksOnAGridCell) {
  FocusRoll r("FocusFlow.NeutralGrid");
  ASSERT_TRUE(r.until([&] {
    return frame_work(r.roll()).frame_pictures.contains({2, false}) && r.roll().grid_renders_waiting.empty();
  }));
  ASSERT_EQ(frame_orientation_code(r.roll(), 2), 1);
  r.roll().selected = {1};
  r.roll().neutral_pick = true;
  r.ui.settle();
  const auto cell = r.ui.widgets().find("cell 2");
  ASSERT_TRUE(cell.has_value());
  const FramePicture& picture = frame_work(r.roll()).frame_pictures.at({2, false});
  const float c = cell->max.x - cell->min.x;
  const float scale = std::min(c / static_cast<float>(picture.width), c / static_cast<float>(picture.height));
  const float w = static_cast<float>(picture.width) * scale;
  const float h = static_cast<float>(picture.height) * scale;
  const ImVec2 shown_min(cell->min.x + (c - w) / 2, cell->min.y + (c - h) / 2);
  const ImVec2 at(shown_min.x + 0.25f * w, shown_min.y + 0.25f * h);
  ImGui::GetIO().MousePos = at;
  // A quarter turn clockwise shows the frame's point (u, v) at (1 - v, u).
  const float shown_x = (at.x - shown_min.x) / (shown_min.x + w - shown_min.x);
  const float shown_y = (at.y - shown_min.y) / (shown_min.y + h - shown_min.y);
  const std::array<float, 2> on_frame{shown_y, 1.0f - shown_x};
  r.ui.frame();
  r.press_here();
  EXPECT_FALSE(r.roll().neutral_pick);
  EXPECT_EQ(r.roll().selected, (std::set<uint32_t>{2})) << "the picked frame is the one selected";
  EXPECT_FALSE(r.roll().opened_frame) << "a pick opens nothing";
  ASSERT_TRUE(r.roll().frame_corrections.contains(2)) << "the grid's pick did nothing";
  EXPECT_FALSE(r.roll().frame_corrections.contains(1));
  const Correction from_grid = r.roll().frame_corrections.at(2);
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), r.roll().frames.size()) << "the record holds every frame";
  EXPECT_EQ(written.frames[1].correction, from_grid) << "saved";

  // The same point picked on the frame itself gives the same correction.
  ASSERT_NE(from_grid, Correction{});
  ASSERT_TRUE(undo_edit_and_save(r.roll()).ok());
  ASSERT_FALSE(r.roll().frame_corrections.contains(2));
  r.roll().neutral_pick = true;
  ASSERT_EQ(pick_neutral_on_frame(r.roll(), 2, on_frame, scan_tile_reader(r.roll())), FocusPick::picked);
  // (The solve starts from the roll's state, which the undo restores to
  // within a little.)
  const Correction direct = r.roll().frame_corrections.at(2);
  for (const auto axis : {&Correction::c, &Correction::m, &Correction::y, &Correction::d})
    EXPECT_NEAR(direct.*axis, from_grid.*axis, 0.25f);
}

TEST(FocusFlow, AnUnreadableTileLeavesThePickArmed) {
  FocusRoll r("FocusFlow.NeutralUnreadable");
  r.open_frame_2();
  r.roll().neutral_pick = true;
  const Correction before = finetune_correction(r.roll());
  const FocusTileReader failing = [](uint32_t, uint32_t) -> Result<RgbaImage> { return fail("no such tile"); };
  EXPECT_EQ(pick_neutral_on_frame(r.roll(), 2, {0.5f, 0.5f}, failing), FocusPick::unreadable);
  EXPECT_TRUE(r.roll().neutral_pick);
  EXPECT_TRUE(finetune_correction(r.roll()) == before);
  EXPECT_FALSE(r.roll().frame_corrections.contains(2));
}

TEST(FocusFlow, AnUnreadableWindowStillAddsTheSpotWithoutOffset) {
  FocusRoll r("FocusFlow.SpotUnreadable");
  const size_t before = r.roll().session.heal_spots.size();
  int reads = 0;
  const HealWindowReader failing = [&](uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t) -> Result<std::vector<uint16_t>> {
    ++reads;
    return fail("the disk went away");
  };
  ASSERT_TRUE(add_heal_spot(r.roll(), 2, {0.5f, 0.5f}, failing).ok());
  EXPECT_EQ(reads, 1);
  const SessionJson written = r.written();
  ASSERT_EQ(written.heal_spots.size(), before + 1);
  EXPECT_FLOAT_EQ(written.heal_spots.back().dx, 0.0f);
  EXPECT_FLOAT_EQ(written.heal_spots.back().dy, 0.0f);
}

// The view's drawing only reports what the person did: a press in heal mode
// comes back as a spot to add, and neither the spot nor the render that a
// new zoom calls for is made until the action is carried out.
TEST(FocusFlow, TheDrawingReportsAndTheCarryingOutChanges) {
  FocusRoll r("FocusFlow.DrawOnly");
  r.open_frame_2();
  AppState& app = r.ui.state();
  const FocusCanvas canvas = focus_canvas(*app.textures, app.paint_arena, app.repaint, r.roll(), 1);
  const auto area = r.ui.widgets().find(focus_area_label);
  ASSERT_TRUE(area.has_value());
  const ImVec2 size(area->max.x - area->min.x, area->max.y - area->min.y);
  ASSERT_TRUE(r.until([&] {
    return focus_work(r.roll()).opened_frame_image && !focus_work(r.roll()).pending_focus_render;
  })) << "the first render never came";
  const auto draw_alone = [&] { return r.draw_alone(canvas, area->min, size); };

  r.roll().heal_mode = true;
  r.roll().focus_zoom = 0.25f;  // a coarser level than the one shown
  const size_t spots_before = r.roll().session.heal_spots.size();
  const size_t undo_before = r.roll().undo_stack.size();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((area->min.x + area->max.x) / 2, (area->min.y + area->max.y) / 2);
  draw_alone();
  draw_alone();
  io.MouseDown[0] = true;
  const FocusAction pressed = draw_alone();
  io.MouseDown[0] = false;
  const FocusAction released = draw_alone();

  ASSERT_TRUE(std::holds_alternative<FocusAddSpot>(pressed.press)) << "the press is reported as a spot to add";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(released.press));
  EXPECT_EQ(r.roll().session.heal_spots.size(), spots_before) << "the drawing added no spot";
  EXPECT_EQ(r.roll().undo_stack.size(), undo_before);
  EXPECT_EQ(r.written().heal_spots.size(), spots_before) << "nor wrote one";
  EXPECT_FALSE(focus_work(r.roll()).pending_focus_render.has_value()) << "the drawing asked for no render";

  carry_out_focus_action(canvas, r.roll(), 1, pressed);
  ASSERT_EQ(r.written().heal_spots.size(), spots_before + 1) << "carried out, the spot is made and saved";
  EXPECT_EQ(r.roll().undo_stack.size(), undo_before + 1);
  ASSERT_TRUE(focus_work(r.roll()).pending_focus_render.has_value()) << "and the new zoom's render asked for";
  EXPECT_GT(focus_work(r.roll()).pending_focus_render->level, focus_work(r.roll()).opened_frame_image->key.level);
}

TEST(FocusFlow, EscLeavesHealModeThenTheFrame) {
  FocusRoll r("FocusFlow.Esc");
  r.open_frame_2();
  r.roll().heal_mode = true;
  ImGuiIO& io = ImGui::GetIO();
  const auto esc = [&] {
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
    r.ui.frame();
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
    r.ui.frame();
  };
  esc();
  EXPECT_FALSE(r.roll().heal_mode);
  EXPECT_EQ(r.roll().opened_frame, 2u);
  esc();
  EXPECT_FALSE(r.roll().opened_frame.has_value());
  EXPECT_FALSE(focus_work(r.roll()).opened_frame_image.has_value());
  r.ui.settle();
  EXPECT_TRUE(r.ui.widgets().find("cell 2").has_value()) << "the grid is back";
}

// Past full resolution the view draws the scan's own tiles, which the
// current roll's viewer reads for the strip: the drawing finds the tile
// under the frame's centre missing, carrying the action out asks the
// viewer for it, and it comes while the view shows (no strip draws then),
// after which the drawing no longer misses it.
TEST(FocusFlow, PastFullResolutionTheScansTilesAreAskedForAndThenFound) {
  FocusRoll r("FocusFlow.Tiles");
  r.open_frame_2();
  ASSERT_TRUE(frame_work(r.roll()).viewer) << "the current roll has its viewer";
  const TileViewer& viewer = *frame_work(r.roll()).viewer;
  const auto area = r.ui.widgets().find(focus_area_label);
  ASSERT_TRUE(area.has_value());
  const ImVec2 size(area->max.x - area->min.x, area->max.y - area->min.y);
  // Roll A is 480 rows, one row of tiles: the centre's tile is in sight
  // however far the view zooms in.
  const TileKey centre{0, static_cast<uint32_t>(r.roll().frames[1].center_x / pipeline::TILE_SIZE), 0};
  ASSERT_FALSE(viewer.texture_cache.contains(centre)) << "the grid read no full-resolution tile";
  r.roll().focus_zoom = 8.0f;
  AppState& app = r.ui.state();
  const FocusCanvas canvas = focus_canvas(*app.textures, app.paint_arena, app.repaint, r.roll(), 1);
  const FocusAction first = r.draw_alone(canvas, area->min, size);
  ASSERT_NE(std::ranges::find(first.missing_tiles, centre), first.missing_tiles.end())
      << "the drawing looked for the tile among the viewer's";
  carry_out_focus_action(canvas, r.roll(), 1, first);
  EXPECT_TRUE(viewer.requested.contains(centre)) << "carried out, the missing tile is asked for";
  ASSERT_TRUE(r.until([&] { return viewer.texture_cache.contains(centre); })) << "the tile never came";
  const FocusAction later = r.draw_alone(canvas, area->min, size);
  EXPECT_EQ(std::ranges::find(later.missing_tiles, centre), later.missing_tiles.end()) << "the tile that came is found";
}

// What the frame view lends the focus view to draw from: the opened
// frame's converted grid picture, which shows until the view's own render
// comes, and the viewer's tiles only while the roll has a viewer.
TextureHandle lent_picture(TextureRegistry& textures, const std::string& name) {
  return textures.queue_upload(name, RgbaImage{1, 1, {1, 2, 3, 255}});
}

TEST(FocusCanvas, TheOpenedFramesConvertedGridPictureIsLentAndNoTilesWithoutAViewer) {
  const std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  PaintArena arena;
  RollSession roll;
  roll.frames = {pipeline::FrameSpan{1000, 0, 2000, 7, false}, pipeline::FrameSpan{3000, 2000, 4000, 9, false}};
  FrameViewWork& work = frame_work(roll);
  work.frame_pictures[{7, false}] = FramePicture{lent_picture(*textures, "converted_7"), 1, 1};
  work.frame_pictures[{9, true}] = FramePicture{lent_picture(*textures, "plain_9"), 1, 1};
  work.frame_pictures[{9, false}] = FramePicture{lent_picture(*textures, "converted_9"), 1, 1};

  const struct {
    size_t index;
    const char* lent;  // the grid picture's texture name, or none
  } cases[] = {{0, "converted_7"}, {1, "converted_9"}, {2, nullptr}};
  for (const auto& c : cases) {
    const FocusCanvas canvas = focus_canvas(*textures, arena, RepaintHandle{}, roll, c.index);
    if (c.lent == nullptr) {
      EXPECT_FALSE(canvas.grid_picture) << "no frame at index " << c.index;
    } else {
      ASSERT_TRUE(canvas.grid_picture) << "index " << c.index;
      EXPECT_EQ(canvas.grid_picture.name(), c.lent) << "index " << c.index;
    }
    EXPECT_FALSE(canvas.tiles.has_value()) << "the roll has no viewer";
  }

  // A frame whose pictures were outdated lends none.
  roll.frame_view_work->frame_pictures_outdated(9);
  EXPECT_FALSE(focus_canvas(*textures, arena, RepaintHandle{}, roll, 1).grid_picture);
  EXPECT_TRUE(focus_canvas(*textures, arena, RepaintHandle{}, roll, 0).grid_picture) << "frame 7 keeps its picture";
}

}  // namespace
}  // namespace ostrel::gui
