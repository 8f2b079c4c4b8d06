#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("ostrel-replace-{}-{}", getpid(), counter_++);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  static inline int counter_ = 0;
};

TEST_F(ReplaceFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "session.json";
  std::ofstream(p) << "old content that is longer";
  ASSERT_TRUE(replace_file_contents(p, "{}").ok());
  EXPECT_EQ(slurp(p), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFile, MissingFolderIsAnErrorWithItsReason) {
  auto missing = replace_file_contents(dir_ / "no-such-folder" / "session.json", "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, fmt::format("could not write {}: No such file or directory (os error 2)",
                                                 (dir_ / "no-such-folder" / "session.json").string()));
}

TEST_F(ReplaceFile, ReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path p = dir_ / "session.json";
  std::ofstream(p) << "kept";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto denied = replace_file_contents(p, "{}");
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().message.find("Permission denied (os error 13)"), std::string::npos);
  EXPECT_EQ(slurp(p), "kept");
}

TEST_F(ReplaceFile, KeepAsideNeverOverwritesAnEarlierCopy) {
  const fs::path p = dir_ / "film_db.json";
  std::ofstream(p) << "first damage";
  auto first = keep_aside_unreadable(p);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(first->filename().string().rfind("film_db.json.unreadable-", 0), 0u) << first->string();
  EXPECT_EQ(slurp(*first), "first damage");

  std::ofstream(p) << "second damage";
  auto second = keep_aside_unreadable(p);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(slurp(*first), "first damage");
  EXPECT_EQ(slurp(*second), "second damage");

  EXPECT_FALSE(keep_aside_unreadable(dir_ / "absent.json").ok());
}

}  // namespace
}  // namespace ostrel
