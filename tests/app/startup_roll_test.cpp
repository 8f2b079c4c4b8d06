/*
 * Checks which command line arguments startup_roll_from() takes as a roll to open at the start.
 * The fixture gives each test an empty temporary folder, and make_roll() puts folders with a small
 * image.tiff in it. Two tests enter that folder to pass relative names, and must leave it again
 * before TearDown() deletes it.
 */
#include "app/process_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::app {
namespace {

class StartupRoll : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / fmt::format("ostrel-startup-{}", getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path make_roll(const std::string& name) {
    fs::path roll = dir_ / name;
    fs::create_directories(roll);
    // The stream is a temporary, so the file is closed before the path is returned. Three bytes
    // are enough for the folder to count.
    std::ofstream(roll / "image.tiff") << "II*";
    return roll;
  }
  fs::path dir_;
};

TEST_F(StartupRoll, OnlyAFolderHoldingARegularImageTiffCounts) {
  const fs::path roll = make_roll("roll");
  EXPECT_EQ(startup_roll_from({"ostrel", roll.string()}), roll.string());

  // A symbolic link to a regular file counts.
  fs::create_directories(dir_ / "linked");
  fs::create_symlink(roll / "image.tiff", dir_ / "linked" / "image.tiff");
  EXPECT_TRUE(startup_roll_from({"ostrel", (dir_ / "linked").string()}).has_value());

  // A folder named image.tiff does not; nor does a missing folder.
  fs::create_directories(dir_ / "folder" / "image.tiff");
  EXPECT_FALSE(startup_roll_from({"ostrel", (dir_ / "folder").string()}).has_value());
  EXPECT_FALSE(startup_roll_from({"ostrel", (dir_ / "missing").string()}).has_value());

  // Only position 1 is looked at.
  EXPECT_FALSE(startup_roll_from({"ostrel", "other", roll.string()}).has_value());
  EXPECT_FALSE(startup_roll_from({"ostrel"}).has_value());
}

TEST_F(StartupRoll, TheRollIsKeptAsTyped) {
  make_roll("roll");
  // The working directory belongs to the whole process, so it is put back at the end.
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(startup_roll_from({"ostrel", "./roll//"}), "./roll//");
  fs::current_path(old);
}

TEST_F(StartupRoll, ModeWordsAndDoubleUnderscoreArgumentsAreNeverRolls) {
  // Folders whose names look like mode words are never taken for rolls.
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  make_roll("__LEGACY");
  make_roll("_");
  // Both folders hold an image.tiff, so only the name decides: two leading underscores are
  // refused, a single one is not.
  EXPECT_FALSE(startup_roll_from({"ostrel", "__LEGACY"}).has_value());
  EXPECT_EQ(startup_roll_from({"ostrel", "_"}), "_");
  fs::current_path(old);
}

}  // namespace
}  // namespace ostrel::app
