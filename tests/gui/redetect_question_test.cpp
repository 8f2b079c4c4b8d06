// The question before a roll's frames are found again: the aspect it names,
// and what its two buttons and its close button do.
#include "gui/frame_view/redetect_question.h"
#include "gui/roll/detection_result.h"
#include "roll_model/frame_lookup.h"
#include "roll_model/frame_window.h"

#include "headless_ui.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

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

// Before the answer the frames are looked for at the chosen Aspect, and the
// question says how many frames' edits a re-run there deletes for good:
// those that no frame found lines up with. A six-frame roll with edits on
// four frames, looked at as Half frame; the re-run then takes those frames
// and deletes just those edits.
TEST(RedetectQuestion, ItSaysHowManyFramesEditsAHalfFrameRunDeletes) {
  constexpr uint32_t height = 3840;
  const float full = frame_window_width(3, 2, height);
  const float half = frame_window_width(3, 4, height);
  const auto centre = [&](uint32_t k) { return 100.0f + full / 2.0f + static_cast<float>(k) * (full + 200.0f); };
  const auto span = [](float c, float length, uint32_t number) {
    return pipeline::FrameSpan{c, static_cast<uint32_t>(c - length / 2), static_cast<uint32_t>(c + length / 2), number,
                               false};
  };
  struct Case {
    const char* found;
    bool frame_4_whole;  // the frames found hold frame 4 whole, where it was
    std::set<uint32_t> losing;
    const char* said;
  };
  const Case cases[] = {
      {"two half frames in every frame",
       false,
       {1, 2, 4, 6},
       "The per-frame edits (levels, rotation, name, dust) of 4 frames will be deleted: they do not line up with a "
       "frame found at this Aspect. This cannot be undone."},
      {"frame 4 found whole",
       true,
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
    s.scan_pane.new_roll_aspect_auto = false;
    s.scan_pane.new_roll_aspect = {3, 4};
    RollSession roll;
    roll.id = 1;
    roll.folder = home.path();
    roll.aspect_w = 3;
    roll.aspect_h = 2;
    roll.frame_length_px = full;
    roll.scan = testing::write_uniform_tiles(home.path() / "image.tiff", height,
                                             {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
    roll.roll_length->store(static_cast<uint32_t>(centre(6)));
    for (uint32_t k = 0; k < 6; ++k) roll.frames.push_back(span(centre(k), full, k + 1));
    roll.next_frame_number = 7;
    roll.frame_corrections[1] = Correction{0, 0, 0, 1, 1};
    roll.frame_names[2] = "Harbour";
    roll.quarter_turns[4] = 1;
    roll.mirrors[6] = {true, false};
    pipeline::FrameDetectResult found;
    found.frontier = roll.roll_length->load();
    for (uint32_t k = 0; k < 6; ++k) {
      if (k == 3 && c.frame_4_whole) {
        found.frames.push_back(span(centre(k) + 100.0f, half, 0));
        continue;
      }
      found.frames.push_back(span(centre(k) - half / 2, half, 0));
      found.frames.push_back(span(centre(k) + half / 2, half, 0));
    }
    // The look's detection, answered by the test when it chooses.
    auto [answer, looked] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
    DetectionLook& look = roll.detection_look.emplace();
    look.aspect_auto = false;
    look.ratio_w = 3;
    look.ratio_h = 4;
    look.frame_length = half;
    look.job = std::move(looked);
    s.rolls.push_back(std::move(roll));
    s.current_roll = 1;
    s.processing.redetect_dialog_open = true;
    const auto current = [&s]() -> RollSession& { return s.rolls.front(); };

    ui.settle();
    ASSERT_TRUE(ui.widgets().find(redetect_question_text({false, 3, 4})));
    ASSERT_TRUE(ui.widgets().find("Re-run detection"));
    EXPECT_FALSE(ui.widgets().find("Re-run detection")->enabled) << "not before the count is known";
    EXPECT_FALSE(ui.widgets().find(c.said));
    ASSERT_TRUE(answer.send(found));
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
    EXPECT_EQ(r.frames.size(), found.frames.size());
    EXPECT_FALSE(r.detection_job) << "no second detection";
    std::set<uint32_t> gone;
    for (const uint32_t n : {1u, 2u, 4u, 6u})
      if (find_frame(r.frames, n) == nullptr) gone.insert(n);
    EXPECT_EQ(gone, c.losing) << "the frames said are the frames whose edits went";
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
