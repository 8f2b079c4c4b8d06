// Storing a new calibration on the emulated scanner: what the scanner and
// the library hold afterwards, and what each failure leaves behind.
#include "pipeline/control/calibration_write.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "scanners/session_fixture.h"
#include "scanners/velket_fs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;
namespace fs = std::filesystem;
using ostrel::testing::bytes_of;

// Runs write_calibration_to_scanner on a session with the emulated scanner, then looks at the
// scanner's files, the library folder and the progress texts. The cases together pin the order of
// work: the old record is examined first, the image is written before the record, the record is
// renamed into place, and both are read back before the library gets its copy. Tests seed the
// emulator directly, so an armed failure hits only the write under test. The session's scanner has
// an all-zero id, three 32-bit words written as 24 digits.
const std::string zero_id(24, '0');
const std::string old_image = "uniformity-20250101T000000Z.tiff";
const std::string new_image = "uniformity-20260301T100000Z.tiff";

// A missing file gives a text of its own, so it cannot be taken for an empty one.
std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<absent>");
}

Writer test_writer() { return Writer{"ostrel test", "u", "h", "linux"}; }

// Digest and size are taken from the file, so the part matches its image unless a test alters it
// afterwards.
Uniformity uniformity_for(const FlatFieldFile& file) {
  Uniformity u;
  u.image = file.name;
  u.sha256 = sha256_hex(file.bytes);
  u.bytes = file.bytes.size();
  u.captured = "2026-03-01T10:00:00Z";
  u.writer = test_writer();
  u.firmware = "0000000";
  u.pulse_us = {1680, 1690, 1700, 570};
  u.frames = 16;
  u.ir_frames = 64;
  return u;
}

Rotation rotation_of(double degrees) {
  Rotation r;
  r.degrees = degrees;
  r.measured = "2026-03-01T10:00:00Z";
  r.writer = test_writer();
  r.samples = 40;
  return r;
}

class CalibrationWrite : public ostrel::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    library_ = std::make_unique<ostrel::testing::TestLibrary>(ostrel::testing::current_test_name());
    // The tests share one scanner id, so a calibration cached by an earlier test is dropped before
    // the next begins.
    forget_cached_calibration({});
  }
  // The session ends while the library folder is still in force; destroying the library then
  // clears the folder source.
  void TearDown() override {
    SessionTest::TearDown();
    library_.reset();
  }

  // Built from zero_id, because TestLibrary's own scanner_folder() is that of test_scanner_id.
  fs::path folder() const { return library_->root() / zero_id; }

  // A scanner that already holds a flat field and its record (with a key of
  // a later release), and a second, older image.
  Calibration seed_calibrated_scanner() {
    // The extra key lets a test see that unknown keys survive an update, and the returned record
    // serves as the state to compare with. The older image is named by no record.
    const FlatFieldFile current{"uniformity-20250601T000000Z.tiff", "current image"};
    Calibration record;
    record.scanner = zero_id;
    record.uniformity = uniformity_for(current);
    record.other_keys["later_key"] = records::Value("kept");
    emu::fs_put(current.name, bytes_of(current.bytes));
    emu::fs_put(old_image, bytes_of("older image"));
    emu::fs_put("calibration.json", bytes_of(serialize_calibration(record).value()));
    return record;
  }

  Result<Calibration> write(const std::optional<FlatFieldFile>& image, CalibrationPart part) {
    // The text arrives as a view, so it is copied into a string that outlasts the call.
    return write_calibration_to_scanner(*session, {}, image, std::move(part),
                                        [this](std::string_view t) { texts.emplace_back(t); });
  }

  std::vector<std::string> texts;

 private:
  std::unique_ptr<ostrel::testing::TestLibrary> library_;
};

TEST_F(CalibrationWrite, NewRecordTakesTheFlatFieldAndCarriesOverTheLegacyRotation) {
  // TestLibrary makes only the root, and opening a file for writing does not create its folder.
  fs::create_directories(folder());
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // write looks for it.
  std::ofstream(folder() / "rotation.json") << R"({"degrees": 0.25})";
  emu::fs_put(old_image, bytes_of("an image no record names"));

  const FlatFieldFile file{new_image, std::string(10000, 'x')};
  auto written = write(file, uniformity_for(file));
  ASSERT_TRUE(written.ok()) << written.error().chain();

  const std::string stored = text_of(emu::fs_get("calibration.json"));
  auto record = parse_calibration_record(stored, {});
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->schema_version, 1u);
  EXPECT_EQ(record->scanner, zero_id);
  // Both parts are optional and are dereferenced below, so the test stops here if either is
  // absent.
  ASSERT_TRUE(record->uniformity && record->rotation);
  EXPECT_EQ(record->uniformity->image, new_image);
  EXPECT_EQ(record->rotation->degrees, 0.25);
  EXPECT_NE(record->rotation->note.value_or("").find("carried over from rotation.json"), std::string::npos);
  EXPECT_EQ(*written, *record);

  // Only the new image is left; nothing half-written.
  const auto names = emu::fs_list();
  EXPECT_EQ(std::count(names.begin(), names.end(), old_image), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "calibration.json.new"), 0);
  EXPECT_EQ(text_of(emu::fs_get(new_image)), file.bytes);

  // The library's copy is the scanner's, byte for byte, and the legacy
  // rotation file is gone.
  std::ifstream copy(folder() / "calibration.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), stored);
  EXPECT_FALSE(fs::exists(folder() / "rotation.json"));
  EXPECT_TRUE(fs::exists(folder() / new_image));

  // Guards the index size() - 2 below. Only the first text and the last two are fixed; the number
  // of percentages between them is left open.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "Saving to the scanner…");
  EXPECT_EQ(texts[texts.size() - 2], "Saving to the scanner… 100%");
  EXPECT_EQ(texts.back(), "Checking what the scanner holds…");
}

TEST_F(CalibrationWrite, RotationKeepsTheFlatFieldPartAndWritesNoImage) {
  const Calibration before = seed_calibrated_scanner();
  auto written = write(std::nullopt, rotation_of(-0.31));
  ASSERT_TRUE(written.ok()) << written.error().chain();

  auto record = parse_calibration_record(text_of(emu::fs_get("calibration.json")), {});
  ASSERT_TRUE(record.ok()) << record.error();
  // Only the rotation is new: the flat-field part and the unknown key come from the record already
  // in the scanner, and the image that record names must not be pruned.
  EXPECT_EQ(record->uniformity, before.uniformity);
  EXPECT_EQ(record->other_keys, before.other_keys);
  ASSERT_TRUE(record->rotation);
  EXPECT_EQ(record->rotation->degrees, -0.31);
  EXPECT_TRUE(emu::fs_get(before.uniformity->image));
  // No image, so no saving texts (the rotation step drops even this one).
  EXPECT_EQ(texts, std::vector<std::string>{"Checking what the scanner holds…"});
}

TEST_F(CalibrationWrite, LaterLayoutIsRefusedBeforeAnythingIsWritten) {
  // The record carries the right scanner id, so its layout is the only ground for refusal.
  emu::fs_put("calibration.json", bytes_of(R"({"schema_version": 2, "scanner": ")" + zero_id + R"("})"));
  const auto names_before = emu::fs_list();
  const FlatFieldFile file{new_image, "bytes"};
  auto written = write(file, uniformity_for(file));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().chain(), "the scanner was calibrated by a later Ostrel; update Ostrel to calibrate it");
  EXPECT_EQ(emu::fs_list(), names_before);
  // No progress text either: the refusal comes before saving is announced.
  EXPECT_TRUE(texts.empty());
}

TEST_F(CalibrationWrite, RecordOfAnotherScannerIsReplacedWithAWarning) {
  // The helper's default id is test_scanner_id, not this session's. Unlike a later layout, a
  // foreign record does not stop the write.
  emu::fs_put("calibration.json", bytes_of(ostrel::testing::record_with_flat_field(old_image, std::string(64, 'a'))));
  ostrel::testing::LogCapture log;
  auto written = write(std::nullopt, rotation_of(0.1));
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // The foreign record's flat field is not carried over into the new one.
  EXPECT_FALSE(written->uniformity);
  const auto warned = log.matching("calibration: the scanner's record is replaced: it belongs to scanner ");
  EXPECT_EQ(warned.size(), 1u);
}

TEST(FlatFieldSpace, ShortfallInWholeKilobytes) {
  // 2,000,000 bytes need 2,065,536 free.
  EXPECT_EQ(flat_field_space_shortfall(1'048'576, 2'000'000),
            "the scanner's storage has 1024 KB free and the flat field needs 2017 KB");
  // One byte short. 2,065,535 / 1024 and 2,065,536 / 1024 both round down to 2017, so the text
  // shows equal figures although the space does not suffice.
  EXPECT_EQ(flat_field_space_shortfall(2'065'535, 2'000'000),
            "the scanner's storage has 2017 KB free and the flat field needs 2017 KB");
  // Free space equal to the need, 2,000,000 + 65,536, is enough.
  EXPECT_EQ(flat_field_space_shortfall(2'065'536, 2'000'000), std::nullopt);
}

TEST_F(CalibrationWrite, ShortStorageFailsAfterPruningOtherImages) {
  emu::fs_put(old_image, std::vector<uint8_t>(4096, 1));
  // In use: 2 + factory record 1 + old image 1 = 4 blocks, then 3 after the
  // prune, leaving 256 blocks = 1,048,576 bytes.
  emu::fs_set(emu::FsCondition{.block_count = 259});
  const FlatFieldFile file{new_image, std::string(2'000'000, 'x')};
  auto written = write(file, uniformity_for(file));
  ASSERT_FALSE(written.ok());
  // The figure proves that pruning comes before the check: with the old image still stored, 255
  // blocks of 4096 bytes would be free and the text would say 1020 KB.
  EXPECT_EQ(written.error().chain(), "the scanner's storage has 1024 KB free and the flat field needs 2017 KB");
  EXPECT_FALSE(emu::fs_get(old_image));
  EXPECT_FALSE(emu::fs_get(new_image));
  EXPECT_FALSE(emu::fs_get("calibration.json"));
}

// A failed write of the image or of the record, or a failed rename, leaves
// the old record and its image in place and nothing of the new one.
TEST_F(CalibrationWrite, FailuresKeepTheOldCalibrationWhole) {
  struct Case {
    scanners::FsOp op;
    int skip;  // operations of that kind that succeed first
    std::string message;
  };
  // The first write that fails is reported as the flat field's, since the image goes before the
  // record. When the rename fails the new image is already stored, so it has to be removed again.
  const Case cases[] = {
      {scanners::FsOp::Write, 0, "the flat field could not be written to the scanner: "},
      {scanners::FsOp::Rename, 0, "the calibration record could not be written to the scanner: "},
  };
  for (const Case& c : cases) {
    // The session is closed before the emulator is reset and a new one opened after it, so no row
    // works with a session from before the reset.
    session.reset();
    emu::reset();
    emu::set_pace(emu::Pace::Fast);
    session = scanners::open_velket_session({}, true).value();
    const Calibration before = seed_calibrated_scanner();
    const std::string old_record = text_of(emu::fs_get("calibration.json"));
    // Armed last, after the session is open and the old calibration is in place, so that the
    // failure falls on the write below.
    emu::fs_fail_next(static_cast<uint16_t>(c.op), -5);

    const FlatFieldFile file{new_image, std::string(9000, 'y')};
    auto written = write(file, uniformity_for(file));
    ASSERT_FALSE(written.ok()) << c.message;
    // rfind from position 0 can match only at the start, so this tests for a prefix; the cause
    // that follows is left open.
    EXPECT_EQ(written.error().chain().rfind(c.message, 0), 0u) << written.error().chain();
    EXPECT_EQ(text_of(emu::fs_get("calibration.json")), old_record);
    EXPECT_TRUE(emu::fs_get(before.uniformity->image));
    EXPECT_FALSE(emu::fs_get(new_image)) << c.message;
    EXPECT_FALSE(emu::fs_get("calibration.json.new")) << c.message;
  }
}

TEST_F(CalibrationWrite, ImageThatDoesNotMatchItsHashFailsTheReadBack) {
  const FlatFieldFile file{new_image, "the image"};
  Uniformity u = uniformity_for(file);
  // The size still fits and only the digest is wrong. It is not compared before writing, so the
  // mismatch shows when the scanner's files are read back.
  u.sha256 = sha256_hex(std::string_view("other bytes"));
  auto written = write(file, u);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "the calibration was written to the scanner but did not read back");
  EXPECT_TRUE(written.error().chain().ends_with("does not match the record's hash")) << written.error().chain();
  // The library takes a copy only after the image has matched the record, so none appears here.
  EXPECT_FALSE(fs::exists(folder() / "calibration.json"));
  // The scanner holds the new record all the same.
  EXPECT_TRUE(emu::fs_get(new_image));
}

}  // namespace
}  // namespace ostrel::pipeline
