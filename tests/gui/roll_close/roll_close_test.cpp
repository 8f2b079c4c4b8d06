// Closing a roll while its frame processor is in the middle of a batch:
// the close returns at once, and the batch that ends afterwards touches
// nothing the closed roll took with it.
#include "frame_processor/frame_processor.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/roll_scanning.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;

// Where the processor's batch waits: it has entered when the detector is
// first asked for, and goes on once released.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  // False when nothing entered before the deadline.
  bool wait_entered(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return entered_; });
  }
  // False when it was released already.
  bool release() {
    std::lock_guard lock(mutex_);
    const bool first = !released_;
    released_ = true;
    changed_.notify_all();
    return first;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

StartupInputs without_scanners() {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  return inputs;
}

TEST(RollClose, ClosingARollDoesNotWaitForItsFrameProcessorsBatch) {
  ostrel::testing::TempHome home("roll_close_batch");
  library::reset_library_location_cache();
  auto gate = std::make_shared<Gate>();
  {
    testing::HeadlessUi ui(without_scanners());
    RollSession roll;
    roll.id = 3;
    roll.folder = home.path();
    roll.scan = testing::write_uniform_tiles(
        home.path() / "image.tiff", 512,
        {testing::UniformTile{0, 0, 0, {40000, 20000, 10000}}, testing::UniformTile{0, 1, 0, {30000, 20000, 9000}}});
    roll.roll_length->store(1024);
    // The batch blocks where it first asks for the orientation detector.
    auto started = frame_processor::FrameProcessor::start(
        *roll.scan, roll.roll_length, [handle = ui.state().repaint] { handle(); },
        [gate]() -> Result<defects::OrientationDetector> {
          gate->enter_and_wait();
          return fail("this test's detector has no model");
        });
    ASSERT_TRUE(started.ok()) << started.error().message;
    roll.frame_processor = std::move(started).value();
    frame_processor::FrameRenderRequest request;
    request.frame = 1;
    request.centre = 512;
    request.width = 400;
    request.detect = true;
    ASSERT_TRUE(roll.frame_processor->request(request));
    ui.state().rolls.push_back(std::move(roll));
    ASSERT_TRUE(gate->wait_entered(std::chrono::steady_clock::now() + 120s)) << "the batch never started";

    // Should the close wait for the batch, this releases it after a while,
    // so that the test fails instead of hanging.
    std::mutex closed_mutex;
    std::condition_variable closed_changed;
    bool closed = false;
    bool released_by_watchdog = false;
    std::thread watchdog([&] {
      std::unique_lock lock(closed_mutex);
      if (!closed_changed.wait_for(lock, 60s, [&] { return closed; })) released_by_watchdog = gate->release();
    });
    close_unscanned_roll(ui.state().rolls, ui.state().current_roll, ui.state().kept_roll_work, ui.state().running.scans,
                       3);
    {
      std::lock_guard lock(closed_mutex);
      closed = true;
    }
    closed_changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(released_by_watchdog) << "the close waited for the frame processor's batch";
    EXPECT_TRUE(ui.state().rolls.empty());
    EXPECT_EQ(frame_processor::running_frame_processors(), 1u) << "the batch is still in hand";

    // Released now, the batch ends on what it owns; its thread goes.
    gate->release();
    for (int i = 0; i < 12000 && frame_processor::running_frame_processors() > 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(frame_processor::running_frame_processors(), 0u);
  }
}

}  // namespace
}  // namespace ostrel::gui
