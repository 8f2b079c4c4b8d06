// The library's copy of a scanner's calibration: its files, the cached
// loading and the legacy rotation.
#include "pipeline/control/calibration_copy.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_sync.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LogCapture;
using ostrel::testing::put_file;
using ostrel::testing::record_with_flat_field;
using ostrel::testing::test_scanner;
using ostrel::testing::test_scanner_id;
using ostrel::testing::TestLibrary;

// Sorts the names because directory iteration order is unspecified, which lets the tests compare
// against a fixed list or index into the result. A folder that does not exist makes the iterator
// throw.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets access and modification time alike, to the nanosecond. The ASSERT inside this void helper
// only returns from the helper; the calling test is marked as failed but runs on.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CalibrationCopy, FolderIsTheIdentityTextInTheLibrary) {
  {
    // The inner scope ends the library's life, so the checks after it run with no library known
    // and must get an error and a null record.
    TestLibrary library("folder");
    auto folder = scanner_folder_path(test_scanner);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, library.root() / "0012AB34CD56EF789A0B0C0D");
    EXPECT_FALSE(fs::exists(*folder));  // nothing is created
  }
  auto none = scanner_folder_path(test_scanner);  // no library known
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(load_cached_calibration(test_scanner), nullptr);
}

TEST(CalibrationCopy, UtcTimestampCutsTheFractionInAnyZone) {
  ostrel::testing::ScopedEnv env;
  // At UTC+14 the instant below is already 13:59:59 on 2 March, so formatting in local time would
  // show the wrong day. tzset makes the C library pick up the changed variable.
  env.set("TZ", "Pacific/Kiritimati");  // UTC+14: the local date differs
  ::tzset();
  using namespace std::chrono;
  // 2026-03-01T23:59:59.999 UTC
  const system_clock::time_point t = sys_days{year{2026} / 3 / 1} + hours{23} + minutes{59} + seconds{59} +
                                     milliseconds{999};
  // The 999 ms are dropped; rounding would give 2026-03-02T00:00:00Z instead.
  EXPECT_EQ(utc_timestamp(t), "2026-03-01T23:59:59Z");
  EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

TEST(CalibrationCopy, WritesBesideAndRenamesLeavingNoSibling) {
  TestLibrary library("write");
  const fs::path path = library.scanner_folder() / "calibration.json";
  ASSERT_TRUE(write_file_replacing(path, "first").ok());  // creates the folder
  ASSERT_TRUE(write_file_replacing(path, "second").ok());
  // After two writes only the target may remain, so a temporary file left behind by either write
  // would show up here.
  EXPECT_EQ(entries(library.scanner_folder()), std::vector<std::string>{"calibration.json"});
  EXPECT_EQ(*read_whole_file(path), "second");

  // A bare file name has an empty parent path, so there is nowhere to put the sibling that is
  // written first.
  auto no_folder = write_file_replacing("calibration.json", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message, "calibration.json has no folder");

  // A folder that cannot be created: a file stands in its place.
  put_file(library.root() / "blocked", "");
  auto blocked = write_file_replacing(library.root() / "blocked" / "calibration.json", "x");
  ASSERT_FALSE(blocked.ok());
}

TEST(CalibrationCopy, UnreadableFileIsMovedAsideBeforeItIsReplaced) {
  TestLibrary library("aside");
  const fs::path path = library.scanner_folder() / "calibration.json";
  fs::create_directories(library.scanner_folder());
  // A blocking open of a FIFO for reading waits until a writer appears, so an implementation that
  // opened the path that way would hang here.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // exists, but is no file that can be read
  LogCapture logs;
  ASSERT_TRUE(write_file_replacing(path, "new").ok());
  EXPECT_EQ(*read_whole_file(path), "new");
  // The target's name is a prefix of the moved file's name and so sorts first, which puts the
  // moved file at index 1.
  const auto names = entries(library.scanner_folder());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("calibration.json.unreadable-")) << names[1];
  // Still a FIFO, so the entry itself was renamed and not copied.
  EXPECT_TRUE(fs::is_fifo(library.scanner_folder() / names[1]));
  EXPECT_EQ(logs.matching("could not be read and was moved to").size(), 1u);
}

TEST(CalibrationCopy, ListsAndRemovesOnlyFlatFieldImagesAndTheRecord) {
  TestLibrary library("remove");
  const fs::path folder = library.scanner_folder();
  // Two names miss the image pattern narrowly, one by its capital U and one by its .tif ending.
  // They must survive, as must the two other JSON files.
  for (const char* name : {"calibration.json", "uniformity-a.tiff", "uniformity-b.tiff", "Uniformity-c.tiff",
                           "uniformity-d.tif", "hdr_ratio.json", "rotation.json"})
    put_file(folder / name, "x");
  auto listed = list_flat_field_images(folder);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"uniformity-a.tiff", "uniformity-b.tiff"}));
  EXPECT_TRUE(remove_cached_calibration(folder));
  // Byte order puts capitals before small letters, hence Uniformity-c.tiff first.
  EXPECT_EQ(entries(folder),
            (std::vector<std::string>{"Uniformity-c.tiff", "hdr_ratio.json", "rotation.json", "uniformity-d.tif"}));
  // The result tells whether anything was removed: with no image or record left it is false, even
  // though the folder still holds four files.
  EXPECT_FALSE(remove_cached_calibration(folder));
  EXPECT_TRUE(list_flat_field_images(folder / "missing").empty());
}

// The stamp is made of the file's size and modification time. The test holds the size constant and
// moves only the time, then shows that a synchronisation discards the cached record regardless of
// the stamp.
TEST(CalibrationCache, ReadsTheFileAgainOnlyWhenItsStampChanges) {
  TestLibrary library("cache");
  const fs::path path = library.scanner_folder() / "calibration.json";
  // Sixty-four times the same hex letter has the form of a SHA-256, so both records pass the check
  // on the hash and differ only in letters.
  const std::string a = record_with_flat_field("uniformity-a.tiff", std::string(64, 'a'));
  const std::string b = record_with_flat_field("uniformity-b.tiff", std::string(64, 'b'));
  // Equal sizes are a precondition: otherwise the size alone would reveal the swap from a to b
  // below.
  ASSERT_EQ(a.size(), b.size());
  put_file(path, a);
  // Must follow put_file, since writing the file sets its modification time anew.
  set_mtime(path, 1'700'000'000, 5);

  auto first = load_cached_calibration(test_scanner);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->uniformity->image, "uniformity-a.tiff");
  EXPECT_EQ(load_cached_calibration(test_scanner).get(), first.get());  // the same shared record

  // Same size and time: the file is not read again.
  put_file(path, b);
  set_mtime(path, 1'700'000'000, 5);
  EXPECT_EQ(load_cached_calibration(test_scanner).get(), first.get());

  // Another nanosecond is another stamp.
  set_mtime(path, 1'700'000'000, 6);
  auto second = load_cached_calibration(test_scanner);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->uniformity->image, "uniformity-b.tiff");

  // A synchronisation makes the next load read the file, stamp or not.
  put_file(path, a);
  set_mtime(path, 1'700'000'000, 6);
  EXPECT_EQ(load_cached_calibration(test_scanner)->uniformity->image, "uniformity-b.tiff");
  // The synchronisation fails, because its reader returns an error, and it works on another folder
  // than the cached one. Even so the cached record is dropped, and the next load sees
  // uniformity-a.tiff under the unchanged stamp.
  auto none = sync_calibration_from_scanner_in(library.root() / "elsewhere", test_scanner,
                                               [](const std::string&, uint64_t) {
                                                 return Result<std::vector<uint8_t>, scanners::VelketError>(
                                                     fail(scanners::VelketError::Other{"unplugged"}));
                                               });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(load_cached_calibration(test_scanner)->uniformity->image, "uniformity-a.tiff");

  // A missing file gives null and not the record cached a moment ago.
  fs::remove(path);
  EXPECT_EQ(load_cached_calibration(test_scanner), nullptr);
}

TEST(CalibrationCache, CopyThatFailsItsCheckIsWarnedAboutOncePerChange) {
  TestLibrary library("cache-warn");
  const fs::path path = library.scanner_folder() / "calibration.json";
  put_file(path, record_with_flat_field("uniformity-a.tiff", "not a digest"));
  LogCapture logs;
  EXPECT_EQ(load_cached_calibration(test_scanner), nullptr);
  // The failure is remembered with the stamp as well: the second load of the unchanged file again
  // gives null but adds no second warning.
  EXPECT_EQ(load_cached_calibration(test_scanner), nullptr);
  const auto warned = logs.matching("cannot be used");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "calibration: " + path.string() + " cannot be used: the flat field's hash is not a SHA-256");

  // A refusal lasts only as long as the file does not change; a good record under a new stamp is
  // loaded normally.
  put_file(path, record_with_flat_field("uniformity-a.tiff", std::string(64, 'c')));
  set_mtime(path, 1'800'000'000, 0);
  EXPECT_NE(load_cached_calibration(test_scanner), nullptr);
}

TEST(CalibrationCache, FlatFieldFileIsGivenOnlyWhenItIsThere) {
  TestLibrary library("flat-field-file");
  const fs::path folder = library.scanner_folder();
  put_file(folder / "calibration.json", record_with_flat_field("uniformity-a.tiff", std::string(64, 'a')));
  // The record names an image, but that alone is not enough: without the image file on disk there
  // is no path to give.
  EXPECT_EQ(cached_flat_field_file(test_scanner), std::nullopt);
  put_file(folder / "uniformity-a.tiff", "image");
  EXPECT_EQ(cached_flat_field_file(test_scanner), folder / "uniformity-a.tiff");
}

TEST(LegacyRotation, ReadsObjectOrArrayAndRefusesTheRest) {
  TestLibrary library("legacy");
  const fs::path path = library.scanner_folder() / "rotation.json";
  struct Case {
    std::string text;
    // Empty when the text must be refused.
    std::optional<double> degrees;
  };
  // The first two rows are the accepted shapes, an object whose unknown keys are ignored and an
  // array of one number. The refused ones lack the key, repeat it, overflow, or give a string
  // instead of a number.
  const std::vector<Case> cases{
      {R"({"degrees": -0.125, "other": 1})", -0.125},
      {"[0.5]", 0.5},
      {"{}", std::nullopt},
      {R"({"degrees": 1, "degrees": 2})", std::nullopt},
      {R"({"degrees": 1e999})", std::nullopt},  // beyond a double
      {R"({"degrees": "1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put_file(path, c.text);
    // The measuring time is taken from the file's modification time: 1,700,000,000 s is
    // 2023-11-14T22:13:20Z, and the 999,999,999 ns are cut, not rounded up to :21.
    set_mtime(path, 1'700'000'000, 999'999'999);
    auto rotation = read_cached_rotation(test_scanner);
    ASSERT_EQ(rotation.has_value(), c.degrees.has_value());
    if (!rotation) continue;
    // Exact comparison is fine because -0.125 and 0.5 have exact binary forms.
    EXPECT_EQ(rotation->degrees, *c.degrees);
    EXPECT_EQ(rotation->measured, "2023-11-14T22:13:20Z");
    EXPECT_EQ(rotation->note,
              "carried over from rotation.json in this computer's library, where Ostrel kept it before the scanner did");
    // The old file holds neither firmware nor sample count, so both stay empty instead of being
    // filled with made-up values.
    EXPECT_FALSE(rotation->firmware.has_value());
    EXPECT_FALSE(rotation->samples.has_value());
    EXPECT_FALSE(rotation->writer.tool.empty());
  }
  fs::remove(path);
  EXPECT_FALSE(read_cached_rotation(test_scanner).has_value());
}

}  // namespace
}  // namespace ostrel::pipeline
