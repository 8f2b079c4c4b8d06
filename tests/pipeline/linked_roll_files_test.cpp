// A roll folder is outside input: any of its files may be a symbolic link
// to a file elsewhere. Each writer of a roll's files is run with its file
// replaced by such a link; the file the link names must keep every byte.
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::pipeline {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr uint32_t LINKED_H = 1000;

// A scan file left unfinished by a killed scan: two whole strips and part
// of a third, never finalised.
void unfinished_scan(const fs::path& path) {
  auto state = open_scan_writer_state(path, create_scan_file(path, LINKED_H).value(), {}).value();
  for (uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(write_strip_tiles(state, pattern_strip(i, LINKED_H)).ok());
  state.fault = [n = 0](ScanWrite) mutable { return n++ >= 1 ? EIO : 0; };
  ASSERT_FALSE(write_strip_tiles(state, pattern_strip(2, LINKED_H)).ok());
}

void finished_scan(const fs::path& path) { write_pattern_roll(path, LINKED_H, 3); }

struct LinkedWriter {
  std::string name;
  std::string file;                            // the roll's file that is a link
  std::function<void(const fs::path&)> make;   // what the link points at
  std::function<bool(const fs::path&)> write;  // the writer on the roll folder; whether it said it failed
};

std::vector<LinkedWriter> linked_writers() {
  return {
      {"the reopening after a kill", "image.tiff", unfinished_scan,
       [](const fs::path& roll) { return !reopen_roll_after_kill(roll).ok(); }},
      {"the recovery of an unfinished scan", "image.tiff", unfinished_scan,
       [](const fs::path& roll) { return !recover_unfinalised_scan(roll / "image.tiff").ok(); }},
      {"the scan writer", "image.tiff", unfinished_scan,
       [](const fs::path& roll) {
         auto state = open_scan_writer_state(roll / "image.tiff", scan_file_layout(LINKED_H), {});
         if (!state.ok()) return true;
         for (uint32_t i = 0; i < 2; ++i) (void)write_strip_tiles(*state, pattern_strip(7 + i, LINKED_H));
         return !finish_scan_file(*state).ok();
       }},
      {"the trim", "image.tiff", finished_scan,
       [](const fs::path& roll) {
         TrimProgress progress{0};
         return !trim_scan_file(roll / "image.tiff", {{512, 1024}}, progress, {}).ok();
       }},
      {"the cut at the end of the film", "image.tiff", finished_scan,
       [](const fs::path& roll) { return !end_scan_file_at(roll / "image.tiff", 600).ok(); }},
      {"the infrared sink's channel", "ir.raw", [](const fs::path& p) { ASSERT_EQ(write_whole_file(p, "raw"), 0); },
       [](const fs::path& roll) { return !create_infrared_files(roll, LINKED_H).ok(); }},
      {"the infrared sink's map", "heatmap_ir.raw.part",
       [](const fs::path& p) { ASSERT_EQ(write_whole_file(p, "map"), 0); },
       [](const fs::path& roll) { return !create_infrared_files(roll, LINKED_H).ok(); }},
      {"a whole small file", "session.json", [](const fs::path& p) { ASSERT_EQ(write_whole_file(p, "{}"), 0); },
       [](const fs::path& roll) { return write_whole_file(roll / "session.json", "{\"replaced\": 1}") != 0; }},
  };
}

TEST(LinkedRollFiles, NoWriterChangesTheFileALinkNames) {
  int i = 0;
  for (const LinkedWriter& w : linked_writers()) {
    SCOPED_TRACE(w.name);
    const fs::path outside = fresh_dir("linked_outside_" + std::to_string(i)) / w.file;
    const fs::path roll = fresh_dir("linked_roll_" + std::to_string(i));
    ++i;
    w.make(outside);
    const std::string before = file_bytes(outside);
    ASSERT_FALSE(before.empty());
    fs::create_symlink(outside, roll / w.file);

    EXPECT_TRUE(w.write(roll)) << "a writer went through the link without a word";
    EXPECT_TRUE(file_bytes(outside) == before) << "the file outside the roll was changed";
    // The link is left as it was: nothing of the outside file took its place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(roll / w.file)));
  }
}

// The reopening says why, in the words the roll's card shows.
TEST(LinkedRollFiles, TheReopeningRefusesALinkedScanInTheCardsWords) {
  const fs::path outside = fresh_dir("linked_words_outside") / "image.tiff";
  const fs::path roll = fresh_dir("linked_words_roll");
  unfinished_scan(outside);
  fs::create_symlink(outside, roll / "image.tiff");
  auto reopened = reopen_roll_after_kill(roll);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().message, LINKED_SCAN_WORDS);
  EXPECT_EQ(roll_scan_link(roll), outside);
  EXPECT_FALSE(roll_scan_link(outside.parent_path()).has_value());
  // Nor is it read as the roll's scan.
  auto opened = open_scan_file(roll / "image.tiff");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("is a link"), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace ostrel::pipeline
