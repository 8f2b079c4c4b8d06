// A heal that cannot be made is tried once and told: the window asks for
// the open frame's heal preview while its scan file cannot be read, and the
// frame view then says so in a sentence, however many frames follow.
#include "../headless_ui.h"
#include "../roll_window.h"
#include "gui/app/app_state.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "heal_roll.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

TEST(HealFailure, AHealWhoseFrameCannotBeReadRunsOnceAndTheFrameViewSaysWhy) {
  const testing::HealRoll r = testing::open_heal_roll();
  testing::HeadlessUi ui(testing::scannerless_inputs());
  RollSession roll;
  roll.id = 1;
  roll.folder = r.roll.folder;
  roll.scan = r.scan;
  // Reading a folder fails where the tiles should come from.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  roll.scan->fd = std::make_shared<const UniqueFd>(folder);
  roll.roll_length->store(static_cast<uint32_t>(r.roll.width));
  uint32_t number = 1;
  for (const auto& f : r.roll.frames)
    roll.frames.push_back({static_cast<float>(f.x_start + f.x_end) / 2.0f, f.x_start, f.x_end, number++, true});
  roll.next_frame_number = number;
  roll.frame_length_px = r.frame_width;
  roll.session.heal_spots = {Spot{r.center_x, 1000.0f, 10.0f, 0.0f, 0.0f}};
  roll.opened_frame = 1;
  ui.state().rolls.push_back(std::move(roll));
  ui.state().current_roll = 1;
  ui.state().main_tab = MainTab::Processing;
  RollSession& open = ui.state().rolls.front();

  const std::string sentence_start = "Frame 1 cannot be healed: its pixels cannot be read from the scan file (";
  const auto shown = [&]() -> std::optional<std::string> {
    for (const auto& w : ui.widgets().widgets())
      if (w.label.rfind(sentence_start, 0) == 0) return w.label;
    return std::nullopt;
  };
  // The job runs on a thread of its own: frames pass until its answer is
  // taken, bounded by their number.
  for (int i = 0; i < 20000 && !focus_work(open).focus_heal_job.failure; ++i) {
    ui.frame();
    if (focus_work(open).focus_heal_job.started == 0 || focus_work(open).focus_heal_job.running)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(focus_work(open).focus_heal_job.failure) << "the heal job never answered";
  for (int i = 0; i < 200; ++i) ui.frame();
  EXPECT_EQ(focus_work(open).focus_heal_job.started, 1u)
      << "a heal that failed is not started again for the same inputs";
  const std::optional<std::string> line = shown();
  ASSERT_TRUE(line) << "the frame view tells why the heal is missing";
  EXPECT_EQ(line->back(), '.') << *line;
  EXPECT_EQ(*line, *focus_work(open).focus_heal_job.failure);

  // Another heal setting asks again.
  open.session.heal_spots.push_back(Spot{r.center_x + 40.0f, 1400.0f, 12.0f, 0.0f, 0.0f});
  ui.frame();
  EXPECT_EQ(focus_work(open).focus_heal_job.started, 2u);
}

// A job whose thread ended without sending (a panic) and one that ran out of
// memory: each leaves its sentence, shown for the open frame only.
TEST(HealFailure, AJobThatDiedOrRanOutOfMemoryLeavesASentenceForItsFrame) {
  const HealJobKey key{1, 2, {1, 1, 3, 1, 1, 1}, 0, 77};
  struct Case {
    const char* what;
    bool sends;
    std::string sentence;
  };
  const Case cases[] = {
      {"the thread ended without a result", false, "The heal of frame 2 failed. Change a heal setting to try again."},
      {"the job ran out of memory", true, heal_memory_failure(2)},
  };
  for (const Case& c : cases) {
    RollSession roll;
    roll.frames = {{500.0f, 0, 1000, 1, true}, {1500.0f, 1000, 2000, 2, true}};
    auto [tx, rx] = chan::unbounded<FrameHealResult>();
    focus_work(roll).focus_heal_job.rx = std::move(rx);
    focus_work(roll).focus_heal_job.running = key;
    if (c.sends) {
      FrameHealResult out;
      out.key = key;
      out.failure = heal_memory_failure(2);
      ASSERT_TRUE(tx.send(std::move(out)));
    } else {
      auto dropped = std::move(tx);
    }
    (void)poll_heal_job(focus_work(roll).focus_heal_job);
    EXPECT_FALSE(heal_job_wanted(focus_work(roll).focus_heal_job, key)) << c.what << ": not tried again";
    roll.opened_frame = 1;
    EXPECT_FALSE(heal_failure_line(roll)) << c.what << ": another frame is open";
    roll.opened_frame = 2;
    EXPECT_EQ(heal_failure_line(roll).value_or(""), c.sentence) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::gui
