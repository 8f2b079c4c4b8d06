// Small library trees for the move and copy tests, on two file systems: the
// build folder (a disk) and /dev/shm (memory), so a move between them must
// copy.
#pragma once

#include "base/file_io.h"
#include "library/location.h"

#include "support/temp_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ostrel::library::testing {

namespace fs = std::filesystem;

inline dev_t device_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Two fresh folders for one test: one under the test output, one in memory.
class TwoFileSystems {
 public:
  explicit TwoFileSystems(const std::string& name)
      : disk_(fs::path(OSTREL_TEST_OUT) / "library_trees" / name),
        memory_(fs::path("/dev/shm") / ("ostrel-test-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(disk_);
    fs::remove_all(memory_);
    fs::create_directories(disk_);
    fs::create_directories(memory_);
  }
  ~TwoFileSystems() {
    std::error_code ec;
    fs::remove_all(memory_, ec);
  }
  TwoFileSystems(const TwoFileSystems&) = delete;
  TwoFileSystems& operator=(const TwoFileSystems&) = delete;

  [[nodiscard]] const fs::path& disk() const { return disk_; }
  [[nodiscard]] const fs::path& memory() const { return memory_; }
  // Why the two cannot force a copy, or empty when they can.
  [[nodiscard]] std::string why_not_distinct() const {
    if (device_of(disk_) != 0 && device_of(disk_) != device_of(memory_)) return "";
    return "the build folder and /dev/shm lie on one file system here, so no copy can be forced";
  }

 private:
  fs::path disk_;
  fs::path memory_;
};

// A test with its own pair of folders, which forgets the library's cached
// location before and after it runs.
class TwoFileSystemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = ::ostrel::testing::current_test_name();
    disks_.emplace(name_);
    reset_library_location_cache();
  }
  void TearDown() override { reset_library_location_cache(); }

  std::string name_;
  std::optional<TwoFileSystems> disks_;
};

// A fresh folder of its own under the test output for each test, in `root_`.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(OSTREL_TEST_OUT) / "library_scratch" / (std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  fs::path root_;
};

// Whether the descriptor `fd` of this process is open on `path`.
inline bool reading(int fd, const fs::path& path) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec) == path;
}

inline void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(write_whole_file(path, bytes), 0) << path;
}

// Each entry below `root` (links not followed) by its relative path: "file:"
// with the content, "link:" with the target, or "folder".
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = p.lexically_relative(root).string();
    if (fs::is_symlink(fs::symlink_status(p))) out[rel] = "link:" + fs::read_symlink(p).string();
    else if (fs::is_directory(fs::symlink_status(p))) out[rel] = "folder";
    else out[rel] = "file:" + read_whole_file(p).value_or("<unreadable>");
  }
  return out;
}

// Sets the times of `path` itself (a link's own, not its target's).
inline void set_changed(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec t{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The id of a process that has ended (and is not yet given to another).
inline pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace ostrel::library::testing
