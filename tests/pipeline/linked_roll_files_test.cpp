// A roll folder is outside input: any of its files may be a symbolic link
// to a file elsewhere, or a second name of a file kept elsewhere (a hard
// link, as backups made with hard links leave them). Each writer of a
// roll's files is run with its file replaced by such a link; the file under
// its other name must keep every byte, its size and its modification time.
#include "base/replace_file.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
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

// A finished scan whose level 1 is wider than its level 0 makes it: its
// reduced levels are rebuilt when it is reopened.
void scan_with_a_wrong_level_width(const fs::path& path) {
  finished_scan(path);
  poke_u64(path, image_width_pos(1), 2048);
}

// A scan whose finalisation was cut short: its journal is written, its
// directories never were.
void finalisation_cut_short(const fs::path& path) {
  auto layout = create_scan_file(path, LINKED_H).value();
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  for (uint32_t i = 0; i < 3; ++i) tx.send(pattern_strip(i, LINKED_H));
  tx = chan::Sender<cv::Mat>();
  ASSERT_FALSE(run_scan_writer(std::move(rx), path, layout, {}, [](ScanWrite w) {
                 return w == ScanWrite::directories ? ENOSPC : 0;
               }).ok());
}

// A finished scan with a stale index entry past its tiles, which readers
// never look at.
void finished_scan_with_a_stale_entry(const fs::path& path) {
  finished_scan(path);
  const auto layout = scan_file_layout(LINKED_H);
  poke_u64(path, layout->levels[0].tile_offsets_pos + 8 * 6, layout->data_start);
}

void small_file(const fs::path& path) { ASSERT_EQ(write_whole_file(path, "{}"), 0); }

// What a writer does with a roll's file that is a link.
enum class Linked {
  refused,   // it says it failed and leaves the link as it was
  own_copy,  // it gives the roll a file of its own in the link's place
  read,      // it needs to write nothing, and does not
};

struct LinkedWriter {
  std::string name;
  std::string file;                            // the roll's file that is a link
  std::function<void(const fs::path&)> make;   // what the link points at
  std::function<bool(const fs::path&)> write;  // the writer on the roll folder; whether it said it failed
  Linked symbolic = Linked::refused;
  Linked hard = Linked::refused;
};

std::vector<LinkedWriter> linked_writers() {
  const auto reopen = [](const fs::path& roll) { return !reopen_roll_after_kill(roll).ok(); };
  const auto recover = [](const fs::path& roll) { return !recover_unfinalised_scan(roll / "image.tiff").ok(); };
  return {
      {"the reopening after a kill", "image.tiff", unfinished_scan, reopen},
      {"the recovery of an unfinished scan", "image.tiff", unfinished_scan, recover},
      {"the reopening of a scan whose levels need rebuilding", "image.tiff", scan_with_a_wrong_level_width, reopen},
      {"the rebuild of a scan's levels", "image.tiff", scan_with_a_wrong_level_width, recover},
      {"the end of a finalisation cut short", "image.tiff", finalisation_cut_short, recover},
      {"the recovery of a finished scan with a stale entry", "image.tiff", finished_scan_with_a_stale_entry, recover,
       Linked::refused, Linked::read},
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
       },
       Linked::refused, Linked::own_copy},
      {"the cut at the end of the film", "image.tiff", finished_scan,
       [](const fs::path& roll) { return !end_scan_file_at(roll / "image.tiff", 600).ok(); }, Linked::refused,
       Linked::own_copy},
      {"the infrared sink's channel", "ir.raw", small_file,
       [](const fs::path& roll) { return !create_infrared_files(roll, LINKED_H).ok(); }},
      {"the infrared sink's map", "heatmap_ir.raw.part", small_file,
       [](const fs::path& roll) { return !create_infrared_files(roll, LINKED_H).ok(); }},
      {"a whole small file", "session.json", small_file,
       [](const fs::path& roll) { return write_whole_file(roll / "session.json", "{\"replaced\": 1}") != 0; }},
      {"the durable writer", "session.json", small_file,
       [](const fs::path& roll) { return !replace_file_contents(roll / "session.json", "{\"replaced\": 1}").ok(); },
       Linked::own_copy, Linked::own_copy},
  };
}

// What is known of a file under one of its names.
struct FileLook {
  std::string bytes;
  off_t size = 0;
  struct timespec modified {};
  ino_t inode = 0;
};

FileLook look_at(const fs::path& path) {
  FileLook look;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  look.bytes = file_bytes(path);
  look.size = st.st_size;
  look.modified = st.st_mtim;
  look.inode = st.st_ino;
  return look;
}

void run_linked_writers(bool hard) {
  int i = 0;
  for (const LinkedWriter& w : linked_writers()) {
    SCOPED_TRACE(w.name);
    const fs::path outside = fresh_dir("linked_outside_" + std::to_string(i)) / w.file;
    const fs::path roll = fresh_dir("linked_roll_" + std::to_string(i));
    ++i;
    w.make(outside);
    if (::testing::Test::HasFatalFailure()) return;
    const FileLook before = look_at(outside);
    ASSERT_FALSE(before.bytes.empty());
    if (hard) fs::create_hard_link(outside, roll / w.file);
    else fs::create_symlink(outside, roll / w.file);

    const bool said_failed = w.write(roll);
    const FileLook after = look_at(outside);
    EXPECT_TRUE(after.bytes == before.bytes) << "the file under its other name was changed";
    EXPECT_EQ(after.size, before.size);
    EXPECT_TRUE(after.modified.tv_sec == before.modified.tv_sec && after.modified.tv_nsec == before.modified.tv_nsec)
        << "the modification time of the file under its other name changed";
    const Linked expected = hard ? w.hard : w.symbolic;
    const fs::path own = roll / w.file;
    switch (expected) {
      case Linked::refused: EXPECT_TRUE(said_failed) << "a writer went through the link without a word"; break;
      case Linked::own_copy:
      case Linked::read: EXPECT_FALSE(said_failed) << "the writer failed on a file it may replace or only read"; break;
    }
    if (expected == Linked::own_copy) {
      // The roll's name holds a file of its own now.
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(own)));
      EXPECT_NE(look_at(own).inode, before.inode);
      EXPECT_EQ(fs::hard_link_count(outside), 1u);
    } else if (hard) {
      // The link is left as it was: still the same file under both names.
      EXPECT_EQ(look_at(own).inode, before.inode);
    } else {
      // The link is left as it was: nothing of the outside file took its place.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(own)));
    }
  }
}

TEST(LinkedRollFiles, NoWriterChangesTheFileALinkNames) { run_linked_writers(false); }

TEST(LinkedRollFiles, NoWriterChangesTheFileUnderItsOtherName) { run_linked_writers(true); }

// The words of a roll whose image.tiff links to `outside`, a file outside
// its library: the file it links to, and how to open the roll.
std::string outside_link_words(const fs::path& outside) {
  return "Not opened: its image.tiff is a link to " + fs::canonical(outside).string() +
         ", outside the library, and a roll opens only a scan file of its own. To open this roll, put a copy of "
         "that file in its folder in place of the link.";
}

// The reopening says why, in the words the roll's card shows.
TEST(LinkedRollFiles, TheReopeningRefusesALinkedScanInTheCardsWords) {
  const fs::path outside = fresh_dir("linked_words_outside") / "image.tiff";
  const fs::path roll = fresh_dir("linked_words_roll");
  unfinished_scan(outside);
  fs::create_symlink(outside, roll / "image.tiff");
  auto reopened = reopen_roll_after_kill(roll);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().message, outside_link_words(outside));
  EXPECT_EQ(roll_scan_link(roll), outside);
  EXPECT_FALSE(roll_scan_link(outside.parent_path()).has_value());
  // Nor is it read as the roll's scan.
  auto opened = open_scan_file(roll / "image.tiff");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("is a link"), std::string::npos) << opened.error().message;
}

// A link to a file inside the roll's own library is named as such: the
// card says which file, not that it lies outside.
TEST(LinkedRollFiles, ALinkInsideTheLibraryIsNamedAsSuch) {
  const fs::path library = fresh_dir("linked_library");
  const fs::path first = library / "scans" / "20261201-080000-aaaaaaaa";
  fs::create_directories(first);
  unfinished_scan(first / "image.tiff");
  const FileLook before = look_at(first / "image.tiff");
  const fs::path outside = fresh_dir("linked_elsewhere") / "image.tiff";
  unfinished_scan(outside);
  const std::string outside_before = file_bytes(outside);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> link;  // makes the roll's "image.tiff"
    std::string words;
  } cases[] = {
      {"a symbolic link to another roll's scan",
       [&](const fs::path& p) { fs::create_symlink(first / "image.tiff", p); },
       "Not opened: its image.tiff is a link to scans/20261201-080000-aaaaaaaa/image.tiff inside the library, and a "
       "roll opens only a scan file of its own. To open this roll, put a copy of that file in its folder in place "
       "of the link."},
      {"a symbolic link to a scan outside", [&](const fs::path& p) { fs::create_symlink(outside, p); },
       outside_link_words(outside)},
      {"a hard link to another roll's scan", [&](const fs::path& p) { fs::create_hard_link(first / "image.tiff", p); },
       "Not opened: its scan needs putting right, but its image.tiff is also "
       "scans/20261201-080000-aaaaaaaa/image.tiff, which putting it right would change too, so it is left as it is. "
       "To open this roll, copy its folder within the library's scans folder and open the copy, whose files are its "
       "own."},
      {"a hard link to a scan outside", [&](const fs::path& p) { fs::create_hard_link(outside, p); },
       "Not opened: its scan needs putting right, but its image.tiff has another name outside this roll (a backup "
       "made with hard links, say), which putting it right would change too, so it is left as it is. To open this "
       "roll, remove that other name, or copy the roll's folder within the library's scans folder and open the copy, "
       "whose files are its own."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path roll = library / "scans" / fmt::format("20261202-08000{}-bbbbbbbb", n++);
    fs::create_directories(roll);
    c.link(roll / "image.tiff");
    auto reopened = reopen_roll_after_kill(roll);
    ASSERT_FALSE(reopened.ok());
    EXPECT_EQ(reopened.error().message, c.words);
    EXPECT_TRUE(file_bytes(first / "image.tiff") == before.bytes) << "the other roll's scan was changed";
    EXPECT_TRUE(file_bytes(outside) == outside_before) << "the scan outside was changed";
    fs::remove(roll / "image.tiff");
  }
  EXPECT_EQ(look_at(first / "image.tiff").modified.tv_nsec, before.modified.tv_nsec);
}

}  // namespace
}  // namespace ostrel::pipeline
