// Deleting a roll folder while something of the program still writes into
// it (a preview being stored, a record saved by a closing roll): what
// vanishes or appears under the removal is part of what goes, not a
// reason to stop half-way and leave the folder.
#include "library/roll_delete.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

fs::path fresh_scans(const std::string& name) {
  const fs::path scans = fs::temp_directory_path() / name / "scans";
  fs::remove_all(scans.parent_path());
  fs::create_directories(scans);
  return scans;
}

// Writes `name` as the durable writer does, under a temporary name renamed
// over it, without its flushes so that names come and go quickly.
bool write_by_rename(const fs::path& folder, const std::string& name) {
  const fs::path temporary = folder / ("." + name + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, "preview", 7) == 7;
  ::close(fd);
  return wrote && ::rename(temporary.c_str(), (folder / name).c_str()) == 0;
}

TEST(RollDelete, AFolderWrittenIntoWhileItIsRemovedGoesWhole) {
  // Each round a writer replaces files in the roll and in a folder inside
  // it, so that names appear and vanish under the removal, until it has
  // written its share or a write fails because its folder is gone.
  for (int round = 0; round < 40; ++round) {
    const fs::path scans = fresh_scans("roll_delete_written_into");
    const fs::path roll = scans / "2026-12-01 Harbour";
    fs::create_directories(roll / "previews");
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_by_rename(roll, "old-" + std::to_string(i)));
    std::atomic<int> written{0};
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
      for (int i = 0; i < 24; ++i) {
        if (!write_by_rename(i % 2 ? roll / "previews" : roll, "frame-" + std::to_string(i % 7) + ".png")) break;
        written.fetch_add(1);
      }
      writer_done.store(true);
    });
    while (written.load() < 3 && !writer_done.load()) std::this_thread::yield();
    if (written.load() < 3) {
      writer.join();
      FAIL() << "round " << round << ": the writer could not write into the roll";
    }
    const Result<void> removed = remove_roll_folder(scans, roll);
    writer.join();
    ASSERT_TRUE(removed.ok()) << "round " << round << ": " << removed.error().chain();
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(roll, ec))) << "round " << round;
  }
}

TEST(RollDelete, LinksInsideAreRemovedNotFollowed) {
  const fs::path scans = fresh_scans("roll_delete_links");
  const fs::path outside = scans.parent_path() / "pictures";
  fs::create_directories(outside / "kept");
  ASSERT_TRUE(write_by_rename(outside / "kept", "photo.jpg"));
  const fs::path roll = scans / "2026-12-01 Harbour";
  fs::create_directories(roll / "previews" / "deeper");
  ASSERT_TRUE(write_by_rename(roll / "previews" / "deeper", "frame-1.png"));
  fs::create_directory_symlink(outside, roll / "previews" / "to-pictures");
  fs::create_symlink(outside / "kept" / "photo.jpg", roll / "photo-link.jpg");
  const Result<void> removed = remove_roll_folder(scans, roll);
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(roll, ec)));
  EXPECT_TRUE(fs::is_regular_file(outside / "kept" / "photo.jpg")) << "what a link inside named stays";
}

}  // namespace
}  // namespace ostrel::library
