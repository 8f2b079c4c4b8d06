// Roll A of the fixture library opened as the program opens it and kept
// current by the window's own update: its film base is measured in the gaps
// and written to "session.json", and a roll opened again takes that base
// from its record instead of measuring it once more.
#include "gui/app/frame_loop.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/library_roll_open.h"
#include "gui/processing/choosers.h"
#include "gui/processing/processing_panel.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_open.h"
#include "open_roll/fixture_library.h"
#include "records/session.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// The window's update in a bare ImGui context, woken as the window is: by
// the repaint that every background job asks for when it has sent.
class WokenUpdate {
 public:
  WokenUpdate()
      : wakes_(std::make_shared<Wakes>()), repaint_(std::make_shared<RepaintState>([w = wakes_] {
          const std::lock_guard lock(w->mutex);
          ++w->count;
          w->changed.notify_all();
        })) {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1500, 1000);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    state_ = std::make_unique<AppState>(CreationContext{std::nullopt, true, 1.0f, RepaintHandle(repaint_)},
                                        ostrel::testing::no_scanners());
    finish_library_recovery(*state_);
  }
  ~WokenUpdate() {
    state_.reset();
    ImGui::DestroyContext(context_);
  }
  WokenUpdate(const WokenUpdate&) = delete;
  WokenUpdate& operator=(const WokenUpdate&) = delete;

  AppState& state() { return *state_; }
  RollSession& current() {
    for (RollSession& r : state_->rolls)
      if (state_->current_roll && r.id == *state_->current_roll) return r;
    ADD_FAILURE() << "no current roll";
    return state_->rolls.front();
  }

  void frame() {
    ImGui::NewFrame();
    update(*state_);
    ImGui::Render();
  }

  // Updates until `done` holds after an update; between updates it sleeps
  // until something asks for a repaint. Returns the number of updates.
  size_t run_until(const std::function<bool()>& done) {
    for (size_t updates = 1;; ++updates) {
      uint64_t seen = 0;
      {
        const std::lock_guard lock(wakes_->mutex);
        seen = wakes_->count;
      }
      frame();
      if (done()) return updates;
      std::unique_lock lock(wakes_->mutex);
      wakes_->changed.wait(lock, [&] { return wakes_->count != seen; });
    }
  }

 private:
  struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;
  };
  std::shared_ptr<Wakes> wakes_;
  std::shared_ptr<RepaintState> repaint_;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<AppState> state_;
};

std::optional<std::array<float, 3>> written_roll_base(const fs::path& folder) {
  const std::optional<SessionJson> record = load_session_json(folder);
  return record ? record->scan.roll_base : std::nullopt;
}

TEST(RollBaseOnOpen, RollAWritesItsFilmBaseAndKeepsItWhenOpenedAgain) {
  const fs::path home = ostrel::testing::use_fixture_copy("RollBaseOnOpen");
  const fs::path folder = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  ASSERT_TRUE(load_session_json(folder)) << "roll A has a record";
  ASSERT_FALSE(written_roll_base(folder)) << "roll A's record starts without a film base";

  std::array<float, 3> measured{};
  {
    WokenUpdate window;
    open_library_roll(window.state(), folder);
    ASSERT_FALSE(window.state().messages.text) << *window.state().messages.text;
    const auto started = std::chrono::steady_clock::now();
    const size_t updates = window.run_until([&] { return written_roll_base(folder).has_value(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::testing::Test::RecordProperty("updates_until_written", static_cast<int>(updates));
    ::testing::Test::RecordProperty("seconds_until_written", std::to_string(seconds));
    measured = *written_roll_base(folder);
    // The fixture's orange mask, as its gaps were written.
    const std::array<float, 3> mask = ostrel::testing::roll_a_options().base;
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(measured[c], mask[c], 3.0f) << "channel " << c;
    EXPECT_EQ(window.current().roll_base, measured) << "the roll holds what its record says";
  }

  WokenUpdate window;
  open_library_roll(window.state(), folder);
  RollSession& roll = window.current();
  EXPECT_EQ(roll.roll_base, measured) << "taken from the record as the roll opens";
  ASSERT_TRUE(roll_base_slot(roll).check) << "a colour negative's film-base check";
  EXPECT_FALSE(roll_base_slot(roll).check->clipped[0]);
  window.frame();
  EXPECT_FALSE(roll_base_slot(window.current()).job.running()) << "the frames' film base is not measured again";
  EXPECT_TRUE(roll_base_settled(window.current()));
}

// Roll A converts by the Legacy method, and its 480 rows are not what the
// Legacy tables are set up for: the analysis that follows the film base
// fails. Choosing Levels and then Legacy again, as the tab's chooser does,
// makes the next updates run it once more.
TEST(RollBaseOnOpen, ChoosingLegacyAgainRunsTheAnalysisAgain) {
  const fs::path home = ostrel::testing::use_fixture_copy("RollBaseOnOpen.Legacy");
  const fs::path folder = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  const std::string failed =
      "Analysis failed: the Legacy conversion is set up for rolls 3840 px high, and this one is 480";
  WokenUpdate window;
  open_library_roll(window.state(), folder);
  ASSERT_FALSE(window.state().messages.text) << *window.state().messages.text;
  bool analysing = false;
  const auto until_failed = [&] {
    const RollSession& roll = window.current();
    analysing = analysing || roll.analysis_status == "Analysing the roll";
    return roll.analysis_status == failed;
  };
  window.run_until(until_failed);
  EXPECT_TRUE(analysing) << "the first analysis was shown under way";

  RollSession& roll = window.current();
  roll.selected.clear();
  ASSERT_TRUE(apply_conversion_choice(roll, conversion_levels).ok());
  window.frame();
  EXPECT_FALSE(roll_base_slot(window.current()).job.running());
  EXPECT_FALSE(window.current().analysis_job.running()) << "nothing converts by the Legacy method";
  ASSERT_TRUE(apply_conversion_choice(window.current(), conversion_legacy).ok());
  window.frame();
  ASSERT_EQ(window.current().analysis_status, "Analysing the roll") << "choosing Legacy started it again";
  window.run_until(until_failed);  // and it ends as the first one did
}

}  // namespace
}  // namespace ostrel::gui
