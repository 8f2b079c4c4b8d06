// The folder that test programs share while the suite runs: made once,
// whole before anyone reads it, and never changed once handed out.
#include "shared_scan_folder.h"

#include "base/file_io.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::MakeSharedFolder;
using testing::shared_folder;
using testing::SharedFolder;

std::string text_of(const fs::path& path) {
  auto bytes = read_regular_file(path, 4096);
  return bytes.ok() ? std::move(bytes).value() : "(" + bytes.error().message + ")";
}

// A making that writes `text` as the folder's one file.
MakeSharedFolder writing(std::string text) {
  return [text](const fs::path& folder) {
    return write_whole_file(folder / "data", text) == 0 ? std::string() : std::string("not written");
  };
}

// Whether an open file of `lock` other than its holder's waits for it: the
// kernel lists each waiter in /proc/locks with "->", by the file's inode.
bool someone_waits_on(const fs::path& lock) {
  struct stat st {};
  if (::stat(lock.c_str(), &st) != 0) return false;
  const std::string inode = fmt::format(":{} ", st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// The second asker comes while the first is making the folder. The lock is
// taken by each asker's own open of the lock file, as by two processes.
TEST(SharedScanFolder, TwoAskingAtOnceGetTheOneFolderMadeOnce) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the kernel does not list its file locks here";
  const fs::path base = testing::fresh_dir("shared_at_once") / "shared";
  std::atomic<int> makings{0};
  std::promise<void> making_began;
  const MakeSharedFolder make = [&](const fs::path& folder) {
    if (++makings == 1) making_began.set_value();
    EXPECT_EQ(write_whole_file(folder / "first", "first half"), 0);
    // The other asker now waits for the lock, or, were there none, makes
    // the folder as well; either is seen, however slow the machine.
    while (!someone_waits_on(base.string() + ".lock") && makings.load() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(write_whole_file(folder / "second", "second half"), 0);
    return std::string();
  };
  SharedFolder first, second;
  std::thread maker([&] { first = shared_folder(base, "key", make); });
  making_began.get_future().wait();
  std::thread asker([&] { second = shared_folder(base, "key", make); });
  asker.join();
  maker.join();

  EXPECT_EQ(makings.load(), 1) << "the folder was made twice";
  ASSERT_EQ(first.failure, "");
  ASSERT_EQ(second.failure, "");
  EXPECT_EQ(second.folder, first.folder);
  for (const SharedFolder* got : {&first, &second}) {
    EXPECT_EQ(text_of(got->folder / "first"), "first half");
    EXPECT_EQ(text_of(got->folder / "second"), "second half");
  }
}

// A folder made from another key (the scanning code rebuilt while a suite
// runs) is made beside the one handed out before, which a test may still
// be reading (it holds it).
TEST(SharedScanFolder, AFolderMadeFromAnotherKeyLeavesTheOldOneAsItWas) {
  const fs::path base = testing::fresh_dir("shared_keys") / "shared";
  const SharedFolder one = shared_folder(base, "one", writing("made from one"));
  ASSERT_EQ(one.failure, "");
  struct stat before {};
  ASSERT_EQ(::stat((one.folder / "data").c_str(), &before), 0);

  const SharedFolder two = shared_folder(base, "two", writing("made from two"));
  ASSERT_EQ(two.failure, "");
  EXPECT_NE(two.folder, one.folder);
  EXPECT_EQ(text_of(two.folder / "data"), "made from two");
  struct stat after {};
  ASSERT_EQ(::stat((one.folder / "data").c_str(), &after), 0) << "the old folder is gone";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(text_of(one.folder / "data"), "made from one");

  bool made_again = false;
  const SharedFolder again = shared_folder(base, "one", [&](const fs::path&) {
    made_again = true;
    return std::string();
  });
  EXPECT_FALSE(made_again);
  EXPECT_EQ(again.folder, one.folder);
}

// Once no one holds an old key's folder, making another key's removes it:
// the disk keeps one scan, not one for every build.
TEST(SharedScanFolder, AFolderNoOneHoldsGoesOnceAnotherKeysIsMade) {
  const fs::path base = testing::fresh_dir("shared_unused") / "shared";
  fs::path old_folder;
  {
    const SharedFolder one = shared_folder(base, "one", writing("made from one"));
    ASSERT_EQ(one.failure, "");
    old_folder = one.folder;
  }
  const SharedFolder two = shared_folder(base, "two", writing("made from two"));
  ASSERT_EQ(two.failure, "");
  EXPECT_FALSE(fs::exists(old_folder)) << "the old folder was left";
  EXPECT_EQ(text_of(two.folder / "data"), "made from two");
}

// A making that fails (a full disk, a scan that stopped) hands out no
// folder, and the next asker makes it afresh.
TEST(SharedScanFolder, AFailedMakingIsNeverHandedOut) {
  const fs::path base = testing::fresh_dir("shared_failed") / "shared";
  const SharedFolder failed = shared_folder(base, "key", [](const fs::path& folder) {
    EXPECT_EQ(write_whole_file(folder / "data", "half"), 0);
    return std::string("No space left on device");
  });
  EXPECT_EQ(failed.failure, "No space left on device");
  EXPECT_TRUE(failed.folder.empty());

  const SharedFolder made = shared_folder(base, "key", [](const fs::path& folder) {
    EXPECT_FALSE(fs::exists(folder / "data")) << "the failed making's file is still there";
    EXPECT_EQ(write_whole_file(folder / "data", "whole"), 0);
    return std::string();
  });
  ASSERT_EQ(made.failure, "");
  EXPECT_EQ(text_of(made.folder / "data"), "whole");
}

}  // namespace
}  // namespace ostrel::pipeline
