// A roll re-detected at half frames, then a fresh roll of the same film
// scanned with the pane put back on Auto or left at Half frame. While it
// scans, the running detection may still move the frames near the growing
// end, and a half-frame detection of full frames places some of them where
// pictures lie: the film base is read only in gaps that have settled, so the
// card never asks to Re-Zero a film whose Zero is right, and it counts no
// more frames than the scan has begun.
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_open.h"
#include "legacy/frame_order.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

constexpr const char* half_frame = "Half frame 18×24";

size_t numbered_frames(const RollSession& roll) {
  return static_cast<size_t>(std::count_if(roll.frames.begin(), roll.frames.end(),
                                           [](const pipeline::FrameSpan& f) { return f.number != 0; }));
}

// The first frame's line that asks for a Re-Zero, if any.
std::optional<std::string> re_zero_line(const ui::WidgetRecorder& drawn) {
  for (const ui::RecordedWidget& w : drawn.widgets())
    if (w.label.find("Re-Zero on this roll") != std::string::npos) return w.label;
  return std::nullopt;
}

bool check_off(const FilmBaseCheck& check) {
  for (size_t c = 0; c < 3; ++c)
    if (check.clipped[c] || check.low[c] || check.high[c]) return true;
  return false;
}

class SecondRollBase : public testing::ScanRunFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Answers the question the pane's new Aspect asks of the finished roll
  // once it offers the re-run, and waits for the frames found; the first
  // column of each, in roll order.
  static std::vector<uint32_t> redetect(HeadlessUi& ui, uint64_t roll_id, const char* from, const char* to) {
    AppState& s = ui.state();
    EXPECT_TRUE(ui.click(from));
    EXPECT_TRUE(ui.click(to));
    // The question first looks for the frames at the new Aspect, to say
    // whose edits a re-run deletes; the re-run is offered then.
    EXPECT_TRUE(frames_until(ui, [&] {
      const auto button = ui.widgets().find("Re-run detection");
      return button && button->enabled;
    }));
    EXPECT_TRUE(ui.click("Re-run detection"));
    const auto found = [&] {
      const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
      return roll != nullptr && roll->redetect_note && !roll->detection_job && !roll->frame_detection_running->load();
    };
    EXPECT_TRUE(frames_until(ui, found)) << "the frames were found again at " << to;
    std::vector<uint32_t> starts;
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    if (roll == nullptr) return starts;
    for (const pipeline::FrameSpan& f : legacy::frames_by_position(roll->frames))
      if (f.number != 0) starts.push_back(f.x_start);
    open_roll_by_id(s.rolls, roll_id)->redetect_note.reset();
    return starts;
  }
};

TEST_P(SecondRollBase, TheCardNeverAsksToReZeroAFilmWhoseZeroIsRight) {
  const bool back_to_auto = GetParam();
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  if (HasFatalFailure()) return;
  // The infrared frames have no part in the film base.
  s.scan_pane.keep_infrared = false;
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  const uint64_t first = s.running.scans[0].roll_id;
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << what_the_scan_waits_for(s);

  // The same film cut at half frames is the roll the second scan finds at
  // Half frame; with the pane back on Auto it finds the full frames.
  std::vector<uint32_t> film_frames = redetect(ui, first, "Auto", half_frame);
  ASSERT_EQ(film_frames.size(), 12u) << "the six frames halved";
  if (back_to_auto) {
    film_frames = redetect(ui, first, half_frame, "Auto");
    ASSERT_EQ(film_frames.size(), 6u);
  }

  ASSERT_TRUE(ui.click("Insert C-41 roll"));
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 2u);
  const uint64_t second = s.running.scans[1].roll_id;
  std::optional<std::string> warned;
  std::optional<std::string> over_counted;
  bool measured = false;
  const auto watch = [&] {
    const RollSession* roll = open_roll_by_id(s.rolls, second);
    if (roll == nullptr) return;
    const uint32_t frontier = roll->roll_length->load();
    if (const std::optional<FilmBaseCheck>& check = roll_base_slot(*roll).check) {
      measured = true;
      if (!warned && check_off(*check))
        warned = fmt::format("at column {} the base reads R {:.2f} G {:.2f} B {:.2f} of the Zero", frontier,
                             check->ratio[0], check->ratio[1], check->ratio[2]);
    }
    if (!warned)
      if (std::optional<std::string> line = re_zero_line(ui.widgets()))
        warned = fmt::format("at column {} the card says: {}", frontier, *line);
    const auto begun = static_cast<size_t>(
        std::count_if(film_frames.begin(), film_frames.end(), [&](uint32_t start) { return start < frontier; }));
    if (!over_counted && numbered_frames(*roll) > begun)
      over_counted = fmt::format("{} frames when {} had begun at column {}", numbered_frames(*roll), begun, frontier);
  };
  // Stopped a frame past the film's last frame, rather than after the bare
  // gate that auto stop waits for.
  const uint32_t film_end = film_frames.back() + 2 * (film_frames.back() - film_frames[film_frames.size() - 2]);
  bool stopped = false;
  ASSERT_TRUE(frames_until(ui, [&] {
    watch();
    if (!stopped && s.running.scans[1].frontier->load() >= film_end) stopped = ui.click("Stop");
    return s.running.scans[1].finished_at.has_value();
  })) << what_the_scan_waits_for(s, 1);
  ASSERT_TRUE(frames_until(ui, [&] {
    watch();
    const RollSession* roll = open_roll_by_id(s.rolls, second);
    return roll == nullptr || roll_base_settled(*roll);
  }));
  EXPECT_FALSE(warned) << *warned;
  EXPECT_FALSE(over_counted) << *over_counted;
  EXPECT_TRUE(measured) << "the second roll's base was read";
  const RollSession* roll = open_roll_by_id(s.rolls, second);
  ASSERT_NE(roll, nullptr);
  EXPECT_EQ(numbered_frames(*roll), film_frames.size()) << "the finished roll holds the film's frames";
}

INSTANTIATE_TEST_SUITE_P(ThePane, SecondRollBase, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "BackOnAuto" : "LeftAtHalfFrame";
});

}  // namespace
}  // namespace ostrel::gui
