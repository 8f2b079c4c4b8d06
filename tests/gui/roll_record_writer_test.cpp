// The roll's record writer: records handed over while one is being written
// wait without holding up the caller and are written once, the latest; a
// save the caller waits for is on disk when it returns, even when the
// program is killed right after.
#include "edit_roll.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_record_writer.h"
#include "written_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

// A write that waits at its start until the test opens the gate, noting
// which thread wrote which record name.
struct GatedWrite {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  std::vector<std::string> written;
  std::vector<std::thread::id> threads;

  RollRecordWriter::WriteRecord write() {
    return [this](const std::filesystem::path& folder, const SessionJson& record) -> Result<void> {
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      written.push_back(record.scan.name);
      threads.push_back(std::this_thread::get_id());
      return write_session_json(folder, record);
    };
  }
};

SessionJson named(const std::string& name) {
  SessionJson record;
  record.scan.name = name;
  return record;
}

TEST(RollRecordWriter, RecordsHandedOverDuringAWriteAreWrittenOnceTheLatest) {
  testing::EditRoll edit(1);
  GatedWrite gate;
  RollRecordWriter writer(gate.write());
  writer.submit(edit.folder, named("first"));
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.entered == 1; });
  }
  // The first write is held at its gate: handing more over must not wait for it.
  for (int i = 0; i < 50; ++i) writer.submit(edit.folder, named("edit " + std::to_string(i)));
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(gate.written, (std::vector<std::string>{"first", "edit 49"}));
  EXPECT_EQ(writer.writes(), 2u);
  for (const std::thread::id id : gate.threads) EXPECT_NE(id, std::this_thread::get_id()) << "written off this thread";
  EXPECT_EQ(testing::written_session(edit.folder).scan.name, "edit 49");
}

TEST(RollRecordWriter, AFailedBackgroundWriteIsShownUntilOneSucceeds) {
  testing::EditRoll edit(2);
  std::filesystem::remove_all(edit.folder);  // nowhere to write
  queue_roll_save(edit.roll);
  EXPECT_FALSE(commit_roll_record(edit.roll).ok());
  ASSERT_TRUE(save_failure_line(edit.roll)) << "the failure is on the roll for its frame view";
  std::filesystem::create_directories(edit.folder);
  queue_roll_save(edit.roll);
  // The upkeep takes the outcome of a write once it has finished.
  for (int i = 0; i < 60'000 && edit.roll.record_writer.writes() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  take_roll_record_outcome(edit.roll);
  EXPECT_FALSE(save_failure_line(edit.roll)) << "a write that succeeded clears it";
  EXPECT_EQ(testing::written_session(edit.folder).frames.size(), 2u);
}

// A save the caller waited for survives a kill right after it, with more
// saves handed to the background writer still under way: the file holds
// the saved edit and reads whole.
TEST(RollRecordWriter, ASavedEditOutlivesAKillWithBackgroundWritesUnderWay) {
  testing::EditRoll edit(300);
  const pid_t child = ::fork();
  if (child == 0) {
    edit.roll.frame_names[7] = "Lighthouse";
    if (!save_roll_session(edit.roll).ok()) ::_exit(2);
    for (int i = 0; i < 20; ++i) {
      edit.roll.frame_names[8] = "draft " + std::to_string(i);
      queue_roll_save(edit.roll);
    }
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child saved and was killed";
  const SessionJson record = testing::written_session(edit.folder);
  ASSERT_EQ(record.frames.size(), 300u);
  EXPECT_EQ(record.frames[6].name, "Lighthouse");
}

}  // namespace
}  // namespace ostrel::gui
