#include "records/binary_records.h"

#include "base/file_io.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::records {
namespace {

namespace fs = std::filesystem;

uint32_t u32_at(std::span<const unsigned char> b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(BinaryHeads, InfraredHeaderHasItsMagicFieldsAndSize) {
  const auto b = encode_infrared_header({1536, 3840});
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "OIR1");
  EXPECT_EQ(u32_at(b, 4), 1536u);
  EXPECT_EQ(u32_at(b, 8), 3840u);
  uint64_t sixteen = 0;
  std::memcpy(&sixteen, b.data() + 12, 8);
  EXPECT_EQ(sixteen, 16u);
  EXPECT_EQ(decode_infrared_header(b).value(), (InfraredHeader{1536, 3840}));
  EXPECT_EQ(infrared_file_bytes({1536, 3840}), 20u + 2u * 1536 * 3840);
}

TEST(BinaryHeads, HeatmapHeaderHasItsMagicAndFourWidths) {
  const HeatmapHeader h{256, 1920, 512, 3840};
  const auto b = encode_heatmap_header(h);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "OLH1");
  EXPECT_EQ(u32_at(b, 4), 256u);
  EXPECT_EQ(u32_at(b, 8), 1920u);
  EXPECT_EQ(u32_at(b, 12), 512u);
  EXPECT_EQ(u32_at(b, 16), 3840u);
  EXPECT_EQ(decode_heatmap_header(b).value(), h);
  EXPECT_EQ(heatmap_file_bytes(h), 20u + 256u * 1920);
}

// Sizes computed from a header must not wrap: 20 + 2 x (2^32 - 1) x (2^31 + 1)
// wraps to 4,294,967,314 in 64 bits, which a sparse file can match.
TEST(BinaryHeads, SizesFromAHeaderNeverWrap) {
  EXPECT_EQ(infrared_file_bytes({UINT32_MAX, (1u << 31) + 1}), std::nullopt);
  // One row fewer still fits: 2^64 - 2^32 + 20.
  EXPECT_EQ(infrared_file_bytes({UINT32_MAX, 1u << 31}), std::optional<uint64_t>(0xFFFF'FFFF'0000'0014));
  EXPECT_EQ(heatmap_file_bytes({UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}),
            std::optional<uint64_t>(uint64_t{UINT32_MAX} * UINT32_MAX + 20));
}

TEST(BinaryHeads, DamagedHeadsAreRefused) {
  auto ir = encode_infrared_header({1, 2});
  auto hm = encode_heatmap_header({1, 2, 3, 4});
  EXPECT_FALSE(decode_infrared_header(std::span(ir.data(), 19)).ok());
  EXPECT_FALSE(decode_heatmap_header(std::span(hm.data(), 19)).ok());
  ir[12] = 17;
  EXPECT_FALSE(decode_infrared_header(ir).ok());
  // Each other's magic.
  EXPECT_FALSE(decode_infrared_header(hm).ok());
  EXPECT_FALSE(decode_heatmap_header(encode_infrared_header({1, 2})).ok());
}

TEST(BinaryHeads, CellColumnOfAScanColumn) {
  struct Case {
    HeatmapHeader header;
    uint64_t x;
    uint32_t column;
  } cases[] = {
      {{500, 4, 1000, 8}, 1001, 500},  // half resolution
      {{500, 4, 1001, 8}, 1001, 500},  // one odd column more
      {{0, 4, 0, 8}, 10, 0},           // nothing mapped yet
      // A saturated frame edge far past any roll stays far past it.
      {{500, 4, 1000, 8}, UINT64_MAX, UINT32_MAX},
      {{500, 4, 1000, 8}, uint64_t{1} << 40, UINT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(heatmap_cell_column(c.header, c.x), c.column) << c.x;
}

// A heat map of 6 cell columns of 3 cells, cell (c, r) = 10 c + r.
fs::path write_heatmap(const std::string& name, size_t cut_bytes = 0) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "records";
  fs::create_directories(dir);
  const auto head = encode_heatmap_header({6, 3, 12, 6});
  std::string bytes(head.begin(), head.end());
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 3; ++r) bytes.push_back(static_cast<char>(10 * c + r));
  bytes.resize(bytes.size() - cut_bytes);
  EXPECT_EQ(write_whole_file(dir / name, bytes), 0);
  return dir / name;
}

TEST(HeatmapWindow, ColumnsOnDiskBecomeRowsOfTheWindow) {
  testing::LogCapture log;
  const auto w = read_heatmap_window(write_heatmap("window.raw"), 4, 10, {12, 6}, "ostrel::test");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->first_column, 2u);
  EXPECT_EQ(w->columns, 3u);
  EXPECT_EQ(w->cells, (std::vector<uint8_t>{20, 30, 40, 21, 31, 41, 22, 32, 42}));
  EXPECT_TRUE(log.lines().empty());
}

TEST(HeatmapWindow, AShortOrForeignFileIsNoMapWithAWarning) {
  testing::LogCapture log;
  EXPECT_FALSE(read_heatmap_window(write_heatmap("short.raw", 1), 0, 12, {12, 6}, "ostrel::test").has_value());
  ASSERT_EQ(log.matching("is not used").size(), 1u);
  EXPECT_NE(log.matching("is not used")[0].find("37 bytes long, but its header promises 38 bytes"), std::string::npos);
  log.clear();
  const fs::path foreign = fs::path(OSTREL_TEST_OUT) / "records" / "foreign.raw";
  ASSERT_EQ(write_whole_file(foreign, std::string(40, 'x')), 0);
  EXPECT_FALSE(read_heatmap_window(foreign, 0, 12, LARGEST_SCAN, "ostrel::test").has_value());
  EXPECT_EQ(log.matching("OLH1").size(), 1u);
  log.clear();
  EXPECT_FALSE(
      read_heatmap_window(fs::path(OSTREL_TEST_OUT) / "records" / "absent.raw", 0, 12, LARGEST_SCAN, "ostrel::test"));
  EXPECT_TRUE(log.lines().empty());  // no map yet is not a fault
}

TEST(InfraredWindow, ReadsStoredColumnsAndRefusesAShortFile) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "records";
  fs::create_directories(dir);
  // 4 columns of 3 samples, sample (x, y) = 100 x + y.
  const auto head = encode_infrared_header({4, 3});
  std::string bytes(head.begin(), head.end());
  for (uint16_t x = 0; x < 4; ++x)
    for (uint16_t y = 0; y < 3; ++y) {
      const uint16_t v = static_cast<uint16_t>(100 * x + y);
      bytes.append(reinterpret_cast<const char*>(&v), 2);
    }
  ASSERT_EQ(write_whole_file(dir / "ir.raw", bytes), 0);
  testing::LogCapture log;
  const auto w = read_infrared_window(dir / "ir.raw", 1, 9, {4, 3}, "ostrel::test");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->first_column, 1u);
  EXPECT_EQ(w->columns, 3u);
  EXPECT_EQ(w->samples, (std::vector<uint16_t>{100, 101, 102, 200, 201, 202, 300, 301, 302}));
  bytes.pop_back();
  ASSERT_EQ(write_whole_file(dir / "ir_short.raw", bytes), 0);
  EXPECT_FALSE(read_infrared_window(dir / "ir_short.raw", 0, 4, {4, 3}, "ostrel::test").has_value());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::warn);
  EXPECT_NE(log.lines()[0].message.find("43 bytes long, but its header promises 44 bytes"), std::string::npos)
      << log.lines()[0].message;
}

// A file of `length` bytes that begins with `head` and is sparse beyond it, so
// that a header's promise can be matched without writing gigabytes. Removed
// when the test ends.
class SparseFile {
 public:
  SparseFile(const std::string& name, std::span<const unsigned char> head, uint64_t length)
      : path_(fs::path(OSTREL_TEST_OUT) / "records" / name) {
    fs::create_directories(path_.parent_path());
    EXPECT_EQ(write_whole_file(path_, std::string(head.begin(), head.end())), 0);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0) << path_;
    ::close(fd);
  }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;
  ~SparseFile() { fs::remove(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads with `read`, which must find no map in `path`, and checks the one
// WARN that says why.
template <class Read>
void expect_not_used(const fs::path& path, const std::string& why, Read read) {
  testing::LogCapture log;
  EXPECT_FALSE(read().has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].message, fmt::format("the map {} is not used: {}", path.string(), why));
}

// Headers that describe more than a roll can be are refused before anything
// is reserved for them, in a sentence naming the file; a file of exactly the
// length such a header promises (sparse, so the fixture stays small) does not
// make them acceptable.
TEST(InfraredWindow, AHeaderLargerThanTheRollIsRefused) {
  struct Case {
    const char* name;
    InfraredHeader header;
    uint64_t length;
    ScanExtent roll;
    uint32_t x1;
    std::string why;
  } cases[] = {
      // 20 + 2 x width x height wraps to this length in 64 bits.
      {"wrapping",
       {UINT32_MAX, (1u << 31) + 1},
       4'294'967'314,
       LARGEST_SCAN,
       5000,
       "The infrared file says it holds 4294967295 columns of 2147483649 rows, more than the roll's 4194304 columns "
       "of 4194304 rows."},
      {"wrapping, one column",
       {UINT32_MAX, (1u << 31) + 1},
       4'294'967'314,
       LARGEST_SCAN,
       1,
       "The infrared file says it holds 4294967295 columns of 2147483649 rows, more than the roll's 4194304 columns "
       "of 4194304 rows."},
      // Whole and unwrapped, but one column longer than a scan file holds.
      {"wider than any scan",
       {4'194'305, 1},
       20 + 2 * 4'194'305,
       LARGEST_SCAN,
       4'194'305,
       "The infrared file says it holds 4194305 columns of 1 rows, more than the roll's 4194304 columns of 4194304 "
       "rows."},
      {"higher than the roll",
       {2, 3841},
       20 + 2 * 2 * 3841,
       {1024, 3840},
       2,
       "The infrared file says it holds 2 columns of 3841 rows, more than the roll's 1024 columns of 3840 rows."},
      // Longer than the roll and the film an automatic stop runs past its end.
      {"longer than the roll",
       {1024 + COLUMNS_SCANNED_PAST_THE_END + 1, 2},
       20 + 2 * uint64_t{1024 + COLUMNS_SCANNED_PAST_THE_END + 1} * 2,
       {1024, 3840},
       1,
       "The infrared file says it holds 66561 columns of 2 rows, more than the roll's 1024 columns of 3840 rows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseFile file("hostile_ir.raw", encode_infrared_header(c.header), c.length);
    expect_not_used(file.path(), c.why,
                    [&] { return read_infrared_window(file.path(), 0, c.x1, c.roll, "ostrel::test"); });
  }
}

TEST(HeatmapWindow, AHeaderLargerThanItsScanOrTheRollIsRefused) {
  struct Case {
    const char* name;
    HeatmapHeader header;
    uint64_t length;
    ScanExtent roll;
    std::string why;
  } cases[] = {
      // One column of 2^32 - 1 cells: a 4 GiB read for a single column.
      {"one column of four billion cells",
       {1, UINT32_MAX, 2, UINT32_MAX},
       20 + uint64_t{UINT32_MAX},
       LARGEST_SCAN,
       "The heat map says it covers a scan of 2 by 4294967295 pixels, more than the roll's 4194304 by 4194304."},
      {"the same with a modest scan",
       {1, UINT32_MAX, 2, 3840},
       20 + uint64_t{UINT32_MAX},
       LARGEST_SCAN,
       "The heat map says it has 1 by 4294967295 cells, more than the 2 by 3840 pixels of the scan it covers."},
      {"wider than its scan",
       {13, 3, 12, 6},
       20 + 13 * 3,
       {12, 6},
       "The heat map says it has 13 by 3 cells, more than the 12 by 6 pixels of the scan it covers."},
      {"its scan longer than the roll",
       {6, 3, 10 + COLUMNS_SCANNED_PAST_THE_END + 1, 6},
       20 + 6 * 3,
       {10, 6},
       "The heat map says it covers a scan of 65547 by 6 pixels, more than the roll's 10 by 6."},
      {"its scan higher than the roll",
       {6, 3, 12, 6},
       20 + 6 * 3,
       {12, 5},
       "The heat map says it covers a scan of 12 by 6 pixels, more than the roll's 12 by 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseFile file("hostile_heatmap.raw", encode_heatmap_header(c.header), c.length);
    expect_not_used(file.path(), c.why, [&] { return read_heatmap_window(file.path(), 0, 2, c.roll, "ostrel::test"); });
  }
}

// A roll ended by the automatic stop has its scan file cut at the last
// frame, but its infrared channel and heat map cover the film scanned past
// that end: both are still read, up to the most a stop runs on.
TEST(RollFilesPastTheEnd, TheFilmScannedPastAnAutomaticStopsEndIsRead) {
  const ScanExtent roll{39'424, 6};
  const uint32_t scanned = roll.columns + COLUMNS_SCANNED_PAST_THE_END;
  {
    const SparseFile ir("past_end_ir.raw", encode_infrared_header({scanned, 6}), 20 + uint64_t{2} * scanned * 6);
    const auto window = read_infrared_window(ir.path(), 0, 512, roll, "ostrel::test");
    ASSERT_TRUE(window.has_value());
  }
  {
    const SparseFile map("past_end_heatmap.raw", encode_heatmap_header({scanned / 4, 3, scanned, 6}),
                         20 + uint64_t{scanned / 4} * 3);
    const auto window = read_heatmap_window(map.path(), 0, 512, roll, "ostrel::test");
    ASSERT_TRUE(window.has_value());
  }
}

TEST(LintStream, HeaderChecksInTheWorkersOrder) {
  const auto good = encode_lint_stream_header(3840);
  const auto parsed = decode_lint_stream_header(good);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->height, 3840u);
  struct Case {
    std::vector<unsigned char> bytes;
    std::string error;
  } cases[] = {
      {{}, "failed to fill whole buffer"},
      {std::vector<unsigned char>(12, 0), "bad stream magic [0, 0, 0, 0] (expected OLW1)"},
      {{'O', 'L', 'W', '1', 0, 0, 0, 0, 1, 8, 0, 0}, "unsupported pixel format: channels=1 bitdepth=8"},
      {{'O', 'L', 'W', '1', 0, 0, 0, 0, 3, 8, 0, 0}, "stream header height is 0"},
  };
  for (const Case& c : cases) {
    const auto r = decode_lint_stream_header(c.bytes);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(LintStream, MessagesRoundTrip) {
  const auto head = encode_lint_column_frame_head({1024, 512});
  EXPECT_EQ(head[0], 1);
  const auto decoded = decode_lint_column_frame_head(std::span(head).subspan(1));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->x, 1024u);
  EXPECT_EQ(decoded->width, 512u);
  const auto zero = encode_lint_column_frame_head({7, 0});
  EXPECT_EQ(decode_lint_column_frame_head(std::span(zero).subspan(1)).error().message, "column frame with width 0");

  const LintFrameMessage m{2048, {{1024, 1536}, {0, 600}}};
  const auto bytes = encode_lint_frame_message(m);
  ASSERT_EQ(bytes.size(), 9u + 16u);
  EXPECT_EQ(bytes[0], 2);
  const auto [watermark, count] = decode_lint_frame_message_head(std::span<const unsigned char, 8>(bytes.data() + 1, 8));
  EXPECT_EQ(watermark, 2048u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(decode_lint_intervals(std::span(bytes).subspan(9)), m.intervals);

  EXPECT_EQ(decode_lint_tag(LINT_END_OF_STREAM).value(), LintTag::end_of_stream);
  EXPECT_EQ(decode_lint_tag(7).error().message, "unknown frame tag 7");
}

}  // namespace
}  // namespace ostrel::records
