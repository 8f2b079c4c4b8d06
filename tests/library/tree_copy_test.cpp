/*
 * Runs copy_tree_with_progress on trees in a scratch folder and compares the result on disk with
 * the source or with a written-out map. One test swaps the read call for one that also records the
 * progress text, another captures the log to count the entries not followed or skipped, and the
 * last checks the error texts and a cancel raised beforehand.
 */
#include "library/tree_copy.h"

#include "library_trees.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::tree_of;

using TreeCopy = testing::ScratchFolderTest;

TEST_F(TreeCopy, CopiesContentTimesAndNamesEveryFile) {
  // Two full chunks of 1 MiB and one of 123 bytes, so a fourth read is needed to meet the end of
  // the file.
  const std::string big(2 * (1u << 20) + 123, 'q');
  put_file(root_ / "src/a.txt", "alpha");
  put_file(root_ / "src/sub/big.raw", big);
  fs::create_directory(root_ / "src/empty");
  const timespec old_time{1'500'000'000, 250'000'000};
  // The first entry is the access time, left alone; only the modification time is set. Its quarter
  // second shows whether the copy keeps nanoseconds.
  const timespec times[2] = {{0, UTIME_OMIT}, old_time};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "src/sub/big.raw").c_str(), times, 0), 0);

  TransferProgress progress;
  std::vector<std::string> texts;
  FileOps ops = system_file_ops();
  // Samples the text before the real read, so it must name the file by then; the other operations
  // stay the system's.
  ops.read = [&](int fd, void* buf, size_t n) {
    texts.push_back(snapshot_progress_text(progress));
    return ::read(fd, buf, n);
  };
  auto copied = copy_tree_with_progress(root_ / "src", root_ / "dst/deep", "src", progress, ops);
  ASSERT_TRUE(copied.ok()) << fmt::format("{:#}", copied.error());

  EXPECT_EQ(tree_of(root_ / "dst/deep"), tree_of(root_ / "src"));
  // 2,097,275 bytes of the big file and 5 of "alpha"; the empty folder adds nothing.
  EXPECT_EQ(progress.done, big.size() + 5);
  EXPECT_EQ(progress.total, 0u);  // the caller's to set
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "dst/deep/sub/big.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old_time.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, old_time.tv_nsec);
  // Each read shows the file it belongs to: one for "alpha" and its end, three
  // chunks and the end of the big file, in whatever order the folder lists them.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "src/a.txt"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "src/sub/big.raw"), 4);
}

TEST_F(TreeCopy, LinksToFilesAreFollowedAndLoopsOrWaysOutKeptAsLinks) {
  put_file(root_ / "src/roll/a.tif", "frame");
  put_file(root_ / "elsewhere/secret.txt", "not ours");
  fs::create_symlink("a.tif", root_ / "src/roll/alias.tif");
  // Resolves to src itself, so following it would enter roll again without end.
  fs::create_directory_symlink("..", root_ / "src/roll/loop");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "src/roll/out");
  fs::create_directory_symlink("roll", root_ / "src/sideways");
  ::mkfifo((root_ / "src/roll/pipe").c_str(), 0600);

  ostrel::testing::LogCapture log;
  TransferProgress progress;
  auto copied = copy_tree_with_progress(root_ / "src", root_ / "dst", "src", progress);
  ASSERT_TRUE(copied.ok()) << fmt::format("{:#}", copied.error());

  // The sideways link stays inside and is no loop, so its folder is copied.
  const std::string out = "link:" + (root_ / "elsewhere").string();
  const std::map<std::string, std::string> expected{
      {"roll", "folder"},        {"roll/a.tif", "file:frame"},     {"roll/alias.tif", "file:frame"},
      {"roll/loop", "link:.."},  {"roll/out", out},                {"sideways", "folder"},
      {"sideways/a.tif", "file:frame"}, {"sideways/alias.tif", "file:frame"},
      {"sideways/loop", "link:.."}, {"sideways/out", out},
  };
  EXPECT_EQ(tree_of(root_ / "dst"), expected);
  // Each pass through "roll" (itself and through the sideways link) meets
  // the loop, the way out and the pipe once.
  EXPECT_EQ(log.messages().size(), 6u);
  EXPECT_EQ(log.matching("[library] not following ").size(), 4u);
  EXPECT_EQ(log.matching("/loop: it leads back into a folder above it").size(), 2u);
  EXPECT_EQ(log.matching("/out: the link leads out of the library").size(), 2u);
  EXPECT_EQ(log.matching("[library] skipped ").size(), 2u);
  EXPECT_EQ(log.matching("/pipe: not a file or a folder").size(), 2u);
  // The folder outside must stay as it was: the link to it is recreated, not written through.
  EXPECT_EQ(tree_of(root_ / "elsewhere"), (std::map<std::string, std::string>{{"secret.txt", "file:not ours"}}));
}

TEST_F(TreeCopy, FailuresNameTheirPath) {
  put_file(root_ / "src/a.txt", "alpha");
  // The target does not exist, so reading through the link fails, and the error names the link
  // rather than gone.txt.
  fs::create_symlink("gone.txt", root_ / "src/broken.txt");
  TransferProgress progress;
  auto broken = copy_tree_with_progress(root_ / "src/broken.txt", root_ / "dst/broken.txt", "broken.txt", progress);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(fmt::format("{:#}", broken.error()),
            fmt::format("cannot read {}: No such file or directory (os error 2)", (root_ / "src/broken.txt").string()));

  put_file(root_ / "file", "x");
  // The destination's parent is a regular file, so nothing can be created beneath it.
  auto blocked = copy_tree_with_progress(root_ / "src/a.txt", root_ / "file/a.txt", "a.txt", progress);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(fmt::format("{:#}", blocked.error()),
            fmt::format("cannot write {}: Not a directory (os error 20)", (root_ / "file/a.txt").string()));

  // Comes last because the flag stays set in the progress the earlier copies share.
  progress.cancel = true;
  auto cancelled = copy_tree_with_progress(root_ / "src", root_ / "dst", "src", progress);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  EXPECT_EQ(fmt::format("{:#}", cancelled.error()), "cancelled");
  // A cancel raised beforehand stops the copy before it makes the destination. The failed copy of
  // the broken link aimed into the same folder, so it must not have left one behind either.
  EXPECT_FALSE(fs::exists(root_ / "dst"));
}

}  // namespace
}  // namespace ostrel::library
