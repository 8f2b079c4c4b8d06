/*
 * Reads library entries back through the transfer reader, once from a ZIP archive and once from a
 * plain folder, and checks the content or the exact error text. Each test builds its input on disk
 * with the fixture's helpers, opens it, and asks for entries by item. Archives with false headers
 * are made in two steps: write_zip writes a proper one, then a patch changes its first entry, so
 * the patch must come after the writing and before the open.
 */
#include "library/library_archive_reader.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using namespace ostrel::library;
using ostrel::testing::fresh_folder;
using ostrel::testing::write_file;
using ostrel::testing::record_method;
using ostrel::testing::record_size;
using ostrel::testing::write_zip;

// The index is the entry's position in the archive, counted from 0 in the order write_zip was
// given them. The trailing 0 stays as it is for entries of any length, and the reads below still
// expect the full content.
TransferItem item_at(uint64_t index, std::string path) {
  return TransferItem{index, std::move(path), TransferKind{TransferCategory::logs, {}}, 0};
}

TEST(ArchiveReader, SourcesThatAreNoArchive) {
  const auto folder = fresh_folder("not_zip");
  write_file(folder / "text.zip", "this is not a zip file, just text that is long enough");
  write_file(folder / "empty.zip", "");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so an open that
  // did not guard against it would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((folder / "pipe.zip").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  // Whatever exists but holds no archive, a folder and a pipe included, gets the same message; a
  // path with nothing there gets the other one.
  const std::vector<Case> cases = {
      {folder / "text.zip", (folder / "text.zip").string() + " is not a readable .zip file"},
      {folder / "empty.zip", (folder / "empty.zip").string() + " is not a readable .zip file"},
      {folder, folder.string() + " is not a readable .zip file"},
      {folder / "pipe.zip", (folder / "pipe.zip").string() + " is not a readable .zip file"},
      {folder / "missing.zip", "cannot open " + (folder / "missing.zip").string()},
  };
  for (const auto& c : cases) {
    const auto opened = open_library_archive(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error().message, c.message);
    // The message names only the path, so the underlying reason has to travel along as the cause.
    EXPECT_NE(opened.error().cause, nullptr) << c.path;
  }
}

// An entry longer than the cap is cut at exactly the cap, from an archive
// and from a folder alike.
TEST(ArchiveReader, WholeReadsStopAtTheCap) {
  const auto folder = fresh_folder("cap");
  // Three bytes over the cap are enough to tell a cut read from a complete one.
  const std::string big(transfer_entry_read_cap + 3, 'z');
  write_zip(folder / "big.zip", {{"logs/big.log", big}, {"logs/small.log", "small"}});
  write_file(folder / "lib" / "logs" / "big.log", big);

  auto archive = open_transfer_reader(true, (folder / "big.zip").string(), "");
  ASSERT_TRUE(archive.ok()) << archive.error().chain();
  auto from_archive = read_transfer_entry(*archive, item_at(0, "logs/big.log"));
  ASSERT_TRUE(from_archive.ok()) << from_archive.error().chain();
  EXPECT_EQ(from_archive->size(), transfer_entry_read_cap);
  // Read after the cut entry through the same reader, so stopping early must not disturb the next
  // read.
  EXPECT_EQ(read_transfer_entry(*archive, item_at(1, "logs/small.log")).value(), "small");

  auto files = open_transfer_reader(false, "", (folder / "lib").string());
  ASSERT_TRUE(files.ok());
  TransferItem from_folder = item_at(0, "logs/big.log");
  // An item from a folder has no archive index; its path alone leads to the file.
  from_folder.entry_index.reset();
  auto read = read_transfer_entry(*files, from_folder);
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(read->size(), transfer_entry_read_cap);
  EXPECT_EQ(*read, big.substr(0, transfer_entry_read_cap));
}

TEST(ArchiveReader, EntriesThatCannotBeRead) {
  const auto folder = fresh_folder("unreadable_entries");
  // Entry 0 claims a compression method that cannot be read.
  write_zip(folder / "a.zip", {{"logs/b.log", "b", ZIP_CM_STORE}, {"logs/a.log", "a"}});
  // The patch touches the first entry only, in its local header and its directory record, so
  // logs/a.log at index 1 stays readable.
  record_method(folder / "a.zip", 97);
  auto reader = open_transfer_reader(true, (folder / "a.zip").string(), "");
  ASSERT_TRUE(reader.ok());
  struct Case {
    TransferItem item;
    std::string message;
  };
  TransferItem unindexed = item_at(1, "logs/a.log");
  unindexed.entry_index.reset();
  // With its index this entry reads well; the same path without one is refused in the first case
  // below, so the path alone does not select an archive entry.
  EXPECT_EQ(read_transfer_entry(*reader, item_at(1, "logs/a.log")).value(), "a");
  // Index 9 lies past the archive's two entries and gives the same message as an entry whose
  // method is unknown.
  const std::vector<Case> cases = {
      {unindexed, "entry is not from this archive"},
      {item_at(0, "logs/b.log"), "cannot read logs/b.log from the archive"},
      {item_at(9, "logs/c.log"), "cannot read logs/c.log from the archive"},
  };
  for (const auto& c : cases) {
    const auto read = read_transfer_entry(*reader, c.item);
    ASSERT_FALSE(read.ok()) << c.item.path;
    EXPECT_EQ(read.error().message, c.message);
  }

  // From a folder: nothing outside it, and only regular files.
  std::filesystem::create_directories(folder / "lib" / "logs" / "dir.log");
  auto files = open_transfer_reader(false, "", (folder / "lib").string());
  ASSERT_TRUE(files.ok());
  // The first path names the archive written above, which does exist one level over the root, so
  // its refusal cannot come from a missing file. A folder in a file's place is reported just like
  // a missing file.
  const std::vector<Case> folder_cases = {
      {TransferItem{std::nullopt, "../a.zip", {}, 0}, "unsafe path in archive: ../a.zip"},
      {TransferItem{std::nullopt, "logs/missing.log", {}, 0},
       "cannot read " + (folder / "lib" / "logs" / "missing.log").string()},
      {TransferItem{std::nullopt, "logs/dir.log", {}, 0},
       "cannot read " + (folder / "lib" / "logs" / "dir.log").string()},
  };
  for (const auto& c : folder_cases) {
    const auto read = read_transfer_entry(*files, c.item);
    ASSERT_FALSE(read.ok()) << c.item.path;
    EXPECT_EQ(read.error().message, c.message);
  }
}

// A deflated entry that expands past its recorded size stops at that size
// with an error, whatever its true length.
TEST(ArchiveReader, AnEntryLongerThanItsRecordStops) {
  const auto folder = fresh_folder("bomb");
  const auto path = folder / "bomb.zip";
  write_zip(path, {{"logs/bomb.log", std::string(4 << 20, '\0')}});
  // Both headers now agree on 1000 bytes, so the mismatch shows only while inflating, when 4194304
  // bytes are there to come out.
  record_size(path, 1000);

  auto reader = open_transfer_reader(true, path.string(), "");
  ASSERT_TRUE(reader.ok()) << reader.error().chain();
  auto entry = open_transfer_entry(*reader, item_at(0, "logs/bomb.log"));
  ASSERT_TRUE(entry.ok()) << entry.error().chain();
  uint64_t handed_on = 0;
  std::string buf(65536, '\0');
  std::optional<ostrel::Error> error;
  // Leaves either with an error, which is what the test wants, or on a read of 0 bytes, the
  // entry's end, which keeps the error empty and fails the check below.
  for (;;) {
    auto n = entry->read(buf.data(), buf.size());
    if (!n) {
      error = n.error();
      break;
    }
    if (*n == 0) break;
    handed_on += *n;
  }
  ASSERT_TRUE(error.has_value()) << "read " << handed_on << " bytes without an error";
  EXPECT_EQ(error->message, "logs/bomb.log holds more than the 1000 bytes the archive records for it");
  // The buffer has room for 65536 bytes, so it is the reader and not the buffer that must hold the
  // output to 1000.
  EXPECT_LE(handed_on, 1000u);
}

}  // namespace
