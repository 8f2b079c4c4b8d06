// Synchronising the library's copy with the emulated scanner's files, and
// the scanner list's step with its marks.
#include "pipeline/control/calibration_sync.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/scanner_fixture.h"
#include "scanners/velket_fs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>

#include <fstream>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
namespace emu = usb::emu;
using ostrel::testing::bytes_of;
using ostrel::testing::LogCapture;
using ostrel::testing::put_file;
using ostrel::testing::record_with_flat_field;
using ostrel::testing::test_scanner;
using ostrel::testing::test_scanner_id;
using ostrel::testing::TestLibrary;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Plays the synchronisation between two stores: the emulated scanner's files, filled by
// seed_scanner, and a library folder made afresh for each test. Some tests call the
// synchronisation directly; the later ones go through sync_listed_scanner_calibration_at, which
// remembers earlier tries and takes the time as an argument, so the retry interval is tested
// without waiting. Results are judged by the files left in the folder, the captured log and
// asked(), which lists the files requested from the emulator.
const std::string image_name = "uniformity-20260301T100000Z.tiff";
const std::string image_bytes = "II*, a flat field's bytes";
// Computed from image_bytes, so record and image agree. The record states 4 bytes while the image
// has 25, and it is still accepted: the digest decides, not the stated size.
const std::string image_sha = sha256_hex(image_bytes);

// With the error_code overload a folder that does not exist gives an empty list and no exception.
// Directory order is unspecified, so the names are sorted to make comparisons stable.
std::vector<std::string> entries_or_none(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CalibrationSync : public ostrel::testing::ClaimedScannerTest {
 protected:
  // The base class claims the scanner first. The library is an optional because its folder is
  // named after the running test, and folder is only a path here: TestLibrary creates the root,
  // not the scanner's folder.
  void SetUp() override {
    ClaimedScannerTest::SetUp();
    library.emplace(ostrel::testing::current_test_name());
    folder = library->scanner_folder();
  }

  // Keeps no marks, so each call asks the scanner for its record again.
  Result<SyncOutcome> sync() { return sync_calibration_from_scanner(test_scanner, scanner_file_reader(*rt, iface)); }

  // The scanner holds a usable calibration with its image.
  void seed_scanner(const std::string& record, const std::string& image = image_bytes) {
    // Nothing checks that record and image agree; the failing cases rely on this to store an image
    // with another digest.
    emu::fs_put("calibration.json", bytes_of(record));
    emu::fs_put(image_name, bytes_of(image));
  }

  // Files the scanner was asked about since the last clear.
  static std::vector<std::string> asked() {
    std::vector<std::string> names;
    for (const auto& r : emu::requests()) {
      // In USB's encoding 0x40 is a vendor request from host to device, so the data are what the
      // host sent: for these requests, the name of the file it asks for.
      if (r.setup.request == 0x19 && r.setup.request_type == 0x40 && r.setup.value == 0x18)
        names.emplace_back(r.data.begin(), r.data.end());
    }
    return names;
  }

  std::optional<TestLibrary> library;
  fs::path folder;
  const std::string record = record_with_flat_field(image_name, image_sha);
};

TEST_F(CalibrationSync, FetchesTheFlatFieldOnceAndRewritesNothingUnchanged) {
  seed_scanner(record);
  LogCapture logs;
  auto first = sync();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, (SyncOutcome{SyncOutcome::Kind::FlatFieldFetched, image_bytes.size()}));
  EXPECT_EQ(*read_whole_file(folder / image_name), image_bytes);
  EXPECT_EQ(*read_whole_file(folder / "calibration.json"), record);
  EXPECT_EQ(entries_or_none(folder), (std::vector<std::string>{"calibration.json", image_name}));  // no sibling left
  EXPECT_THAT(logs.messages(),
              ElementsAre(fmt::format("calibration: flat field {} fetched from scanner {} ({} bytes)", image_name,
                                      test_scanner_id, image_bytes.size()),
                          fmt::format("calibration: record of scanner {} copied to {}", test_scanner_id,
                                      (folder / "calibration.json").string())));
  const auto record_inode = fs::status(folder / "calibration.json");
  // Equal contents would not show whether the record was replaced, but a file renamed into its
  // place would have another inode number.
  struct stat before {};
  ::stat((folder / "calibration.json").c_str(), &before);

  // Drops the requests of the first call, so that asked() below shows the second one alone.
  emu::clear_requests();
  auto second = sync();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (SyncOutcome{SyncOutcome::Kind::Current, 0}));
  EXPECT_EQ(asked(), std::vector<std::string>{"calibration.json"});  // the image is not fetched again
  struct stat after {};
  ::stat((folder / "calibration.json").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  EXPECT_EQ(logs.messages().size(), 2u);
  EXPECT_NE(load_cached_calibration(test_scanner), nullptr);
}

TEST_F(CalibrationSync, ScannerWithoutCalibrationRemovesTheCopy) {
  put_file(folder / "calibration.json", record);
  put_file(folder / image_name, image_bytes);
  // Not part of the calibration: removal must pick out the record and the flat field and leave the
  // rest of the folder.
  put_file(folder / "hdr_ratio.json", "{}");
  LogCapture logs;
  auto outcome = sync();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::NoCalibration);
  EXPECT_EQ(entries_or_none(folder), std::vector<std::string>{"hdr_ratio.json"});
  EXPECT_THAT(logs.messages(), ElementsAre(fmt::format("calibration: scanner {} holds none; the copy in {} is removed",
                                                       test_scanner_id, folder.string())));
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(logs.messages().size(), 1u);  // nothing removed: nothing logged
}

TEST_F(CalibrationSync, UnusableCalibrationRemovesTheCopyReadFailuresKeepIt) {
  struct Case {
    std::string name;
    std::function<void()> seed;
    std::string error;
    bool copy_kept;
  };
  // In the first three rows the scanner's answers prove the calibration unusable, so the library's
  // copy goes. In the last two nothing is learnt about the calibration, so the copy stays; a
  // record one byte over the limit counts as a failed read, not as a bad record.
  const std::vector<Case> cases{
      {"another scanner's record", [&] { seed_scanner(record_with_flat_field(image_name, image_sha, "00")); },
       "the calibration in the scanner cannot be used: it belongs to scanner 00", false},
      {"image missing",
       [&] {
         seed_scanner(record);
         emu::fs_remove(image_name);
       },
       fmt::format("the calibration in the scanner cannot be used: its flat-field image {} is not in the scanner",
                   image_name),
       false},
      {"image differs twice", [&] { seed_scanner(record, "other bytes"); },
       fmt::format("the calibration in the scanner cannot be used: its flat-field image {} does not match the "
                   "record's hash",
                   image_name),
       false},
      {"record unreadable",
       [&] {
         seed_scanner(record);
         emu::fs_fail_next(0x10, -5);
       },
       "the scanner's calibration could not be read: ", true},
      {"record too large", [&] { seed_scanner(std::string(scanners::calibration_record_max_bytes + 1, ' ')); },
       "the scanner's calibration could not be read: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old image has a name of its own, so a removal that looked only for the name in the
    // scanner's record would leave it behind. The copy is put back for each row because earlier
    // rows delete it.
    const std::string old_image = "uniformity-19990101T000000Z.tiff";
    put_file(folder / "calibration.json", record_with_flat_field(old_image, sha256_hex(std::string_view("old"))));
    put_file(folder / old_image, "old");
    // Each seed stores both scanner files again, so nothing of the previous row's scanner state is
    // left.
    c.seed();
    LogCapture logs;
    auto outcome = sync();
    ASSERT_FALSE(outcome.ok());
    EXPECT_THAT(outcome.error().message, ::testing::StartsWith(c.error));
    EXPECT_EQ(entries_or_none(folder).size(), c.copy_kept ? 2u : 0u);
    if (c.name == "image differs twice") {
      EXPECT_THAT(logs.matching("does not match its record"),
                  ElementsAre(HasSubstr("(attempt 1)"), HasSubstr("(attempt 2)")));
    }
  }
}

TEST_F(CalibrationSync, ImageMatchingAtTheSecondReadIsTaken) {
  int reads = 0;
  // A reader of its own is used because the emulator would give the same bytes at each read. The
  // record returns before the counter, so reads counts image requests only: the first gets garbled
  // bytes, the second the real ones.
  const ScannerFileReader flaky = [&](const std::string& name, uint64_t) -> Result<std::vector<uint8_t>, scanners::VelketError> {
    if (name == "calibration.json") return bytes_of(record);
    return bytes_of(++reads == 1 ? std::string("garbled") : image_bytes);
  };
  LogCapture logs;
  auto outcome = sync_calibration_from_scanner(test_scanner, flaky);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->kind, SyncOutcome::Kind::FlatFieldFetched);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(logs.matching("does not match its record").size(), 1u);
}

TEST_F(CalibrationSync, LibraryImageWithTheRightDigestIsKeptInEitherCase) {
  std::string upper = image_sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& digest : {image_sha, upper}) {
    SCOPED_TRACE(digest);
    emu::fs_put("calibration.json", bytes_of(record_with_flat_field(image_name, digest)));
    // The image is put in the library but not in the scanner, so a needless fetch could not
    // succeed. With the upper-case digest this shows that the comparison ignores case.
    put_file(folder / image_name, image_bytes);
    put_file(folder / "uniformity-older.tiff", "old");
    put_file(folder / "uniformity older.tiff", "not a flat field's name");
    emu::clear_requests();
    auto outcome = sync();
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Current);
    EXPECT_EQ(asked(), std::vector<std::string>{"calibration.json"});
    // The older image is gone, but the name with a space breaks the flat-field name rule and is
    // left alone. It sorts first because a space precedes a hyphen.
    EXPECT_EQ(entries_or_none(folder),
              (std::vector<std::string>{"calibration.json", "uniformity older.tiff", image_name}));
  }
}

TEST_F(CalibrationSync, ListedScannerThatKeepsFailingWarnsOnceAndRetriesEvery5s) {
  seed_scanner(record, "other bytes");
  const auto t0 = std::chrono::steady_clock::now();
  LogCapture logs;
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0);
  emu::clear_requests();
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::milliseconds(4999));
  EXPECT_TRUE(asked().empty());  // waits for its next try
  // Exactly 5 s after the failed try the scanner is asked again. It fails in the same way, and the
  // repeated message is not logged.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(5));
  EXPECT_FALSE(asked().empty());
  const auto warned = logs.matching(fmt::format("calibration: scanner {}: ", test_scanner_id));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0], HasSubstr("does not match the record's hash"));

  // Repaired: synchronised once, then left alone while the copy loads.
  seed_scanner(record);
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(10));
  EXPECT_EQ(*read_whole_file(folder / "calibration.json"), record);
  emu::clear_requests();
  // 20 s later the retry interval is long over, so only the earlier success keeps the scanner from
  // being asked.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(30));
  EXPECT_TRUE(asked().empty());
  // The copy removed by hand: the next listing synchronises again.
  fs::remove(folder / "calibration.json");
  // Past success is not enough without a copy that loads. This call comes 1 s after the last one
  // and still synchronises, as the wait applies after a failed try.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(31));
  EXPECT_EQ(*read_whole_file(folder / "calibration.json"), record);

  // Unplugged and listed again later: synchronised afresh, reported afresh.
  prune_calibration_sync_marks({});
  emu::fs_remove("calibration.json");
  // Had the marks not been pruned, the copy that still loads would have kept this call from
  // asking, as at 30 s.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(32));
  EXPECT_EQ(logs.matching("holds no calibration").size(), 1u);
  // 8 s later another try is due, but the same finding is not reported twice.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(40));
  EXPECT_EQ(logs.matching("holds no calibration").size(), 1u);
}

TEST_F(CalibrationSync, ReadOnlyFileSystemIsLeftForLater) {
  seed_scanner(record);
  emu::fs_set({.defer = true});
  const auto t0 = std::chrono::steady_clock::now();
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0);
  EXPECT_TRUE(asked().empty());
  emu::fs_set({});
  // The condition is lifted, yet the scanner is still not asked: the deferred call at t0 started
  // the 5 s wait just as a failure does.
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(1));
  EXPECT_TRUE(asked().empty());
  sync_listed_scanner_calibration_at(test_scanner, *rt, iface, t0 + std::chrono::seconds(5));
  EXPECT_EQ(*read_whole_file(folder / "calibration.json"), record);
}

}  // namespace
}  // namespace ostrel::pipeline
