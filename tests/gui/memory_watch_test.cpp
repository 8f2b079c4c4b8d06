// The memory watch on the state alone: the levels at their edges, the
// logged level changes, the automatic resume's 3 s hold, and the body of
// the memory-pause window.
#include "gui/app/state_parts.h"
#include "gui/scan/run/memory_watch.h"
#include "headless_ui.h"
#include "injected_memory.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
using testing::sample_with;
using namespace std::chrono_literals;

// Both edges are tried from each side: 805'306'368 bytes (768 MiB) is the least that counts as
// low, and 1'610'612'736 bytes (1.5 GiB) the least that counts as ok. One byte less gives the more
// severe level.
TEST(MemoryWatch, LevelsAtTheirEdges) {
  struct Case {
    std::optional<uint64_t> available;
    MemoryLevel level;
  };
  const Case cases[] = {
      {std::nullopt, MemoryLevel::ok},  // no reading never pauses
      {0, MemoryLevel::critical},        {805'306'367, MemoryLevel::critical}, {805'306'368, MemoryLevel::low},
      {1'610'612'735, MemoryLevel::low}, {1'610'612'736, MemoryLevel::ok},     {16ull << 30, MemoryLevel::ok},
  };
  for (const Case& c : cases) {
    const std::optional<MemorySample> sample =
        c.available ? std::optional<MemorySample>(sample_with(*c.available)) : std::nullopt;
    EXPECT_EQ(memory_level(sample), c.level) << (c.available ? std::to_string(*c.available) : "none");
  }
  EXPECT_EQ(memory_level_name(MemoryLevel::critical), "critical");
  EXPECT_EQ(memory_level_name(MemoryLevel::low), "low");
  EXPECT_EQ(memory_level_name(MemoryLevel::ok), "ok");
}

// The headless window reads a monitor with plenty of memory, never the
// host's: a test's scan is paused only by the readings the test gives.
TEST(MemoryWatch, TheHeadlessWindowReadsPlentyOfMemoryUnlessTheTestScriptsIt) {
  {
    // The block ends this window before the scripted one below is made.
    HeadlessUi ui;
    const std::optional<MemorySampler>& sampler = ui.state().running.memory_sampler;
    ASSERT_TRUE(sampler);
    EXPECT_FALSE(sampler->running()) << "a sampler thread measures the host";
    const std::optional<MemorySample> read = sampler->monitor()->latest();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host.available, testing::plenty_available);
    ui.frame();
    EXPECT_EQ(ui.state().running.memory_level, MemoryLevel::ok);
  }
  StartupInputs scripted;
  scripted.memory_monitor = std::make_shared<MemoryMonitor>();
  // 700 MiB is 734'003'200 bytes, under the critical edge of 805'306'368.
  scripted.memory_monitor->publish(sample_with(700ull << 20));
  // A copy of the pointer is kept because `scripted` is moved from on the next line; the check
  // then compares the pointers, not the readings.
  const std::shared_ptr<MemoryMonitor> monitor = scripted.memory_monitor;
  HeadlessUi ui(std::move(scripted));
  EXPECT_EQ(ui.state().running.memory_sampler->monitor(), monitor) << "the test's own monitor is kept";
  ui.frame();
  EXPECT_EQ(ui.state().running.memory_level, MemoryLevel::critical);
}

// The app's state with an injected monitor and clock, drawing only the
// memory watch.
struct Watched {
  // Members are made in the order they stand: the window first, then the injection into its state,
  // then the monitor and clock taken from that injection. Moving `ui` below the others would hand
  // them a state that does not exist yet.
  HeadlessUi ui{StartupInputs{}, [](AppState& s) { watch_memory(scan_run_parts(s)); }};
  testing::InjectedMemory injected{ui.state()};
  std::shared_ptr<MemoryMonitor> monitor = injected.monitor;
  std::shared_ptr<std::chrono::steady_clock::time_point> now = injected.now;
  // A scan slot in a roll that is open, paused as given.
  ScanSlot& paused_scan(ScanRunState how) {
    // The roll and the slot share id 7, which ties the scan to its open roll. The memory dialog is
    // open only for a memory pause, so a scan held by the user starts without it. The reference
    // returned points into `running.scans`; adding another scan can leave it dangling.
    AppState& s = ui.state();
    RollSession roll;
    roll.id = 7;
    s.rolls.push_back(std::move(roll));
    ScanSlot slot;
    slot.key = 1;
    slot.roll_id = 7;
    slot.name = "Harbour walk";
    slot.active_scan.emplace();
    slot.active_scan->run_state = how;
    slot.active_scan->memory_dialog_open = how == ScanRunState::PausedForMemory;
    s.running.scans.push_back(std::move(slot));
    return s.running.scans.back();
  }
};

TEST(MemoryWatch, ALevelChangeIsLoggedOnce) {
  ostrel::testing::LogCapture log;
  Watched w;
  // Six readings, two frames each, give three lines: 8 GiB is ok and changes nothing, 1 GiB goes
  // to low, 700 MiB to critical, and 8 GiB back to ok. The repeated readings and the second frames
  // catch a watch that logs each sample or each frame instead of each change.
  for (const uint64_t available : {8ull << 30, 1ull << 30, 1ull << 30, 700ull << 20, 700ull << 20, 8ull << 30}) {
    w.monitor->publish(sample_with(available));
    w.ui.frame();
    w.ui.frame();
  }
  const auto changes = log.matching("[memory] ");
  ASSERT_EQ(changes.size(), 3u);
  // `rfind` from position 0 matches only at the start of the line, so whatever follows the free
  // memory is left open.
  EXPECT_EQ(changes[0].rfind("[memory] ok → low · Memory: 1.0 GB free of 16.0 GB", 0), 0u) << changes[0];
  EXPECT_EQ(changes[1].rfind("[memory] low → critical · Memory: 700 MB free", 0), 0u) << changes[1];
  EXPECT_EQ(changes[2].rfind("[memory] critical → ok · ", 0), 0u) << changes[2];
}

TEST(MemoryWatch, APausedScanResumesOnItsOwnOnlyAfterThreeSecondsOfMemory) {
  // A resume needs a memory pause, the level ok and fewer than three automatic resumes so far. No
  // reading counts as ok, so the second case goes from 2 resumes to 3, the last one allowed;
  // 1'610'612'735 bytes is one short of ok.
  struct Case {
    const char* name;
    ScanRunState how;
    uint32_t auto_resumes;
    std::optional<uint64_t> available;
    bool resumes;
  };
  const Case cases[] = {
      {"memory back", ScanRunState::PausedForMemory, 0, 1'610'612'736, true},
      {"no reading", ScanRunState::PausedForMemory, 2, std::nullopt, true},
      {"memory still low", ScanRunState::PausedForMemory, 0, 1'610'612'735, false},
      {"resumes used up", ScanRunState::PausedForMemory, 3, 8ull << 30, false},
      {"held by the user", ScanRunState::Held, 0, 8ull << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    ScanSlot& slot = w.paused_scan(c.how);
    slot.active_scan->auto_resumes = c.auto_resumes;
    if (c.available) w.monitor->publish(sample_with(*c.available));
    // This frame lets the watch note when memory came back. The clock moves only by hand, so the
    // next two frames are drawn at 2999 ms, still too early, and at exactly 3000 ms, when the
    // resume is due.
    w.ui.frame();
    *w.now += 2999ms;
    w.ui.frame();
    EXPECT_EQ(w.ui.state().running.scans[0].active_scan->auto_resumes, c.auto_resumes) << "not before 3 s";
    *w.now += 1ms;
    w.ui.frame();
    // Without a scanner session the resume itself does nothing; the count
    // says the watch asked for it.
    EXPECT_EQ(w.ui.state().running.scans[0].active_scan->auto_resumes, c.auto_resumes + (c.resumes ? 1 : 0));
    // No hold is left in either outcome: a resume ends it, and a scan that may not resume has none
    // under way.
    EXPECT_FALSE(w.ui.state().running.scans[0].active_scan->resume_hold_since);
  }
}

TEST(MemoryWatch, TheWindowOffersWhatTheScanAllows) {
  struct Case {
    const char* name;
    uint64_t available;
    uint32_t auto_resumes;
    bool dust;
    bool resume_enabled;
  };
  // Resume follows the memory level, not the count: with three automatic resumes used up, 2 GiB
  // free still enables the button. The clock is never moved here, so the 3 s hold cannot run out
  // and resume the scan while the window settles.
  const Case cases[] = {
      {"memory low, no detection", 700ull << 20, 0, false, false},
      {"memory back, detection running", 2ull << 30, 0, true, true},
      {"resumes used up", 2ull << 30, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    ScanSlot& slot = w.paused_scan(ScanRunState::PausedForMemory);
    slot.active_scan->auto_resumes = c.auto_resumes;
    // No worker is started; a job sender and state 1, running, stand for a detection under way.
    if (c.dust) {
      auto [tx, rx] = chan::unbounded<defects::DustJob>();
      slot.dust_jobs.emplace(std::move(tx));
      slot.dust_state->store(1);
    }
    w.monitor->publish(sample_with(c.available));
    w.ui.settle();
    const auto& widgets = w.ui.widgets();
    ASSERT_TRUE(widgets.find("Harbour walk paused"));
    const auto resume = widgets.find("Resume");
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->enabled, c.resume_enabled);
    if (!c.resume_enabled) {
      EXPECT_EQ(resume->tooltip, "Available once memory is back and the waiting frames are processed");
    }
    EXPECT_EQ(static_cast<bool>(widgets.find("Stop dust detection")), c.dust) << "three buttons without detection";
    EXPECT_TRUE(widgets.find("Stop scanning"));
    EXPECT_TRUE(widgets.find("Keep paused"));
    // From three automatic resumes on, the hint asks for a click instead of promising a resume.
    EXPECT_TRUE(widgets.find(memory_pause_hint(c.auto_resumes >= 3)));
  }
}

// The texts repeat two of the watch's limits, the 1.5 GB where the level becomes ok and the 3
// automatic resumes, so a change to either limit has to reach the wording too.
TEST(MemoryWatch, TheHintNamesTheResumeThresholds) {
  EXPECT_EQ(memory_pause_hint(true),
            "Scanning has resumed on its own 3 times already; click Resume once at least 1.5 GB is free.");
  EXPECT_EQ(memory_pause_hint(false),
            "Close other applications to free memory. Scanning resumes on its own once 1.5 GB is free.");
}

// A held scan is left alone by the automatic resume, so the button must change the run state as
// well as close the dialog. Closing the dialog alone would let the scan start again once memory
// came back.
TEST(MemoryWatch, KeepPausedTurnsThePauseIntoAHold) {
  Watched w;
  w.paused_scan(ScanRunState::PausedForMemory);
  w.monitor->publish(sample_with(700ull << 20));
  ASSERT_TRUE(w.ui.click("Keep paused"));
  const ActiveScan& scan = *w.ui.state().running.scans[0].active_scan;
  EXPECT_EQ(scan.run_state, ScanRunState::Held);
  EXPECT_FALSE(scan.memory_dialog_open);
  w.ui.settle();
  EXPECT_FALSE(w.ui.widgets().find("Keep paused"));
}

TEST(MemoryWatch, TheRunningDetectionWorkersAreHandedToTheSampler) {
  Watched w;
  AppState& s = w.ui.state();
  struct Slot {
    pid_t pid;
    uint8_t dust_state;  // 1 running, 2 complete
  };
  // A running worker, a finished one, a scan whose worker never started,
  // and a second running one: only the running ones count, in scan order.
  for (const Slot& c : {Slot{4242, 1}, Slot{4343, 2}, Slot{-1, 1}, Slot{4444, 1}}) {
    ScanSlot slot;
    slot.key = s.running.scans.size() + 1;
    slot.worker_pid = c.pid;
    slot.dust_state->store(c.dust_state);
    s.running.scans.push_back(std::move(slot));
  }
  // Called directly, without a frame. Each call replaces the sampler's list instead of adding to
  // it, which is why 4242 is gone after the second call.
  update_watched_workers(s.running);
  EXPECT_EQ(w.monitor->worker_ids(), (std::vector<pid_t>{4242, 4444}));
  s.running.scans[0].dust_state->store(2);  // its worker wrote its maps and ended
  update_watched_workers(s.running);
  EXPECT_EQ(w.monitor->worker_ids(), (std::vector<pid_t>{4444}));
}

}  // namespace
}  // namespace ostrel::gui
