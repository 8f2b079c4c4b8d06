/*
 * Checks reading, opening and writing of files against real things on disk: plain files, named
 * pipes, folders, links and missing names. The tests that touch the disk start from fresh_folder
 * and lay out their own files with put, then compare exact messages, error numbers or bytes. The
 * last test covers environment variables, with ScopedEnv setting them.
 */
#include "base/file_io.h"
#include "base/environment.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const char* name) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "file_io" / name;
  // Leftovers of an earlier run must go first: mkfifo and create_symlink both fail on a name that
  // exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(ReadRegularFile, ReadsAWholeFileWithinTheLimit) {
  const fs::path dir = fresh_folder("whole");
  put(dir / "a.json", "{\"x\": 1}");
  // The text is exactly 8 bytes long, so this also holds that the limit itself is still allowed;
  // the 9-byte file in the next test is one over.
  const auto text = read_regular_file(dir / "a.json", 8);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text.value(), "{\"x\": 1}");
}

TEST(ReadRegularFile, RefusesWhatIsNotAPlainFileOrTooLarge) {
  const fs::path dir = fresh_folder("refused");
  put(dir / "big", std::string(9, 'x'));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // The link is followed and its target judged. A device reports no useful size, so a check of the
  // size alone would let /dev/zero through and the read would meet no end.
  fs::create_symlink("/dev/zero", dir / "zero");

  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "big", (dir / "big").string() + " is 9 bytes, more than the 8 bytes allowed."},
      // A named pipe with no writer must be refused at once, not waited on.
      {dir / "pipe", (dir / "pipe").string() + " is not a regular file."},
      {dir / "folder", (dir / "folder").string() + " is not a regular file."},
      {dir / "zero", (dir / "zero").string() + " is not a regular file."},
      {dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto text = read_regular_file(c.path, 8);
    ASSERT_FALSE(text.ok()) << c.path;
    EXPECT_EQ(text.error().message, c.message);
  }
}

// A roll's files are opened with every failure naming the file.
TEST(OpenOutsideFile, EveryFailureNamesTheFile) {
  const fs::path dir = fresh_folder("outside");
  put(dir / "image.tiff", "II+");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto opened = open_outside_file(dir / "image.tiff");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->size, 3u);
  EXPECT_TRUE(opened->fd.valid());
  struct Case {
    fs::path path;
    std::string message;
  };
  // A name below image.tiff fails with ENOTDIR, not ENOENT, because a plain file stands where a
  // folder is needed. The pipe and the folder do exist, so their sentence is about what they are
  // and has no system error in it.
  const Case cases[] = {
      {dir / "missing.tiff",
       "Could not open " + (dir / "missing.tiff").string() + ": No such file or directory (os error 2)"},
      {dir / "image.tiff" / "x",
       "Could not open " + (dir / "image.tiff" / "x").string() + ": Not a directory (os error 20)"},
      {dir / "pipe", (dir / "pipe").string() + " is not a regular file."},
      {dir, dir.string() + " is not a regular file."},
  };
  for (const auto& c : cases) {
    const auto r = open_outside_file(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// A file written where someone else may have put something: never through
// a link, never into a pipe, device or folder; the thing found keeps its
// bytes.
TEST(WriteWholeFile, WritesOnlyARegularFileOfItsOwn) {
  const fs::path dir = fresh_folder("write_own");
  put(dir / "outside.json", "outside bytes");
  fs::create_symlink(dir / "outside.json", dir / "linked.json");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // Longer than the "{}" written over it, so a write that did not cut the file first would leave a
  // tail and fail the comparison below.
  put(dir / "plain.json", "older and longer bytes");

  struct Case {
    fs::path path;
    int error;
  };
  // The expected value is an errno, with 0 for success. ENXIO is what a non-blocking open for
  // writing gives on a pipe that nobody reads; a blocking open would hang the test here.
  const Case cases[] = {
      {dir / "linked.json", ELOOP},
      {dir / "pipe", ENXIO},  // refused at once, not waited on
      {dir / "folder", EISDIR},
      {dir / "plain.json", 0},
      {dir / "new.json", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(write_whole_file(c.path, "{}"), c.error) << c.path;
  EXPECT_EQ(read_whole_file(dir / "outside.json"), "outside bytes");
  // The link itself must survive too: replacing it with a new plain file would also have left the
  // outside bytes alone.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "linked.json")));
  EXPECT_EQ(read_whole_file(dir / "plain.json"), "{}");
  EXPECT_EQ(read_whole_file(dir / "new.json"), "{}");

  // Its cut (O_TRUNC) comes only after the file was seen to be regular, and
  // a link's refusal is said in a sentence.
  const auto linked = open_regular_for_writing(dir / "linked.json", O_WRONLY | O_TRUNC);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(file_write_open_error(dir / "linked.json", linked.error()).message,
            (dir / "linked.json").string() + " is a link; nothing is written through it.");
  EXPECT_EQ(read_whole_file(dir / "outside.json"), "outside bytes");
}

TEST(EnvVar, GivesTheValueOrNone) {
  testing::ScopedEnv env;
  env.set("OSTREL_TEST_VALUE", std::string("a b"));
  env.set("OSTREL_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env_var("OSTREL_TEST_VALUE"), std::optional<std::string>("a b"));
  EXPECT_EQ(env_var("OSTREL_TEST_UNSET"), std::nullopt);
  // Set but empty is told apart from unset: the first gives an empty string, the second no value.
  env.set("OSTREL_TEST_VALUE", std::string());
  EXPECT_EQ(env_var("OSTREL_TEST_VALUE"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace ostrel
