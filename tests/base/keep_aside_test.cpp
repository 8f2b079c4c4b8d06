/*
 * Checks that a record which cannot be read is moved to a new name beside the old one, with the
 * reason given, while a missing or readable one is left alone. The table test puts something at
 * record.json, calls keep_aside_if_unreadable with a text check, then looks at both the answer and
 * the folder. A named pipe has its own test, because opening one carelessly would wait for a
 * writer. The last test covers the read that takes a missing file as no value.
 */
#include "base/keep_aside.h"
#include "base/file_io.h"

#include "support/named_pipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The text check of these tests: a file reads when it says "good".
std::optional<std::string> not_good(std::string_view text) {
  // No value means the text is accepted; a string is the reason for refusing it and comes back as
  // the reason of the move.
  if (text == "good") return std::nullopt;
  return "it says " + std::string(text);
}

// The names in `dir` other than `name`, which must all be kept-aside copies of it.
std::vector<std::string> kept_copies(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != name) out.push_back(n);
  }
  return out;
}

TEST(KeepAsideIfUnreadable, MovesOnlyAFileThatIsThereAndDoesNotRead) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "keep_aside";
  const auto put = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // puts something at the path, or nothing
    std::optional<std::string> reason;          // none: left alone; {p} stands for the path
  };
  const std::vector<Case> cases = {
      {"no file", [](const fs::path&) {}, std::nullopt},
      {"a file that reads", [&](const fs::path& p) { put(p, "good"); }, std::nullopt},
      {"a file the check refuses", [&](const fs::path& p) { put(p, "bad"); }, "it says bad"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "{p} is not a regular file."},
      {"over the limit, sparse",
       [](const fs::path& p) {
         // Growing an empty file to 5 bytes writes no data, yet its size is one over the limit of
         // 4. "good" is exactly 4 bytes and so still passes.
         std::ofstream(p).close();
         fs::resize_file(p, 5);
       },
       "{p} is 5 bytes, more than the 4 bytes allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied for each case, so the copies counted below come from this case alone.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "record.json";
    c.make(path);
    std::string seen;
    const auto out = keep_aside_if_unreadable(path, 4, [&](std::string_view text) {
      seen = text;
      return not_good(text);
    });
    if (!c.reason) {
      EXPECT_FALSE(out.has_value());
      EXPECT_TRUE(kept_copies(dir, "record.json").empty());
      continue;
    }
    ASSERT_TRUE(out.has_value());
    std::string reason = *c.reason;
    // The path is known only at run time, so the table holds {p} and its 3 characters are replaced
    // here.
    if (const auto at = reason.find("{p}"); at != std::string::npos) reason.replace(at, 3, path.string());
    EXPECT_EQ(out->reason, reason);
    ASSERT_TRUE(out->moved.ok()) << out->moved.error().message;
    EXPECT_EQ(out->moved->parent_path(), dir);
    // What follows the dash is not fixed, so the test compares the beginning of the name and no
    // more.
    EXPECT_TRUE(out->moved->filename().string().starts_with("record.json.unreadable-")) << out->moved->string();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(kept_copies(dir, "record.json").size(), 1u);
  }
}

TEST(KeepAsideIfUnreadable, ANamedPipeIsMovedAsideWithoutWaitingForAWriter) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "keep_aside_pipe";
  fs::remove_all(dir);
  testing::NamedPipe pipe(dir / "record.json");
  const auto out = keep_aside_if_unreadable(pipe.path(), 1 << 20, &not_good);
  EXPECT_FALSE(pipe.waited_on());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->reason, pipe.path().string() + " is not a regular file.");
  EXPECT_TRUE(out->moved.ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe.path())));
}

TEST(ReadRegularFileIfPresent, NothingThereIsNoneAndEverythingElseAsReadRegularFile) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "read_if_present";
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "plain") << "text";
  // The outer result is a success and the inner optional is empty: absence is not an error, unlike
  // with read_regular_file.
  EXPECT_EQ(read_regular_file_if_present(dir / "absent", 8).value(), std::nullopt);
  EXPECT_EQ(read_regular_file_if_present(dir / "plain" / "below", 8).value(), std::nullopt);  // a file on the way
  EXPECT_EQ(read_regular_file_if_present(dir / "plain", 8).value(), std::optional<std::string>("text"));
  const auto folder = read_regular_file_if_present(dir / "folder", 8);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, (dir / "folder").string() + " is not a regular file.");
  const auto big = read_regular_file_if_present(dir / "plain", 3);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, (dir / "plain").string() + " is 4 bytes, more than the 3 bytes allowed.");
}

}  // namespace
}  // namespace ostrel
