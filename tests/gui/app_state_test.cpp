// The application state as the program builds it at start.
#include "gui/app/app_state.h"

#include "library/location.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// Builds an AppState from a CreationContext and StartupInputs over a temporary home and checks
// what its constructor leaves behind: defaults, queued work, log lines and the order of its
// start-up steps. Each test gets a home named after itself. Tests that need library files write
// them under library() before the state is built, or from the before_library_reads hook while it
// is being built. The cached library location is reset before and after each test, since a
// location found under one home would be wrong for the next.
class AppStateStart : public ::testing::Test {
 protected:
  AppStateStart() : home_("app_state_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  ~AppStateStart() override { library::reset_library_location_cache(); }
  fs::path library() const { return home_.path() / ".ostrel"; }
  ostrel::testing::TempHome home_;
};

TEST_F(AppStateStart, AnEmptyHomeGivesTheDefaults) {
  const AppState s(CreationContext{}, StartupInputs{std::nullopt, std::nullopt});
  EXPECT_TRUE(s.film_db.entries.empty());
  EXPECT_TRUE(s.processing_profiles.profiles.empty());
  EXPECT_EQ(s.exif_defaults, ExifDefaults{});
  EXPECT_EQ(s.export_settings.folder_template, "{iso_datetime}_{film}_{name}");
  EXPECT_EQ(s.export_settings.file_template, "{frame_name}");
  EXPECT_TRUE(s.library_rolls.empty());
  EXPECT_TRUE(s.queued_actions.empty());
  EXPECT_TRUE(s.rolls.empty());
  EXPECT_FALSE(s.current_roll);
  EXPECT_EQ(s.main_tab, MainTab::Scan);
  EXPECT_EQ(s.scan_pane.new_roll_aspect.width, 3u);
  EXPECT_EQ(s.scan_pane.new_roll_aspect.height, 2u);
  EXPECT_TRUE(s.scan_pane.new_roll_aspect_auto);
  EXPECT_TRUE(s.scan_pane.new_roll_auto_rotate);
  EXPECT_FALSE(s.history.open);
  EXPECT_EQ(s.next_roll_id, 1u);
  EXPECT_EQ(s.running.next_scan_key, 1u);
  EXPECT_TRUE(s.dust_detection.allowed);
  EXPECT_FALSE(s.dust_detection.unavailable_notice);
  EXPECT_EQ(s.dust_detection.preflight.kind, DustPreflight::Kind::unchecked);
  EXPECT_FALSE(s.library_windows.marker_missing);
  EXPECT_FALSE(s.log_sharing.answer.has_value());
  EXPECT_FALSE(s.messages.status);
  ASSERT_TRUE(s.running.memory_sampler);
  EXPECT_TRUE(s.running.memory_sampler->running());
  EXPECT_LE(s.started_at, std::chrono::steady_clock::now());
  EXPECT_FALSE(fs::exists(library())) << "starting writes nothing";
}

// A monitor handed in is the one the memory watch reads, and no thread
// measures the host into it: its readings are the caller's alone.
TEST_F(AppStateStart, AMemoryMonitorHandedInTakesTheSamplersPlace) {
  StartupInputs inputs;
  inputs.memory_monitor = std::make_shared<MemoryMonitor>();
  MemorySample sample;
  sample.host.total = 4ull << 30;
  // 123 × 1,048,576 = 128,974,848, a figure a real host is most unlikely to report, so reading it
  // back below shows the sample is still the published one.
  sample.host.available = 123ull << 20;
  inputs.memory_monitor->publish(sample);
  // Copied before the inputs are moved into the state, because inputs.memory_monitor can't be
  // relied on after the move.
  const std::shared_ptr<MemoryMonitor> given = inputs.memory_monitor;
  const AppState s(CreationContext{}, std::move(inputs));
  ASSERT_TRUE(s.running.memory_sampler);
  EXPECT_EQ(s.running.memory_sampler->monitor(), given);
  EXPECT_FALSE(s.running.memory_sampler->running()) << "no sampler thread measures the host";
  const std::optional<MemorySample> read = s.running.memory_sampler->monitor()->latest();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->host.available, 123ull << 20);
}

TEST_F(AppStateStart, TheGraphicsLineOnlyWithAContext) {
  ostrel::testing::LogCapture log;
  { const AppState without(CreationContext{}, StartupInputs{}); }
  EXPECT_TRUE(log.matching("graphics").empty());
  const AppState with(CreationContext{GraphicsInfo{"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", "4.5 Mesa 22.3.6"}},
                      StartupInputs{});
  const auto lines = log.summaries();
  // The whole line is compared, so the order counts: the first string of GraphicsInfo, the second
  // in brackets, the third after "OpenGL".
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO ostrel graphics: llvmpipe (LLVM 15.0.6, 256 bits) (Mesa), OpenGL 4.5 Mesa 22.3.6"),
            lines.end());
}

TEST_F(AppStateStart, TheStartupRollIsQueuedOnce) {
  const AppState s(CreationContext{}, StartupInputs{"rolls/20261217-101500-ab12", true});
  ASSERT_EQ(s.queued_actions.size(), 1u);
  EXPECT_EQ(s.queued_actions[0].kind, RollActionKind::open_library_roll);
  EXPECT_EQ(std::get<fs::path>(s.queued_actions[0].payload), fs::path("rolls/20261217-101500-ab12"));
  EXPECT_EQ(s.log_sharing.answer, true);
}

TEST_F(AppStateStart, UnreadableLibraryFilesGiveDefaults) {
  // Four ways to be unreadable, one per file: a folder where a file is expected, JSON cut off in
  // the middle, bytes that are no JSON, and valid JSON with an array at the top. Each part falls
  // back to its own defaults and the state is still built.
  fs::create_directories(library() / "export_settings.json");  // a folder, not a file
  std::ofstream(library() / "film_db.json") << "{\"entries\": [";
  std::ofstream(library() / "processing_profiles.json") << "\x01\x02 not json";
  std::ofstream(library() / "exif_defaults.json") << "[1, 2, 3]";
  const AppState s(CreationContext{}, StartupInputs{});
  EXPECT_TRUE(s.film_db.entries.empty());
  EXPECT_TRUE(s.processing_profiles.profiles.empty());
  EXPECT_EQ(s.exif_defaults, ExifDefaults{});
  EXPECT_EQ(s.export_settings, ExportSettings{});
}

TEST_F(AppStateStart, TheScannersAreLookedForBeforeTheLibraryIsRead) {
  const ostrel::testing::ScopedEnv real_bus("OSTREL_EMULATE_SCANNER", std::nullopt);
  // Shared with the connection thread, which outlives the state by a poll.
  struct Polls {
    std::mutex mutex;
    std::condition_variable changed;
    bool polled = false;
  };
  auto polls = std::make_shared<Polls>();
  StartupInputs inputs;
  inputs.scanner_lister = [polls]() -> Result<std::vector<scanners::ScannerInfo>, scanners::VelketError> {
    {
      // Set under the mutex the waiter holds while it tests the flag, so a poll that lands between
      // the test and the wait is not missed.
      std::lock_guard lock(polls->mutex);
      polls->polled = true;
    }
    polls->changed.notify_all();
    return std::vector<scanners::ScannerInfo>{};
  };
  // Keeps three outcomes apart: empty if the hook never ran, false if the wait timed out, true if
  // a poll came.
  std::optional<bool> polled_before_reads;
  inputs.before_library_reads = [&] {
    // Waits for the connection thread's first poll: it comes at once when the
    // thread is running, and never when it is still to be started.
    {
      std::unique_lock lock(polls->mutex);
      // Returns the predicate's value, so a poll made before the wait starts gives true at once;
      // the 60 seconds are used up only when no poll comes.
      polled_before_reads = polls->changed.wait_for(lock, std::chrono::seconds(60), [&] { return polls->polled; });
    }
    // Written now, it is read only if the library's files are read after this.
    fs::create_directories(library());
    std::ofstream(library() / "export_settings.json") << R"({"file_template": "{roll}-{frame_name}"})";
  };
  const AppState s(CreationContext{}, std::move(inputs));
  ASSERT_TRUE(polled_before_reads.has_value()) << "the start-up never reached the library";
  EXPECT_TRUE(*polled_before_reads) << "no poll of the scanners before the library was read";
  // This template stands only in the file the hook wrote after its wait, so seeing it here proves
  // the library was read after the hook.
  EXPECT_EQ(s.export_settings.file_template, "{roll}-{frame_name}");
}

TEST_F(AppStateStart, ALibraryOnAMissingDriveIsNoted) {
  fs::create_directories(library());
  // Points the library at a folder under the home that is never created, as if its drive were not
  // plugged in.
  std::ofstream(library() / "location.json") << "{\"library\": \"" << (home_.path() / "unplugged").string() << "\"}";
  const AppState s(CreationContext{}, StartupInputs{});
  EXPECT_TRUE(s.library_windows.marker_missing);
  EXPECT_TRUE(s.library_rolls.empty());
}

}  // namespace
}  // namespace ostrel::gui
