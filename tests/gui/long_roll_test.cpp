// Rolls of hundreds and thousands of frames opened in the window: the
// grid fills in with a few writes of "session.json", never one a frame,
// and a roll at the record's frame limit opens within a bounded memory,
// with a bounded number of pictures asked for at a time.
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/roll_scanning.h"
#include "headless_ui.h"
#include "records/session.h"
#include "scan_pane_harness.h"
#include "support/passed_test_cleanup.h"
#include "support/sanitizer_heap.h"
#include "../legacy/test_roll.h"  // the synthetic rolls
#include "written_session.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// A short scan (40 frames of 720 × 480, only the reduced levels the grid
// reads), written once and shared.
const ostrel::testing::TestRoll& short_scan() {
  static const ostrel::testing::TestRoll roll = [] {
    ostrel::testing::TestRollOptions o;
    o.name = "gui-long-roll-scan";
    o.height = 480;
    o.frame_count = 40;
    o.frame_width = 720;
    o.reduced_only = true;
    o.dense_cycle = 6;
    return ostrel::testing::make_test_roll(o).value();
  }();
  return roll;
}

// A roll folder of its own over the shared scan whose record lists `count`
// frames, 3 columns apart (they overlap: a record may place its frames
// anywhere on the scan), none of them calibrated yet.
fs::path long_roll(const std::string& name, uint32_t count) {
  const ostrel::testing::TestRoll& scan = short_scan();
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "long_rolls" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  ostrel::testing::remove_after_passing(folder);
  std::error_code ec;
  fs::create_hard_link(scan.folder / "image.tiff", folder / "image.tiff", ec);
  if (ec) fs::copy_file(scan.folder / "image.tiff", folder / "image.tiff");
  SessionJson record = scan.session;
  record.frames.clear();
  const uint32_t first = scan.frames.front().x_start;
  for (uint32_t i = 0; i < count; ++i) {
    FrameSnap f;
    f.x_start = first + 3 * i;
    f.x_end = f.x_start + 720;
    f.center_x = static_cast<float>(f.x_start) + 360.0f;
    record.frames.push_back(f);
  }
  record.scan.frame_count = count;
  EXPECT_TRUE(write_session_json(folder, record).ok());
  return folder;
}

// Counts the times "session.json" is put in place in a folder.
class RecordWrites {
 public:
  explicit RecordWrites(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  ~RecordWrites() { ::close(fd_); }
  RecordWrites(const RecordWrites&) = delete;
  RecordWrites& operator=(const RecordWrites&) = delete;

  size_t count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strcmp(event->name, "session.json") == 0) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  size_t count_ = 0;
};

size_t grid_pictures(const RollSession& roll) {
  size_t n = 0;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) n += key.second ? 0 : 1;
  return n;
}

TEST(LongRoll, OpeningA300FrameRollWritesItsRecordAFewTimesNotOnceAFrame) {
  const fs::path folder = long_roll("300-frames", 300);
  RecordWrites writes(folder);
  testing::HeadlessUi ui(testing::no_scanners_found());
  open_library_roll(ui.state(), folder);
  ASSERT_EQ(ui.state().rolls.size(), 1u) << ui.state().messages.text.value_or("");
  // The grid fills in through the window's own updates, bounded by their
  // number: every frame is rendered once, and the pictures kept are those
  // in sight and a bounded number besides.
  for (int i = 0; i < 60'000; ++i) {
    const RollSession& roll = ui.state().rolls.front();
    if (!grid_pictures_to_come(roll) && roll.frame_levels.size() == roll.frames.size()) break;
    ui.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const RollSession& filled = ui.state().rolls.front();
  ASSERT_EQ(filled.frame_levels.size(), 300u) << "every frame was rendered for its first levels";
  const size_t in_sight = filled.grid_in_sight.second - filled.grid_in_sight.first;
  EXPECT_GT(grid_pictures(filled), 0u);
  EXPECT_LE(grid_pictures(filled), in_sight + grid_pictures_kept) << "more pictures kept than in sight and the bound";
  for (size_t i = filled.grid_in_sight.first; i < filled.grid_in_sight.second; ++i)
    EXPECT_TRUE(frame_work(filled).frame_pictures.contains({filled.frames[i].number, false})) << "a cell in sight has no picture";
  close_unscanned_roll(ui.state().rolls, ui.state().current_roll, ui.state().kept_roll_work, ui.state().running.scans, 1);
  ASSERT_TRUE(ui.state().rolls.empty());

  const size_t written = writes.count();
  EXPECT_GE(written, 1u) << "the frames' first levels reach the record";
  EXPECT_LE(written, 5u) << "written once per batch of changes";
  const SessionJson record = testing::written_session(folder);
  ASSERT_EQ(record.frames.size(), 300u);
  size_t calibrated = 0;
  for (const FrameSnap& f : record.frames) calibrated += f.calibrated ? 1 : 0;
  EXPECT_EQ(calibrated, 300u) << "the last state is on disk once the roll is closed";
}

// Scrolled down a long roll, the grid asks first for the pictures of the
// cells in sight, then for the others from the top, a few at a time.
TEST(LongRoll, TheCellsInSightAreAskedForFirst) {
  const fs::path folder = long_roll("in-sight", 300);
  testing::HeadlessUi ui(testing::no_scanners_found());
  open_library_roll(ui.state(), folder);
  ASSERT_EQ(ui.state().rolls.size(), 1u) << ui.state().messages.text.value_or("");
  RollSession& roll = ui.state().rolls.front();
  roll.grid_in_sight = {200, 210};
  ASSERT_EQ(send_grid_previews(roll), grid_renders_in_flight);
  std::set<uint32_t> expected;
  for (uint32_t n = 201; n <= 210; ++n) expected.insert(roll.frames[n - 1].number);
  for (size_t i = 0; expected.size() < grid_renders_in_flight; ++i) expected.insert(roll.frames[i].number);
  EXPECT_EQ(roll.grid_renders_waiting, expected);
}

// A size line of this process's status ("VmHWM": the peak resident memory
// since the last reset, "VmRSS": the present), in bytes.
[[maybe_unused]] uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// How far the process grows from the moment it is made. Under the address
// sanitizer the resident size also holds the sanitizer's shadow of every
// byte and the freed blocks it keeps back to catch late uses, which say
// nothing of the program: there the heap in use, looked at after every step,
// stands for it.
class Growth {
 public:
  Growth() {
#ifdef OSTREL_HEAP_OF_ASAN
    before_ = __sanitizer_get_current_allocated_bytes();
    peak_ = before_;
#else
    // Writing 5 to clear_refs starts the peak anew from the present size.
    reset_ = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    before_ = status_bytes("VmRSS");
#endif
  }
  bool measuring() const { return reset_; }
  void look() {
#ifdef OSTREL_HEAP_OF_ASAN
    peak_ = std::max<uint64_t>(peak_, __sanitizer_get_current_allocated_bytes());
#endif
  }
  uint64_t peak_growth() {
    look();
#ifdef OSTREL_HEAP_OF_ASAN
    return peak_ - before_;
#else
    return status_bytes("VmHWM") - before_;
#endif
  }

 private:
  bool reset_ = true;
  uint64_t before_ = 0;
  uint64_t peak_ = 0;
};

// A roll at the record's limit, 10,000 frames: its record is some 13 MB of
// text. Opening it and updating the window for a while asks for at most
// grid_renders_in_flight pictures at a time, and the process grows by less
// than 400 MB: the text read once, the parsed record, the roll's copy of it
// and the writer's snapshot (each about 10 MB of frames), the roll's
// per-frame maps, the frame processor's threads and buffers, the pictures
// that came with their histograms, and the toolkit's own buffers
// (measured: 260 MB here, the bound half as much again). Rendering every
// frame at once would hold thousands of finished pictures besides.
TEST(LongRoll, ARollAtTheFrameLimitOpensWithinABoundedMemory) {
  const fs::path folder = long_roll("10000-frames", roll_frames_max);
  testing::HeadlessUi ui(testing::no_scanners_found());
  ui.frame();
  Growth growth;
  ASSERT_TRUE(growth.measuring());
  open_library_roll(ui.state(), folder);
  growth.look();
  ASSERT_EQ(ui.state().rolls.size(), 1u) << ui.state().messages.text.value_or("");
  ASSERT_EQ(ui.state().rolls.front().frames.size(), roll_frames_max);
  size_t most_waiting = 0;
  for (int i = 0; i < 300; ++i) {
    ui.frame();
    growth.look();
    const RollSession& roll = ui.state().rolls.front();
    most_waiting = std::max(most_waiting, roll.grid_renders_waiting.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(grid_pictures(ui.state().rolls.front()), 0u) << "pictures come";
  EXPECT_LE(most_waiting, grid_renders_in_flight);
  const uint64_t grown = growth.peak_growth();
  RecordProperty("peak_growth_mb", std::to_string(grown >> 20));
  std::printf("peak growth while opening 10,000 frames: %llu MB\n", static_cast<unsigned long long>(grown >> 20));
  EXPECT_LT(grown, uint64_t{400} << 20);

  // Closing writes the record and lets the roll go at once.
  close_unscanned_roll(ui.state().rolls, ui.state().current_roll, ui.state().kept_roll_work, ui.state().running.scans, 1);
  EXPECT_TRUE(ui.state().rolls.empty());
  EXPECT_EQ(testing::written_session(folder).frames.size(), roll_frames_max);
}

}  // namespace
}  // namespace ostrel::gui
