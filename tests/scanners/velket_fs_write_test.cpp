// Writes, renaming and removal against the emulated scanner's file system.
#include "scanners/velket_fs_write.h"

#include "scanners/velket_fs.h"
#include "session_fixture.h"

#include <gmock/gmock.h>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::SessionTest;
namespace emu = usb::emu;

// The i / 4093 term keeps the 4096-byte chunks apart. Since i * 13 alone repeats every 256 bytes,
// all chunks would otherwise look the same and a swapped or repeated chunk would go unnoticed.
// With salt 0, byte 0 is 0 and byte 4096 is 53248 + 1, which truncates to 1.
std::vector<uint8_t> salted_bytes(size_t n, uint8_t salt = 0) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 4093 + salt);
  return b;
}

class ScannerFsWrite : public SessionTest {
 protected:
  // The file-system OUT operations sent since the last clear, as "0x11/3"
  // (operation and argument).
  static std::vector<std::string> outs() {
    std::vector<std::string> out;
    for (const auto& r : sent(0x19)) {
      // Request type 0x40 is a vendor request from host to device, so IN requests under the same
      // number 0x19 are left out of the list.
      if (r.setup.request_type == 0x40) out.push_back(fmt::format("0x{:02X}/{}", r.setup.value, r.setup.index));
    }
    return out;
  }
  static std::vector<usb::emu::ControlRecord> outs_of(uint16_t op) {
    std::vector<usb::emu::ControlRecord> out;
    for (auto& r : sent(0x19)) {
      if (r.setup.request_type == 0x40 && r.setup.value == op) out.push_back(r);
    }
    return out;
  }
};

TEST_F(ScannerFsWrite, WritesReadBackEqualWithProgressAfterEveryChunk) {
  // One report follows each 4096-byte chunk, and the percentage is cut, not rounded: after the
  // first of 4097 bytes' two chunks, 99.97 shows as 99%. Of 512 chunks, the third stands at 0.58
  // and still shows 0%. An empty file sends no chunk and so reports nothing.
  const struct {
    size_t size;
    std::vector<std::string> first_reports;  // the first few, when more are made
    size_t reports;
  } cases[] = {
      {0, {}, 0},
      {1, {"Saving to the scanner… 100%"}, 1},
      {4096, {"Saving to the scanner… 100%"}, 1},
      {4097, {"Saving to the scanner… 99%", "Saving to the scanner… 100%"}, 2},
      {2u << 20, {"Saving to the scanner… 0%", "Saving to the scanner… 0%", "Saving to the scanner… 0%"}, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    emu::fs_put("data.bin", salted_bytes(100, 9));  // an older file, replaced
    // The whole list of operations is compared below, so the requests of the case before must be
    // gone.
    emu::clear_requests();
    const auto bytes = salted_bytes(c.size);
    std::vector<std::string> reports;
    auto r = velket_fs_write_file_progress(*session, "data.bin", bytes,
                                           [&](const std::string& t) { reports.push_back(t); });
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(emu::fs_get("data.bin"), bytes);
    ASSERT_EQ(reports.size(), c.reports);
    for (size_t i = 0; i < c.first_reports.size(); ++i) EXPECT_EQ(reports[i], c.first_reports[i]);
    if (!reports.empty()) EXPECT_EQ(reports.back(), "Saving to the scanner… 100%");
    // Open for writing, one Write per chunk numbered from 0, then Close.
    std::vector<std::string> expected{"0x10/14"};
    // Counts the chunks rounded up: 4097 bytes give i = 0 and 1, 4096 bytes give only i = 0.
    for (size_t i = 0; i * 4096 < c.size; ++i) expected.push_back(fmt::format("0x11/{}", i));
    expected.push_back("0x12/0");
    EXPECT_THAT(outs(), ElementsAreArray(expected));
    const auto writes = outs_of(0x11);
    // The last chunk carries just the remainder, without padding: 4097 - 1 * 4096 = 1 byte, while
    // an exact 4096 leaves a full chunk.
    if (!writes.empty()) EXPECT_EQ(writes.back().data.size(), c.size - (writes.size() - 1) * 4096);
  }
}

TEST_F(ScannerFsWrite, WithoutProgressTheSameBytesArrive) {
  const auto bytes = salted_bytes(10000);
  ASSERT_TRUE(velket_fs_write_file(*session, "calibration.json.new", bytes).ok());
  EXPECT_EQ(emu::fs_get("calibration.json.new"), bytes);
}

TEST_F(ScannerFsWrite, PathRuleIsCheckedBeforeAnyTransfer) {
  const std::vector<uint8_t> one{1};
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it would
  // end at "a" and be a valid path.
  for (const std::string& bad : {std::string(), std::string(256, 'p'), std::string("a\0b", 3)}) {
    emu::clear_requests();
    auto w = velket_fs_write_file(*session, bad, one);
    // The source name is valid here, so the refusal can only come from the target name.
    auto n = velket_fs_rename(*session, "factory.json", bad);
    auto m = velket_fs_remove(*session, bad);
    for (const auto* r : {&w, &n, &m}) {
      ASSERT_FALSE(r->ok());
      EXPECT_THAT(r->error().text(), HasSubstr("1..255 bytes of UTF-8"));
    }
    EXPECT_TRUE(outs().empty());
  }
  // 255 bytes is the upper bound itself and must still be accepted.
  const std::string longest(255, 'p');
  ASSERT_TRUE(velket_fs_write_file(*session, longest, one).ok());
  EXPECT_EQ(emu::fs_get(longest), one);
}

TEST_F(ScannerFsWrite, AFailedWriteStillClosesAndKeepsTheOldFile) {
  const auto old_bytes = salted_bytes(5000, 3);
  // The 40000 bytes would take ten chunks, so counts of 4 and 1 show that sending stops at the
  // chunk that is refused.
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    size_t writes_sent;
  } cases[] = {
      {"full device", [] { emu::fs_set({.block_count = 8}); }, "NOSPC (-28)", 4},
      {"refused chunk", [] { emu::fs_fail_next(0x11, -5); }, "(-5)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the default file system back, so that the small device of the first case does not carry
    // over. The old file is stored before arrange() brings in the fault.
    emu::fs_set({});
    emu::fs_put("old.bin", old_bytes);
    c.arrange();
    emu::clear_requests();
    auto r = velket_fs_write_file(*session, "old.bin", salted_bytes(40000));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), HasSubstr(c.error));
    EXPECT_THAT(r.error().text(), HasSubstr("old.bin"));
    EXPECT_EQ(outs_of(0x11).size(), c.writes_sent);
    EXPECT_EQ(outs().back(), "0x12/0");
    // Close was sent after the failed Write, yet the old contents stand: closing must not put a
    // partly written file in place.
    EXPECT_EQ(emu::fs_get("old.bin"), old_bytes);
  }
}

TEST_F(ScannerFsWrite, TheWritesErrorWinsOverAFailingClose) {
  // Unmounting after the first chunk refuses the second Write and the Close.
  auto r = velket_fs_write_file_progress(*session, "x.bin", salted_bytes(5000),
                                         [](const std::string&) { emu::fs_set({.mounted = false}); });
  ASSERT_FALSE(r.ok());
  const auto* fs = r.error().get_if<VelketError::Fs>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->op, 0x11);
  EXPECT_EQ(fs->code, -1000);
  EXPECT_THAT(outs(), ElementsAreArray({"0x10/14", "0x11/0", "0x11/1", "0x12/0"}));
}

TEST_F(ScannerFsWrite, OnlyAFailingCloseIsItsOwnError) {
  // The single Write succeeds here, so the failure of the Close is the only one there is to
  // report.
  emu::fs_fail_next(0x12, -28);
  auto r = velket_fs_write_file(*session, "x.bin", salted_bytes(10));
  ASSERT_FALSE(r.ok());
  const auto* fs = r.error().get_if<VelketError::Fs>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->op, 0x12);
  EXPECT_EQ(fs->path, "x.bin");
}

TEST_F(ScannerFsWrite, RenameReplacesTheTargetInOneStep) {
  const auto old_record = salted_bytes(300, 1), new_record = salted_bytes(400, 2);
  emu::fs_put("calibration.json", old_record);
  emu::fs_put("calibration.json.new", new_record);
  emu::clear_requests();
  ASSERT_TRUE(velket_fs_rename(*session, "calibration.json.new", "calibration.json").ok());
  const auto renames = outs_of(0x15);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(outs().size(), 1u);
  // The payload is both names with one zero byte between them and none at the end: 20 + 1 + 16 =
  // 37, which puts the separator at index 20.
  ASSERT_EQ(renames[0].data.size(), 37u);
  EXPECT_EQ(renames[0].data[20], 0);
  EXPECT_EQ(emu::fs_get("calibration.json"), new_record);
  EXPECT_FALSE(emu::fs_get("calibration.json.new"));

  emu::fs_fail_next(0x15, -5);
  auto refused = velket_fs_rename(*session, "calibration.json", "other.json");
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().get_if<VelketError::Fs>(), nullptr);
  // A failed rename names the target in its error, not the source.
  EXPECT_EQ(refused.error().get_if<VelketError::Fs>()->path, "other.json");
}

TEST_F(ScannerFsWrite, RemovalDeletesOrNamesTheMissingFile) {
  emu::fs_put("uniformity-20260101T000000Z.tiff", salted_bytes(10));
  ASSERT_TRUE(velket_fs_remove(*session, "uniformity-20260101T000000Z.tiff").ok());
  EXPECT_FALSE(emu::fs_get("uniformity-20260101T000000Z.tiff"));
  auto again = velket_fs_remove(*session, "uniformity-20260101T000000Z.tiff");
  ASSERT_FALSE(again.ok());
  const auto* fs = again.error().get_if<VelketError::Fs>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->code, -2);
  EXPECT_EQ(fs->path, "uniformity-20260101T000000Z.tiff");
}

TEST(ScannerFsWriteDeadline, ThirtySecondsPlusOnePerWhole20000Bytes) {
  // The division drops the remainder: 2 MiB is 2097152 / 20000 = 104 whole steps, so 30 + 104 =
  // 134 seconds.
  const std::pair<uint64_t, int64_t> cases[] = {{0, 30}, {19999, 30}, {20000, 31}, {1000000, 80}, {2u << 20, 134}};
  for (const auto& [bytes, seconds] : cases) EXPECT_EQ(fs_write_deadline(bytes).count(), seconds) << bytes;
}

TEST_F(ScannerFsWrite, APassedDeadlineAbandonsTheWriteWithoutClosing) {
  // The Open and ten Writes cannot all be answered within 400 ms when each reply is held for 150
  // ms, so the deadline passes in the middle of the file.
  emu::hold_replies(std::chrono::milliseconds(150));
  auto r = run_with_deadline(session->runtime, std::chrono::milliseconds(400), [&] {
    return velket_fs_write_file_async(session->runtime, session->interface, "slow.bin", salted_bytes(40000));
  });
  // Lifted before the first ASSERT, which would leave the test early with the replies still held.
  emu::hold_replies({});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().get_if<VelketError::Timeout>(), nullptr);
  for (const auto& op : outs()) EXPECT_NE(op, "0x12/0");
  // Without a Close the chunks already sent never become a file under this name.
  EXPECT_FALSE(emu::fs_get("slow.bin"));
}

}  // namespace
}  // namespace ostrel::scanners
