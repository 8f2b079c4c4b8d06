// The scanner list: discovery with each usable scanner's calibration
// brought into the library while it is claimed.
#include "pipeline/control/scanner_list.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "scanners/emulated_fixture.h"
#include "scanners/velket_session.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
namespace emu = usb::emu;
using ostrel::testing::bytes_of;
using ostrel::testing::record_with_flat_field;

// The bytes need not decode as an image: the tests only hash them, store them and compare them.
const std::string image_name = "uniformity-20260301T100000Z.tiff";
const std::string image_bytes = "II*, a flat field's bytes";

class ScannerList : public ostrel::testing::EmulatedScannerTest {
 protected:
  // The scanner holds a usable calibration of the identity `id`.
  std::string seed_calibration(const std::string& id) {
    // The record carries the image's name and SHA-256, so the file stored below has to be made
    // from the same two constants. The record is returned so that a test can compare the library's
    // copy with it byte for byte.
    const std::string record = record_with_flat_field(image_name, sha256_hex(image_bytes), id);
    emu::fs_put("calibration.json", bytes_of(record));
    emu::fs_put(image_name, bytes_of(image_bytes));
    return record;
  }
};

TEST_F(ScannerList, ListsAScannerAndCopiesItsCalibrationIntoTheLibrary) {
  // A real identity whose check word is right.
  const scanners::ScannerUuid uuid{0x0123ABCD, 0x4567EF01, 0x7A309BAE};
  emu::set_identity(uuid.w0, uuid.w1, uuid.w2);
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  // The identity is the three words above in hex, w0 first: 0123ABCD, 4567EF01, 7A309BAE.
  const std::string record = seed_calibration("0123ABCD4567EF017A309BAE");

  auto listed = list_scanners();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  // The streamed operand is evaluated only when the expectation fails, that is, when there is a
  // problem to dereference.
  EXPECT_FALSE((*listed)[0].problem.has_value()) << *(*listed)[0].problem;
  EXPECT_TRUE((*listed)[0].uuid == uuid);

  const fs::path folder = scanner_folder_path_in(library.root(), uuid);
  EXPECT_EQ(read_whole_file(folder / "calibration.json"), record);
  EXPECT_EQ(read_whole_file(folder / image_name), image_bytes);
}

TEST_F(ScannerList, TheEmulatedZeroIdentityKeepsNoLibraryCopy) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  seed_calibration("000000000000000000000000");

  auto listed = list_scanners();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].uuid.is_zero());
  // The folder itself must be absent, so even an empty one fails the test.
  EXPECT_FALSE(fs::exists(scanner_folder_path_in(library.root(), (*listed)[0].uuid)));
}

TEST_F(ScannerList, PollingNeverMakesASessionOpeningFail) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  emu::set_pace(emu::Pace::Fast);
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (!stop) {
      (void)list_scanners();
      ++polls;
    }
  });
  for (int i = 0; i < 10; ++i) {
    auto opened = scanners::open_velket_session({}, true);
    // Not an ASSERT: returning early would destroy the poller while it is still joinable, which
    // ends the whole process through std::terminate.
    EXPECT_TRUE(opened.ok()) << "opening " << i << ": " << opened.error().text();
  }
  stop = true;
  poller.join();
  // A poll is counted once its listing has returned; with none counted, the openings may have met
  // no polling at all and would prove nothing.
  EXPECT_GT(polls.load(), 0);
}

}  // namespace
}  // namespace ostrel::pipeline
