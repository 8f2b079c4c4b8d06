// The file-system channel and the reads built on it, against the emulated
// scanner's file system.
#include "scanners/velket_fs.h"

#include "scanner_fixture.h"

#include <gmock/gmock.h>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ClaimedScannerTest;
namespace emu = usb::emu;

// Fills a file so that misplaced chunks show. The first term alone repeats every 256 bytes, which
// would make all 4096-byte chunks alike; the second breaks that. Byte 0 is 0, and byte 4096 is
// 28672 + 16, which is 16 in eight bits.
std::vector<uint8_t> numbered_bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

class ScannerFs : public ClaimedScannerTest {
 protected:
  // The default limit is the one for flat fields, so tests of other behaviour need not think about
  // size.
  Result<std::vector<uint8_t>, VelketError> read(const std::string& path, uint64_t max = flat_field_max_bytes) {
    return read_scanner_file_blocking(*rt, iface, path, max);
  }
};

TEST_F(ScannerFs, ReadsWholeFilesInChunksOf4096) {
  struct Case {
    size_t size;
    std::vector<std::string> reads;
  };
  // The number of reads follows from the size the scanner reports: 5000 is 4096 + 904, and 8192 is
  // two full chunks with no empty third read to find the end. An empty file is still opened and
  // closed.
  const std::vector<Case> cases{
      {0, {}},
      {5000, {"IN 0x81/4096", "IN 0x81/904"}},
      {8192, {"IN 0x81/4096", "IN 0x81/4096"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto bytes = numbered_bytes(c.size);
    emu::fs_put("data.bin", bytes);
    emu::clear_requests();
    auto got = read("data.bin");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, bytes);
    // The order on the wire is the stat request, its 8-byte result, the open, the reads and last
    // the close.
    std::vector<std::string> expected{"OUT 0x18", "IN 0x82/8", "OUT 0x10"};
    expected.insert(expected.end(), c.reads.begin(), c.reads.end());
    expected.push_back("OUT 0x12");
    EXPECT_THAT(fs_requests(), ElementsAreArray(expected));
  }
}

TEST_F(ScannerFs, PathRuleIsCheckedBeforeAnyTransfer) {
  const std::string longest(255, 'p');
  auto sent = read(longest);  // within the rule: it reaches the scanner, which has no such file
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text(), fmt::format("file system op 0x18 {}: NOENT (-2)", longest));

  struct Case {
    std::string path;
    std::string shown;
  };
  // The third path is built with an explicit length of 3; from the bare literal, the string would
  // end at the zero byte and be a valid "a".
  const std::vector<Case> bad{
      {"", "\"\""},
      {std::string(256, 'p'), "\"" + std::string(256, 'p') + "\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
  };
  for (const Case& c : bad) {
    emu::clear_requests();
    auto r = read(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), fmt::format("bad path {}: 1..255 bytes of UTF-8", c.shown));
    EXPECT_TRUE(fs_requests().empty());
  }
}

TEST_F(ScannerFs, MissingFileDirectoryAndUnmountedFileSystemAreFsErrors) {
  auto missing = read("calibration.json");
  ASSERT_FALSE(missing.ok());
  const auto* fs = missing.error().get_if<VelketError::Fs>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->op, 0x18);
  EXPECT_EQ(fs->code, -2);
  EXPECT_EQ(fs->path, "calibration.json");

  emu::clear_requests();
  // The stat succeeds and shows a directory, so the host makes up the error itself: it carries the
  // open's op 0x10, though no open was sent.
  auto folder = read("/");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(), "file system op 0x10 /: ISDIR (-21)");
  EXPECT_THAT(fs_requests(), ElementsAre("OUT 0x18", "IN 0x82/8"));  // no Open

  // The two calls report the same state differently: a read fails with the general NOT_MOUNTED
  // code, while the status call gives the error the mount itself ended with, -84.
  emu::fs_set({.mounted = false, .mount_error = -84});
  auto unmounted = read("factory.json");
  ASSERT_FALSE(unmounted.ok());
  EXPECT_EQ(unmounted.error().text(), "file system op 0x18 factory.json: NOT_MOUNTED (-1000)");
  auto free = velket_fs_stat(*rt, iface);
  ASSERT_FALSE(free.ok());
  EXPECT_EQ(free.error().message, "the scanner's file system is not mounted (error -84)");
}

TEST_F(ScannerFs, ReportedSizeAboveTheCallersLimitFailsBeforeOpening) {
  // 70 * 1024 is 71,680, above the 65,536 allowed for a factory record. The size from the stat is
  // enough to refuse, so the requests stop after its result.
  emu::fs_put("uniformity.tiff", numbered_bytes(70 * 1024));
  emu::clear_requests();
  auto r = read("uniformity.tiff", factory_record_max_bytes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "uniformity.tiff on the scanner is 71680 bytes, more than the 65536 bytes allowed");
  EXPECT_THAT(fs_requests(), ElementsAre("OUT 0x18", "IN 0x82/8"));
}

TEST_F(ScannerFs, EchoOfAnotherOperationIsAProtocolError) {
  emu::fs_echo_other_op_next();
  auto r = read("factory.json");
  ASSERT_FALSE(r.ok());
  const auto* fs = r.error().get_if<VelketError::Fs>();
  ASSERT_NE(fs, nullptr);
  // The error names the operation the host asked for and not the one echoed, so the message points
  // to the call that failed.
  EXPECT_EQ(fs->op, 0x18);  // the operation that was sent
  EXPECT_EQ(fs->code, -1001);
  EXPECT_THAT(r.error().text(), HasSubstr("PROTOCOL (-1001)"));
}

TEST_F(ScannerFs, RefusedReadEndsTheFileAndCloseStillFollows) {
  emu::fs_put("data.bin", numbered_bytes(5000));
  emu::fs_fail_next(0x81, 0);  // refused, result code not negative: end of file
  emu::clear_requests();
  auto r = read("data.bin");
  ASSERT_FALSE(r.ok());
  // A read that ends early is not passed off as a short file: the count is compared with the size
  // from the stat, and no partial bytes are returned.
  EXPECT_EQ(r.error().text(), "data.bin: read 0 of 5000 bytes");
  EXPECT_EQ(fs_requests().back(), "OUT 0x12");

  emu::fs_fail_next(0x81, -5);  // refused with a code: that failure, after Close
  emu::clear_requests();
  r = read("data.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "file system op 0x81 data.bin: IO (-5)");
  EXPECT_EQ(fs_requests().back(), "OUT 0x12");

  emu::fs_fail_next(0x82, 0);  // a refused Stat without a code is the transfer's error
  // The same refusal without a code ended the file during a read. A stat has no end of file to
  // report, so here the stall itself comes through.
  r = read("data.bin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "transfer error: endpoint stalled");
}

TEST_F(ScannerFs, ShortResultBlockIsNamed) {
  emu::set_reply_length(0x19, 7);
  auto r = read_fs_result(*rt, iface, fs_read_timeout);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "file system result: 7 bytes, expected 8");
}

TEST_F(ScannerFs, ListingIsSortedByteWiseWithoutDotEntries) {
  // The names are chosen for the order of their first bytes: B is 0x42, a is 0x61 and b is 0x62,
  // so the capital comes first, where an order that ignores case would put a first.
  emu::fs_put("b.txt", numbered_bytes(3));
  emu::fs_put("B.txt", numbered_bytes(10));
  emu::fs_put("a\xFFz", {});
  emu::clear_requests();
  auto r = list_scanner_dir_async(*rt, iface, "/", std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::vector<ScannerDirEntry> expected{
      {"B.txt", 10, false},
      {"a\xEF\xBF\xBDz", 0, false},  // the bad byte replaced by U+FFFD
      {"b.txt", 3, false},
      {"factory.json", static_cast<uint32_t>(emu::fs_get("factory.json")->size()), false},
  };
  // The size of factory.json is asked of the emulator, so the fixture's file can change without
  // breaking this comparison.
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(fs_requests().front(), "OUT 0x16");
  EXPECT_EQ(fs_requests().back(), "OUT 0x17");
}

TEST_F(ScannerFs, PassedDeadlineAbandonsTheListingWithoutClosing) {
  // With each reply held for 150 ms, two take 300 ms and a third would come at 450 ms, past the
  // deadline of 400 ms. The listing is thus cut off after it has begun.
  emu::hold_replies(std::chrono::milliseconds(150));
  auto r = list_scanner_dir_async(*rt, iface, "/", std::chrono::milliseconds(400));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().get_if<VelketError::Timeout>(), nullptr);
  for (const auto& req : fs_requests()) EXPECT_NE(req, "OUT 0x17");
}

TEST_F(ScannerFs, StatusGivesFreeSpaceAndTheDeferFlag) {
  emu::fs_set({.block_count = 100});
  auto free = velket_fs_stat(*rt, iface);
  ASSERT_TRUE(free.ok());
  // 97 free blocks of 4096 bytes are 397,312 bytes.
  EXPECT_EQ(*free, (100u - 3u) * 4096u);  // 2 blocks of the file system's own and 1 of factory.json
  auto defer = probe_scanner_fs_stat(*rt, iface);
  ASSERT_TRUE(defer.ok());
  EXPECT_FALSE(*defer);
  emu::fs_set({.defer = true});
  defer = probe_scanner_fs_stat(*rt, iface);
  ASSERT_TRUE(defer.ok());
  EXPECT_TRUE(*defer);

  // More blocks in use than exist must give 0; a plain unsigned subtraction of 12 from 10 would
  // wrap to a huge number.
  EXPECT_EQ(fs_free_bytes({.block_size = 4096, .block_count = 10, .blocks_in_use = 12}), 0u);
  // 99,999 * 65,536 is 6,553,534,464, more than 32 bits hold, so the product has to be formed in
  // 64 bits.
  EXPECT_EQ(fs_free_bytes({.block_size = 65536, .block_count = 100000, .blocks_in_use = 1}), 99999ull * 65536);

  // The info block is read with the same request 0x19 as the 8-byte result block but is 36 bytes
  // long, so each reader checks for its own length.
  emu::set_reply_length(0x19, 20);
  auto info = read_fs_info_async(*rt, iface);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().text(), "file system info: 20 bytes, expected 36");
}

}  // namespace
}  // namespace ostrel::scanners
