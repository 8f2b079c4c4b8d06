// The question before a roll's frames are found again: the aspect it names,
// and what its two buttons and its close button do.
#include "gui/frame_view/redetect_question.h"
#include "gui/focus/focus_edits.h"
#include "gui/roll/detection_result.h"
#include "roll_model/frame_lookup.h"
#include "roll_model/frame_window.h"

#include "headless_ui.h"
#include "support/temp_home.h"
#include "test_roll.h"
#include "written_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

TEST(RedetectQuestion, TheAspectIsNamed) {
  struct Case {
    RedetectAspect aspect;
    const char* name;
  };
  const Case cases[] = {
      {{true, 3, 2}, "Auto: measured from the film"},
      {{true, 4, 3}, "Auto: measured from the film"},  // whatever ratio is stored
      {{false, 3, 2}, "Full frame 3:2"},
      {{false, 3, 4}, "Half frame 18×24"},
      {{false, 2, 1}, "Panoramic 2:1"},
      {{false, 65, 24}, "XPan 65:24"},
      {{false, 4, 3}, "Custom 4:3"},
  };
  for (const Case& c : cases) EXPECT_EQ(redetect_aspect_name(c.aspect), c.name);
  EXPECT_EQ(redetect_question_text({false, 4, 3}),
            "Re-detect every frame's position on this scan, at the Aspect chosen above (Custom 4:3)? This replaces "
            "the current frame layout.");
}

// "Re-run detection" is offered once the frames have been looked for at
// the Aspect asked about.
bool rerun_offered(HeadlessUi& ui) {
  return ui.frames_until([&] {
    const auto button = ui.widgets().find("Re-run detection");
    return button && button->enabled;
  });
}

// A roll with a scan file and a written width, current in the window.
void open_roll(AppState& s, const std::filesystem::path& folder, bool aspect_auto) {
  RollSession roll;
  roll.id = 1;
  roll.folder = folder;
  roll.aspect_auto = aspect_auto;
  roll.aspect_w = 4;
  roll.aspect_h = 3;
  roll.frame_length_px = 4096;
  roll.scan =
      testing::write_uniform_tiles(folder / "image.tiff", 512, {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
  roll.roll_length->store(512);
  s.rolls.push_back(std::move(roll));
  s.current_roll = 1;
}

// The pane at Custom 4:3 and a finished roll at that aspect, current.
void open_roll_at_pane_aspect(AppState& s, const std::filesystem::path& folder) {
  s.scan_pane.new_roll_aspect_auto = false;
  s.scan_pane.new_roll_aspect = {4, 3};
  open_roll(s, folder, false);
}

// The question names the Aspect the pane shows, whatever the roll had; a
// re-run hands it to the roll, finds the frames at it and says what it found.
TEST(RedetectQuestion, RerunStartsOneDetectionAtThePanesAspectAndCancelNone) {
  struct Case {
    const char* button;
    bool roll_auto;
    RedetectAspect pane;
    const char* shown;
    bool started;
    RedetectAspect roll_after;
  };
  const Case cases[] = {
      {"Re-run detection", false, {false, 3, 4}, "Half frame 18×24", true, {false, 3, 4}},
      {"Re-run detection", true, {false, 4, 3}, "Custom 4:3", true, {false, 4, 3}},
      {"Cancel", false, {false, 3, 4}, "Half frame 18×24", false, {false, 4, 3}},
      {"Re-run detection", false, {true, 3, 2}, "Auto: measured from the film", true, {true, 4, 3}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " at " + c.shown);
    ostrel::testing::TempHome home("redetect_question_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    s.processing.redetect_dialog_open = true;
    s.scan_pane.new_roll_aspect_auto = c.pane.aspect_auto;
    s.scan_pane.new_roll_aspect = {c.pane.ratio_w, c.pane.ratio_h};
    open_roll(s, home.path(), c.roll_auto);
    // The update moves the current roll within the list: it is looked up
    // again after every frame.
    const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
    ui.settle();
    const std::string question = redetect_question_text(c.pane);
    EXPECT_NE(question.find(c.shown), std::string::npos);
    EXPECT_TRUE(ui.widgets().find(question)) << "the question names the pane's aspect";
    EXPECT_EQ(roll().last_detection_frontier, 0) << "nothing starts before the answer";
    ASSERT_TRUE(rerun_offered(ui));
    EXPECT_EQ(roll().last_detection_frontier, 0) << "the look leaves the roll's detection alone";
    ASSERT_TRUE(ui.click(c.button));
    EXPECT_FALSE(s.processing.redetect_dialog_open);
    EXPECT_EQ(roll().aspect_auto, c.roll_after.aspect_auto);
    EXPECT_EQ(roll().aspect_w, c.roll_after.ratio_w);
    EXPECT_EQ(roll().aspect_h, c.roll_after.ratio_h);
    // A detection that started covered the 512 written columns.
    if (!c.started) {
      EXPECT_EQ(roll().last_detection_frontier, 0);
      EXPECT_FALSE(roll().detection_job);
      EXPECT_FALSE(roll().redetect_replace);
      continue;
    }
    EXPECT_EQ(roll().last_detection_frontier, 512);
    // The result is taken by the frames that follow; the even grey roll
    // holds no frames, and the pane says so.
    for (int i = 0; i < 4000 && !roll().redetect_note; ++i) {
      ui.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(roll().redetect_note.value_or("no word"), "Found no frames.");
    // The started thread is waited for through its busy flag.
    while (roll().frame_detection_running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Choosing an Aspect in the pane with a finished roll open asks first: the
// question names the new aspect, nothing of the roll changes before the
// answer, a re-run finds its frames at it and Cancel keeps them as they
// were. The pane then shows the roll's Aspect, the one its frames are at.
TEST(RedetectQuestion, TheAspectChosenInThePaneIsAskedForAFinishedRoll) {
  struct Case {
    const char* chosen;
    RedetectAspect pane;
    const char* button;
    RedetectAspect roll_after;
    bool started;
  };
  const Case cases[] = {
      {"Half frame 18×24", {false, 3, 4}, "Re-run detection", {false, 3, 4}, true},
      {"Half frame 18×24", {false, 3, 4}, "Cancel", {false, 4, 3}, false},
      {"Panoramic 2:1", {false, 2, 1}, "Re-run detection", {false, 2, 1}, true},
      {"Auto", {true, 4, 3}, "Re-run detection", {true, 4, 3}, true},
      {"Auto", {true, 4, 3}, "Cancel", {false, 4, 3}, false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + ", then " + c.button);
    ostrel::testing::TempHome home("aspect_handover_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    open_roll_at_pane_aspect(s, home.path());
    const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
    ASSERT_TRUE(ui.click("Custom 4:3"));
    ASSERT_TRUE(ui.click(c.chosen));
    ui.settle();
    EXPECT_TRUE(s.processing.redetect_dialog_open);
    EXPECT_TRUE(ui.widgets().find(redetect_question_text(c.pane))) << "the question names the new aspect";
    EXPECT_FALSE(roll().aspect_auto) << "nothing changes before the answer";
    EXPECT_EQ(roll().aspect_w, 4u);
    EXPECT_EQ(roll().aspect_h, 3u);
    EXPECT_EQ(roll().last_detection_frontier, 0);
    EXPECT_FALSE(roll().detection_job);

    ASSERT_TRUE(rerun_offered(ui));
    ASSERT_TRUE(ui.click(c.button));
    ui.frame();
    EXPECT_FALSE(s.processing.redetect_dialog_open);
    EXPECT_EQ(roll().aspect_auto, c.roll_after.aspect_auto);
    EXPECT_EQ(roll().aspect_w, c.roll_after.ratio_w);
    EXPECT_EQ(roll().aspect_h, c.roll_after.ratio_h);
    EXPECT_EQ(roll().last_detection_frontier, c.started ? 512 : 0);
    EXPECT_EQ(s.scan_pane.new_roll_aspect_auto, c.roll_after.aspect_auto) << "the pane shows the roll's aspect";
    EXPECT_EQ(s.scan_pane.new_roll_aspect.width, c.roll_after.ratio_w);
    EXPECT_EQ(s.scan_pane.new_roll_aspect.height, c.roll_after.ratio_h);
    while (roll().frame_detection_running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A roll being scanned takes the Aspect at once, without a question, and
// finds its frames at it as it grows.
TEST(RedetectQuestion, ARollBeingScannedTakesThePanesAspectAtOnce) {
  ostrel::testing::TempHome home("aspect_while_scanning");
  HeadlessUi ui;
  AppState& s = ui.state();
  open_roll_at_pane_aspect(s, home.path());
  ScanSlot& slot = s.running.scans.emplace_back();
  slot.roll_id = 1;
  slot.active_scan.emplace();
  const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
  ASSERT_TRUE(ui.click("Custom 4:3"));
  ASSERT_TRUE(ui.click("Half frame 18×24"));
  ui.frame();
  EXPECT_FALSE(s.processing.redetect_dialog_open);
  EXPECT_FALSE(ui.widgets().find(redetect_question_text({false, 3, 4})));
  EXPECT_FALSE(roll().aspect_auto);
  EXPECT_EQ(roll().aspect_w, 3u);
  EXPECT_EQ(roll().aspect_h, 4u);
  s.running.scans.clear();
}

// A finished roll of six full frames on a scan 3,840 rows high, with edits
// on frames 1, 2, 4 and 6, current in the window with the pane at `pane`.
constexpr uint32_t six_height = 3840;
const float full = frame_window_width(3, 2, six_height);
const float half = frame_window_width(3, 4, six_height);
const float panoramic = frame_window_width(2, 1, six_height);

float six_centre(uint32_t k) { return 100.0f + full / 2.0f + static_cast<float>(k) * (full + 200.0f); }

pipeline::FrameSpan span_at(float c, float length, uint32_t number) {
  // A window wider than the film before its centre starts at the roll's
  // first column, as detection clamps it.
  return pipeline::FrameSpan{c, static_cast<uint32_t>(std::max(0.0f, c - length / 2)),
                             static_cast<uint32_t>(c + length / 2), number, false};
}

void open_six_frame_roll(AppState& s, const std::filesystem::path& folder, RedetectAspect pane) {
  s.scan_pane.new_roll_aspect_auto = pane.aspect_auto;
  s.scan_pane.new_roll_aspect = {pane.ratio_w, pane.ratio_h};
  RollSession roll;
  roll.id = 1;
  roll.folder = folder;
  roll.aspect_w = 3;
  roll.aspect_h = 2;
  roll.frame_length_px = full;
  roll.scan =
      testing::write_uniform_tiles(folder / "image.tiff", six_height, {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
  roll.roll_length->store(static_cast<uint32_t>(six_centre(6)));
  for (uint32_t k = 0; k < 6; ++k) roll.frames.push_back(span_at(six_centre(k), full, k + 1));
  roll.next_frame_number = 7;
  roll.frame_corrections[1] = Correction{0, 0, 0, 1, 1};
  roll.frame_names[2] = "Harbour";
  roll.quarter_turns[4] = 1;
  roll.mirrors[6] = {true, false};
  s.rolls.push_back(std::move(roll));
  s.current_roll = 1;
}

// What a detection finds on the six frames: each whole where it is, two
// half frames in each one's place (frame `whole` found whole, a little off,
// when not 0), or three panoramic frames: on frames 1 and 4 and nearest
// frame 5.
std::vector<pipeline::FrameSpan> six_found_whole() {
  std::vector<pipeline::FrameSpan> found;
  for (uint32_t k = 0; k < 6; ++k) found.push_back(span_at(six_centre(k), full, 0));
  return found;
}

std::vector<pipeline::FrameSpan> six_found_halved(uint32_t whole = 0) {
  std::vector<pipeline::FrameSpan> found;
  for (uint32_t k = 0; k < 6; ++k) {
    if (k + 1 == whole) {
      found.push_back(span_at(six_centre(k) + 100.0f, half, 0));
      continue;
    }
    found.push_back(span_at(six_centre(k) - half / 2, half, 0));
    found.push_back(span_at(six_centre(k) + half / 2, half, 0));
  }
  return found;
}

std::vector<pipeline::FrameSpan> six_found_panoramic() {
  std::vector<pipeline::FrameSpan> found;
  for (const float c : {six_centre(0), six_centre(3), six_centre(3) + 7880.0f})
    found.push_back(span_at(c, panoramic, 0));
  return found;
}

using LookAnswer = chan::Sender<Result<pipeline::FrameDetectResult>>;

// The look that the standing question started for the roll, its detection
// answered by the test when it chooses rather than by a thread of its own.
LookAnswer take_over_look(HeadlessUi& ui) {
  const auto look = [&ui]() -> std::optional<DetectionLook>& { return ui.state().rolls.front().detection_look; };
  for (int i = 0; i < 3 && !look(); ++i) ui.frame();
  auto [answer, looked] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
  EXPECT_TRUE(look().has_value()) << "the question looks for the frames";
  if (!look()) return std::move(answer);
  EXPECT_FALSE(look()->found.has_value()) << "the look's own detection was not taken";
  look()->job = std::move(looked);
  return std::move(answer);
}

void answer_look(LookAnswer& answer, const RollSession& roll, std::vector<pipeline::FrameSpan> frames) {
  pipeline::FrameDetectResult found;
  found.frontier = roll.roll_length->load();
  found.frames = std::move(frames);
  ASSERT_TRUE(answer.send(found));
}

// The notes below the question, the lines drawn between it and its
// buttons: what the window says right now, for a failure to name.
std::string notes_shown(const HeadlessUi& ui, const RedetectAspect& aspect) {
  const std::vector<ui::RecordedWidget>& shown = ui.widgets().widgets();
  const std::string question = redetect_question_text(aspect);
  const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& w) { return w.label == question; });
  if (at == shown.end()) return "(the question for this Aspect is not shown)";
  std::string notes;
  for (auto w = std::next(at); w != shown.end() && w->label != "Re-run detection"; ++w)
    notes += (notes.empty() ? "" : " | ") + w->label;
  return notes;
}

bool rerun_enabled(const HeadlessUi& ui) {
  const auto button = ui.widgets().find("Re-run detection");
  return button && button->enabled;
}

std::string losing_edits_text(size_t n) {
  RedetectOutlook outlook;
  outlook.losing_edits.resize(n);
  return redetect_edits_text(outlook);
}

// Before the answer the frames are looked for at the chosen Aspect, and the
// question says how many frames' edits a re-run there deletes for good:
// those that no frame found lines up with. The six-frame roll looked at as
// Half frame; the re-run then takes those frames and deletes just those
// edits.
TEST(RedetectQuestion, ItSaysHowManyFramesEditsAHalfFrameRunDeletes) {
  struct Case {
    const char* found;
    uint32_t whole;  // the frame found whole, where it was
    std::set<uint32_t> losing;
    const char* said;
  };
  const Case cases[] = {
      {"two half frames in every frame",
       0,
       {1, 2, 4, 6},
       "The per-frame edits (levels, rotation, name, dust) of 4 frames will be deleted: they do not line up with a "
       "frame found at this Aspect. This cannot be undone."},
      {"frame 4 found whole",
       4,
       {1, 2, 6},
       "The per-frame edits (levels, rotation, name, dust) of 3 frames will be deleted: they do not line up with a "
       "frame found at this Aspect. This cannot be undone."},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    ostrel::testing::TempHome home("redetect_count_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    open_six_frame_roll(s, home.path(), {false, 3, 4});
    s.processing.redetect_dialog_open = true;
    const auto current = [&s]() -> RollSession& { return s.rolls.front(); };
    LookAnswer answer = take_over_look(ui);

    ui.settle();
    ASSERT_TRUE(ui.widgets().find(redetect_question_text({false, 3, 4})));
    ASSERT_TRUE(ui.widgets().find("Re-run detection"));
    EXPECT_FALSE(ui.widgets().find("Re-run detection")->enabled) << "not before the count is known";
    EXPECT_FALSE(ui.widgets().find(c.said));
    const std::vector<pipeline::FrameSpan> found = six_found_halved(c.whole);
    answer_look(answer, current(), found);
    ASSERT_TRUE(
        ui.frames_until_settled([&] { return ui.widgets().find(c.said).has_value(); }, std::chrono::seconds(60)))
        << "the count is said";
    EXPECT_TRUE(ui.widgets().find("Re-run detection")->enabled);
    EXPECT_FALSE(
        ui.widgets().find("Your per-frame edits (levels, rotation, name, dust) are kept where frames still "
                          "line up."));
    EXPECT_EQ(current().frames.size(), 6u) << "the look changes nothing";
    EXPECT_EQ(current().aspect_h, 2u);

    // The re-run takes the frames the look found.
    ASSERT_TRUE(ui.click("Re-run detection"));
    EXPECT_FALSE(s.processing.redetect_dialog_open);
    RollSession& r = current();
    EXPECT_EQ(r.aspect_h, 4u);
    EXPECT_EQ(r.frames.size(), found.size());
    EXPECT_FALSE(r.detection_job) << "no second detection";
    std::set<uint32_t> gone;
    for (const uint32_t n : {1u, 2u, 4u, 6u})
      if (find_frame(r.frames, n) == nullptr) gone.insert(n);
    EXPECT_EQ(gone, c.losing) << "the frames said are the frames whose edits went";
  }
}

// The Aspect changed while the question stands: at once the question names
// the new one and no longer offers the count of the old, "Re-run
// detection" waits for the new count, and the confirm takes the frames
// counted for the Aspect shown.
TEST(RedetectQuestion, AnAspectChangedWhileTheQuestionStandsIsCountedAgain) {
  ostrel::testing::TempHome home("redetect_count_again");
  HeadlessUi ui;
  AppState& s = ui.state();
  open_six_frame_roll(s, home.path(), {false, 3, 2});
  const auto current = [&s]() -> RollSession& { return s.rolls.front(); };
  ASSERT_TRUE(ui.click("Full frame 3:2"));
  ASSERT_TRUE(ui.click("Half frame 18×24"));
  LookAnswer at_half = take_over_look(ui);
  answer_look(at_half, current(), six_found_halved(4));
  const std::string half_count = losing_edits_text(3);
  ASSERT_TRUE(
      ui.frames_until_settled([&] { return ui.widgets().find(half_count).has_value(); }, std::chrono::seconds(60)))
      << "shown: " << notes_shown(ui, {false, 3, 4});
  ASSERT_TRUE(rerun_enabled(ui));

  ASSERT_TRUE(ui.click("Half frame 18×24"));
  ASSERT_TRUE(ui.click("Panoramic 2:1"));
  ASSERT_TRUE(s.processing.redetect_dialog_open) << "the question stands";
  const RedetectAspect pano{false, 2, 1};
  EXPECT_TRUE(ui.widgets().find(redetect_question_text(pano))) << "it names the new Aspect at once";
  EXPECT_EQ(notes_shown(ui, pano), redetect_edits_text(RedetectOutlook{.looking = true}))
      << "the frames are looked for again at the new Aspect";
  EXPECT_FALSE(rerun_enabled(ui)) << "nothing to confirm before the new count";
  LookAnswer at_panoramic = take_over_look(ui);
  ui.settle();
  EXPECT_FALSE(rerun_enabled(ui)) << "shown: " << notes_shown(ui, pano);
  answer_look(at_panoramic, current(), six_found_panoramic());
  const std::string panoramic_count = losing_edits_text(2);
  ASSERT_TRUE(
      ui.frames_until_settled([&] { return ui.widgets().find(panoramic_count).has_value(); }, std::chrono::seconds(60)))
      << "shown: " << notes_shown(ui, pano);
  EXPECT_TRUE(rerun_enabled(ui));

  ASSERT_TRUE(ui.click("Re-run detection"));
  EXPECT_FALSE(s.processing.redetect_dialog_open);
  const RollSession& r = current();
  EXPECT_EQ(r.aspect_w, 2u);
  EXPECT_EQ(r.aspect_h, 1u);
  std::vector<float> centres;
  for (const pipeline::FrameSpan& f : r.frames) centres.push_back(f.center_x);
  std::vector<float> counted;
  for (const pipeline::FrameSpan& f : six_found_panoramic()) counted.push_back(f.center_x);
  EXPECT_EQ(centres, counted) << "the frames counted for the Aspect shown";
}

// A key with its modifiers, as the desktop reports it.
void press_key(HeadlessUi& ui, int key, int mods = 0) {
  ui.input().key(key, KeyAction::press, mods);
  ui.input().key(key, KeyAction::release, mods);
  ASSERT_TRUE(ui.frames_until_handed_over());
}

// The roll's record as written, once its writer is idle.
SessionJson written(const RollSession& roll) {
  roll.record_writer.wait_until_idle();
  return testing::written_session(roll.folder);
}

std::vector<float> centres_of(const std::vector<pipeline::FrameSpan>& frames) {
  std::vector<float> centres;
  for (const pipeline::FrameSpan& f : frames) centres.push_back(f.center_x);
  return centres;
}

std::vector<float> centres_of(const std::vector<FrameSnap>& frames) {
  std::vector<float> centres;
  for (const FrameSnap& f : frames) centres.push_back(f.center_x);
  return centres;
}

// The question asked (`chosen` picked in the pane's Aspect, else the pane's
// "Re-run frame detection"), its look answered with `found`, and its
// re-run confirmed once it is offered; `said` is shown before.
void rerun_through_the_question(HeadlessUi& ui, const char* chosen, const RedetectAspect& asked,
                                std::vector<pipeline::FrameSpan> found, const std::string& said) {
  if (chosen != nullptr) {
    ASSERT_TRUE(ui.click("Full frame 3:2"));
    ASSERT_TRUE(ui.click(chosen));
  } else {
    ASSERT_TRUE(ui.click("Re-run frame detection"));
  }
  LookAnswer answer = take_over_look(ui);
  answer_look(answer, ui.state().rolls.front(), std::move(found));
  ASSERT_TRUE(ui.frames_until_settled([&] { return rerun_enabled(ui); }, std::chrono::seconds(60)));
  EXPECT_TRUE(ui.widgets().find(said)) << "shown: " << notes_shown(ui, asked);
  ASSERT_TRUE(ui.click("Re-run detection"));
  ASSERT_FALSE(ui.state().processing.redetect_dialog_open);
}

// Frame 3 deleted on the Scan tab, then a re-run: at the roll's own Aspect
// the frame found where it was stays out of the roll and out of the record,
// and the question says so; at another Aspect every frame is looked for
// again, and the question says how many come back.
TEST(RedetectQuestion, DeletedFramesStayDeletedUnlessTheAspectChanges) {
  struct Case {
    const char* name;
    const char* chosen;  // in the pane's Aspect; none: the pane's re-run button
    RedetectAspect asked;
    std::vector<pipeline::FrameSpan> found;
    const char* said;
    std::vector<float> deleted_after;
    std::vector<float> centres_after;
  };
  std::vector<pipeline::FrameSpan> whole_but_3 = six_found_whole();
  whole_but_3.erase(whole_but_3.begin() + 2);
  const Case cases[] = {
      {"the roll's own Aspect",
       nullptr,
       {false, 3, 2},
       six_found_whole(),
       "The frame you deleted stays deleted: only another Aspect looks for it again.",
       {six_centre(2)},
       centres_of(whole_but_3)},
      {"Half frame",
       "Half frame 18×24",
       {false, 3, 4},
       six_found_halved(),
       "2 frames found where you deleted frames come back into the roll: at another Aspect every frame is looked for "
       "again.",
       {},
       centres_of(six_found_halved())},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempHome home("redetect_deleted_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    open_six_frame_roll(s, home.path(), {false, 3, 2});
    const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
    roll().selected = {3};
    press_key(ui, GLFW_KEY_DELETE);
    ASSERT_EQ(roll().frames.size(), 5u);
    ASSERT_EQ(written(roll()).deleted_frames, (std::vector<float>{six_centre(2)}));

    rerun_through_the_question(ui, c.chosen, c.asked, c.found, c.said);
    EXPECT_EQ(centres_of(roll().frames), c.centres_after);
    const SessionJson record = written(roll());
    EXPECT_EQ(record.deleted_frames, c.deleted_after) << "session.json's deleted frames";
    EXPECT_EQ(centres_of(record.frames), c.centres_after) << "session.json's frames";
  }
}

// After a re-run at another Aspect every step taken before it has other
// frame numbers than the roll. On the Scan tab the undo keys still step
// over removals of frames only: the heal spots, which the strip does not
// show, are left to the editing tabs, and the re-run is no step at all.
TEST(RedetectQuestion, AfterARerunTheScanTabsUndoKeysStepOverRemovalsOnly) {
  ostrel::testing::TempHome home("redetect_scan_undo");
  HeadlessUi ui;
  AppState& s = ui.state();
  open_six_frame_roll(s, home.path(), {false, 3, 2});
  const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
  const HealWindowReader unreadable = [](uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t) -> Result<std::vector<uint16_t>> { return fail("not read"); };
  s.main_tab = MainTab::Processing;
  for (const float u : {0.2f, 0.5f, 0.8f}) ASSERT_TRUE(add_heal_spot(roll(), 5, {u, 0.5f}, unreadable).ok());
  ASSERT_EQ(roll().session.heal_spots.size(), 3u);
  s.main_tab = MainTab::Scan;
  rerun_through_the_question(ui, "Half frame 18×24", {false, 3, 4}, six_found_halved(), losing_edits_text(4));
  ASSERT_EQ(roll().frames.size(), 12u);

  struct Key {
    const char* name;
    int key;
    int mods;
  };
  const Key undo{"Ctrl+Z", GLFW_KEY_Z, GLFW_MOD_CONTROL};
  const Key redo_keys[] = {{"Ctrl+Shift+Z", GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT},
                           {"Ctrl+Y", GLFW_KEY_Y, GLFW_MOD_CONTROL}};
  // On the Scan tab: the frames and heal spots stay as they are, in memory
  // and on disk.
  const auto changes_nothing = [&](const Key& k, size_t spots) {
    SCOPED_TRACE(k.name);
    const std::vector<float> frames = centres_of(roll().frames);
    press_key(ui, k.key, k.mods);
    EXPECT_EQ(roll().session.heal_spots.size(), spots);
    EXPECT_EQ(centres_of(roll().frames), frames);
    const SessionJson record = written(roll());
    EXPECT_EQ(record.heal_spots.size(), spots);
    EXPECT_EQ(centres_of(record.frames), frames);
  };
  changes_nothing(undo, 3);
  for (const Key& k : redo_keys) changes_nothing(k, 3);

  // The editing tab takes the last heal back; on the Scan tab neither redo
  // key gives it again.
  s.main_tab = MainTab::Processing;
  press_key(ui, undo.key, undo.mods);
  ASSERT_EQ(roll().session.heal_spots.size(), 2u) << "the Processing tab's Ctrl+Z takes back a heal spot";
  s.main_tab = MainTab::Scan;
  for (const Key& k : redo_keys) changes_nothing(k, 2);
  changes_nothing(undo, 2);

  // A removal made after the re-run is stepped over by each key.
  const pipeline::FrameSpan first = roll().frames.front();
  roll().selected = {first.number};
  press_key(ui, GLFW_KEY_DELETE);
  ASSERT_EQ(roll().frames.size(), 11u);
  for (const Key& redo : redo_keys) {
    SCOPED_TRACE(redo.name);
    press_key(ui, undo.key, undo.mods);
    EXPECT_EQ(roll().frames.size(), 12u) << "Ctrl+Z brings the frame back";
    EXPECT_EQ(written(roll()).frames.size(), 12u);
    press_key(ui, redo.key, redo.mods);
    EXPECT_EQ(roll().frames.size(), 11u) << "the redo key removes it again";
    const SessionJson record = written(roll());
    EXPECT_EQ(record.deleted_frames, (std::vector<float>{first.center_x}));
    EXPECT_EQ(record.heal_spots.size(), 2u);
  }
}

TEST(RedetectQuestion, WhatWasFoundIsOneSentence) {
  const auto frames = [](std::vector<uint32_t> numbers) {
    std::vector<pipeline::FrameSpan> out;
    for (uint32_t n : numbers) out.push_back(pipeline::FrameSpan{.number = n});
    return out;
  };
  EXPECT_EQ(found_frames_text(frames({})), "Found no frames.");
  EXPECT_EQ(found_frames_text(frames({1})), "Found 1 frame.");
  EXPECT_EQ(found_frames_text(frames({1, 2, 3, 4, 5, 6})), "Found 6 frames.");
}

// The question asked over a roll on the Scan tab with a frame selected:
// Escape is the question's Cancel, never a step of the roll's own Escape
// chain, and the pane shows the roll's Aspect again.
TEST(RedetectQuestion, EscapeIsTheQuestionsCancelAndARerunThenRuns) {
  ostrel::testing::TempHome home("redetect_escape");
  HeadlessUi ui;
  AppState& s = ui.state();
  open_roll_at_pane_aspect(s, home.path());
  s.rolls.front().frames.push_back({250.0f, 0, 500, 1, true});
  s.rolls.front().next_frame_number = 2;
  s.rolls.front().selected = {1};
  const auto roll = [&s]() -> RollSession& { return s.rolls.front(); };
  const auto escape = [&ui] {
    ui.input().key(GLFW_KEY_ESCAPE, KeyAction::press, 0);
    ui.input().key(GLFW_KEY_ESCAPE, KeyAction::release, 0);
    ASSERT_TRUE(ui.frames_until_handed_over());
  };
  ASSERT_TRUE(ui.click("Custom 4:3"));
  ASSERT_TRUE(ui.click("Half frame 18×24"));
  ui.settle();
  ASSERT_TRUE(s.processing.redetect_dialog_open);
  escape();
  EXPECT_FALSE(s.processing.redetect_dialog_open) << "the first Escape cancels the question";
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1})) << "and nothing behind it";
  EXPECT_TRUE(ui.widgets().find("Custom 4:3")) << "the pane shows the roll's aspect again";
  EXPECT_EQ(roll().aspect_w, 4u);
  EXPECT_EQ(roll().last_detection_frontier, 0);
  escape();
  EXPECT_TRUE(roll().selected.empty()) << "the second is the roll's: it clears the selection";
  ASSERT_EQ(s.current_roll, 1u) << "and leaves the roll open";

  ASSERT_TRUE(ui.click("Custom 4:3"));
  ASSERT_TRUE(ui.click("Half frame 18×24"));
  ASSERT_TRUE(rerun_offered(ui));
  ASSERT_TRUE(ui.click("Re-run detection"));
  EXPECT_EQ(roll().aspect_w, 3u);
  EXPECT_EQ(roll().aspect_h, 4u);
  EXPECT_EQ(roll().last_detection_frontier, 512) << "the confirmed re-run runs";
  ASSERT_TRUE(ui.frames_until([&] { return roll().redetect_note.has_value(); }));
  EXPECT_EQ(*roll().redetect_note, "Found no frames.");
  EXPECT_TRUE(ui.widgets().find("Half frame 18×24")) << "the roll's new aspect";
  ASSERT_TRUE(
      ostrel::testing::holds_within([&] { return !roll().frame_detection_running->load(); }, std::chrono::seconds(60)));
}

// A confirmed re-run that cannot run says why on the pane, and the roll
// keeps its aspect.
TEST(RedetectQuestion, AConfirmedRerunThatCannotRunSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> roll;
    const char* said;
  };
  const Case cases[] = {
      {"a trimmed scan", [](AppState& s) { s.rolls.front().session.scan.compacted = true; },
       "This scan was trimmed to its frames: there is nothing between them left to detect."},
      {"a scan that cannot be read", [](AppState& s) { s.rolls.front().scan.reset(); },
       "The roll's scan cannot be read: its frames cannot be found again."},
      {"a roll with nothing scanned",
       [](AppState& s) {
         RollSession& r = s.rolls.front();
         r.scan = testing::write_uniform_tiles(r.folder / "empty.tiff", 512, {});
         r.roll_length->store(0);
       },
       "The roll holds no scanned film: there are no frames to find."},
      {"no roll",
       [](AppState& s) {
         s.rolls.clear();
         s.current_roll.reset();
       },
       "No roll is open: there are no frames to find again."},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempHome home("redetect_refused_" + std::to_string(run++));
    HeadlessUi ui;
    AppState& s = ui.state();
    open_roll(s, home.path(), false);
    c.roll(s);
    s.scan_pane.new_roll_aspect_auto = false;
    s.scan_pane.new_roll_aspect = {3, 4};
    s.processing.redetect_dialog_open = true;
    ASSERT_TRUE(ui.click("Re-run detection"));
    ui.settle();
    EXPECT_FALSE(s.processing.redetect_dialog_open);
    EXPECT_EQ(s.messages.status.value_or("nothing"), c.said);
    EXPECT_TRUE(ui.widgets().find(c.said)) << "on the pane";
    if (s.rolls.empty()) continue;
    EXPECT_EQ(s.rolls.front().aspect_w, 4u) << "the roll keeps its aspect";
    EXPECT_FALSE(s.rolls.front().detection_job);
    EXPECT_FALSE(s.rolls.front().redetect_replace);
  }
}

TEST(RedetectQuestion, ConfirmingWithoutARollOnlyCloses) {
  HeadlessUi ui;
  AppState& s = ui.state();
  s.processing.redetect_dialog_open = true;
  ui.settle();
  // The pane starts at Auto.
  EXPECT_TRUE(ui.widgets().find(redetect_question_text({true, 3, 2})));
  ASSERT_TRUE(ui.click("Re-run detection"));
  EXPECT_FALSE(s.processing.redetect_dialog_open);
  EXPECT_TRUE(s.rolls.empty());
}

}  // namespace
}  // namespace ostrel::gui
