// The heat-map reader: what it refuses to open, which cells a range of scan
// columns reads, and the infrared refusal rule.
#include "defects/heatmap_reader.h"
#include "base/file_io.h"
#include "records/binary_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::defects {
namespace {

namespace fs = std::filesystem;

fs::path out_dir() {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "defects" / "heatmap_reader";
  fs::create_directories(dir);
  return dir;
}

// A map whose cell at (column c, row r) is c * 10 + r, written column after
// column; `cut` bytes are left off its end.
fs::path write_map(const std::string& name, const records::HeatmapHeader& h, size_t cut = 0) {
  const auto head = records::encode_heatmap_header(h);
  std::string bytes(head.begin(), head.end());
  for (uint32_t c = 0; c < h.map_width; ++c)
    for (uint32_t r = 0; r < h.map_height; ++r) bytes.push_back(static_cast<char>(c * 10 + r));
  bytes.resize(bytes.size() - cut);
  const fs::path path = out_dir() / name;
  EXPECT_EQ(write_whole_file(path, bytes), 0);
  return path;
}

// The roll the test maps cover: 16 columns of 8 rows.
constexpr records::ScanExtent roll{16, 8};

// A map that must open: the reader itself, or a failure of the test.
HeatmapReader open_map(const fs::path& path) {
  auto opened = open_heatmap_reader(path, roll);
  EXPECT_TRUE(opened.ok() && opened->has_value()) << (opened.ok() ? "missing" : opened.error().message);
  return opened.ok() && opened->has_value() ? std::move(**opened) : HeatmapReader{};
}

TEST(HeatmapReader, RefusesWhatIsNoWholeMap) {
  const records::HeatmapHeader good{8, 4, 16, 8};
  struct Case {
    const char* what;
    fs::path path;
    std::string error;
  };
  const fs::path short_head = out_dir() / "short_head.raw";
  ASSERT_EQ(write_whole_file(short_head, "OLH1\x08"), 0);
  const fs::path foreign = out_dir() / "foreign.raw";
  {
    auto bytes = records::encode_infrared_header({8, 4});
    ASSERT_EQ(write_whole_file(foreign, std::string(bytes.begin(), bytes.end()) + std::string(64, '\0')), 0);
  }
  const fs::path huge = out_dir() / "huge.raw";
  {
    auto bytes = records::encode_heatmap_header({65535, 65535, 65535, 65535});
    ASSERT_EQ(write_whole_file(huge, std::string(bytes.begin(), bytes.end()) + std::string(64, '\0')), 0);
  }
  const fs::path missing = out_dir() / "missing.raw";
  fs::remove(missing);
  const Case cases[] = {
      {"a folder", out_dir(), "opening " + out_dir().string() + ": "},
      {"shorter than a header", short_head, short_head.string() + " has a bad header"},
      {"another magic", foreign, foreign.string() + " has a bad header"},
      {"one cell short", write_map("cut.raw", good, 1), (out_dir() / "cut.raw").string() + " has a bad header"},
      {"no columns", write_map("zero_w.raw", {0, 4, 16, 8}), (out_dir() / "zero_w.raw").string() + " has a bad header"},
      {"no rows", write_map("zero_h.raw", {8, 0, 16, 8}), (out_dir() / "zero_h.raw").string() + " has a bad header"},
      // A header promising 4 GiB of cells over a file of a few bytes: refused
      // from the file's length, never by reserving what the header says.
      {"a huge promise", huge, huge.string() + " has a bad header"},
      // Whole files that describe more than the roll: the cells a frame
      // reads are bounded by the roll's height and length, whatever the
      // header says.
      {"more rows than the roll", write_map("tall.raw", {8, 9, 16, 9}),
       (out_dir() / "tall.raw").string() + " is not used: The heat map says it covers a scan of 16 by 9 pixels, more "
                                           "than the roll's 16 by 8."},
      // (past the film an automatic stop runs on after the roll's end)
      {"longer than the roll", write_map("long.raw", {8, 4, 16 + records::COLUMNS_SCANNED_PAST_THE_END + 1, 8}),
       (out_dir() / "long.raw").string() + " is not used: The heat map says it covers a scan of 65553 by 8 pixels"},
      {"more cells than its scan", write_map("dense.raw", {8, 9, 16, 8}),
       (out_dir() / "dense.raw").string() + " is not used: The heat map says it has 8 by 9 cells"},
  };
  for (const Case& c : cases) {
    auto opened = open_heatmap_reader(c.path, roll);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error().message.rfind(c.error, 0), 0u) << c.what << ": " << opened.error().message;
  }
  auto absent = open_heatmap_reader(missing, roll);
  ASSERT_TRUE(absent.ok()) << "a missing map is no failure: " << absent.error().message;
  EXPECT_FALSE(absent->has_value());
  auto opened = open_map(write_map("good.raw", good));
  EXPECT_EQ(opened.map_width, 8u);
  EXPECT_EQ(opened.map_height, 4u);
  EXPECT_EQ(opened.scan_width, 16u);
  EXPECT_FALSE(opened.refusal.has_value());
}

TEST(HeatmapReader, ReadsTheColumnsUnderARangeOfScanColumns) {
  HeatmapReader reader = open_map(write_map("columns.raw", {8, 4, 16, 8}));
  ASSERT_GE(reader.file.get(), 0);
  struct Case {
    uint64_t x0, x1;
    std::optional<std::pair<uint64_t, uint64_t>> first_and_count;
  };
  const Case cases[] = {
      {4, 10, {{2, 3}}},          // map columns 2, 3 and 4
      {0, 16, {{0, 8}}},          // the whole map
      {12, 1000, {{6, 2}}},       // held at the map's end
      {4, 5, std::nullopt},       // both ends in one map column
      {16, 40, std::nullopt},     // beyond the map
      {10, 4, std::nullopt},      // backwards
      {0, UINT64_MAX, {{0, 8}}},  // a saturated frame edge
      {UINT64_MAX, UINT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = read_heatmap_columns(reader, c.x0, c.x1);
    ASSERT_EQ(got.has_value(), c.first_and_count.has_value()) << c.x0 << ".." << c.x1;
    if (!got) continue;
    const auto [first, count] = *c.first_and_count;
    EXPECT_EQ(got->columns, count);
    EXPECT_EQ(got->rows, 4u);
    ASSERT_EQ(got->cells.size(), count * 4);
    for (uint64_t k = 0; k < count; ++k)
      for (uint64_t r = 0; r < 4; ++r) EXPECT_EQ(got->cells[k * 4 + r], (first + k) * 10 + r);
  }
  // In rows for the masks.
  const auto window = read_heatmap_window(reader, 4, 10);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 3u);
  EXPECT_EQ(window->height, 4u);
  for (uint64_t r = 0; r < 4; ++r)
    for (uint64_t k = 0; k < 3; ++k) EXPECT_EQ(window->cells[r * 3 + k], (2 + k) * 10 + r);

  HeatmapReader unscaled = std::move(reader);
  unscaled.scan_width = 0;
  EXPECT_FALSE(read_heatmap_columns(unscaled, 0, 16).has_value()) << "a scan width of 0 maps nothing";
}

TEST(HeatmapReader, AFileCutAfterOpeningReadsItsMissingCellsAsClean) {
  const fs::path path = write_map("cut_later.raw", {8, 4, 16, 8});
  HeatmapReader reader = open_map(path);
  ASSERT_GE(reader.file.get(), 0);
  ASSERT_EQ(::truncate(path.c_str(), records::HEATMAP_HEADER_BYTES + 6 * 4 + 2), 0);
  const auto got = read_heatmap_columns(reader, 12, 16);  // map columns 6 and 7
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cells, (std::vector<uint8_t>{60, 61, 0, 0, 0, 0, 0, 0}));
}

TEST(HeatmapReader, TheRefusalRuleAllowsATenthAndNotOneCellMore) {
  // 100 cells; 10 at the level are allowed, 11 are not, and cells just
  // under the level never count.
  struct Case {
    int at_level;
    int just_under;
    bool refused;
  };
  const Case cases[] = {{10, 0, false}, {11, 0, true}, {10, 90, false}, {0, 100, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> cells(100, 0);
    for (int i = 0; i < c.at_level; ++i) cells[static_cast<size_t>(i)] = 64;
    for (int i = 0; i < c.just_under; ++i) cells[static_cast<size_t>(99 - i)] = 63;
    EXPECT_EQ(refused_by(infrared_refusal, cells), c.refused) << c.at_level << " at 64, " << c.just_under << " at 63";
  }

  // Through a reader: the window is none where the rule refuses it.
  records::HeatmapHeader h{10, 10, 20, 20};
  const auto head = records::encode_heatmap_header(h);
  std::string bytes(head.begin(), head.end());
  bytes += std::string(11, '\xff') + std::string(89, '\0');
  const fs::path path = out_dir() / "refused.raw";
  ASSERT_EQ(write_whole_file(path, bytes), 0);
  auto opened = open_heatmap_reader(path, {20, 20});
  ASSERT_TRUE(opened.ok() && opened->has_value());
  HeatmapReader& reader = **opened;
  EXPECT_TRUE(read_heatmap_window(reader, 0, 20).has_value()) << "no rule, no refusal";
  reader.refusal = infrared_refusal;
  EXPECT_FALSE(read_heatmap_window(reader, 0, 20).has_value());
  EXPECT_TRUE(read_heatmap_window(reader, 4, 20).has_value()) << "columns without the dense cells are allowed";
}

TEST(HeatmapReader, SmallestDefectFollowsTheMapsScale) {
  struct Case {
    uint64_t map_width, scan_width, area;
  };
  const Case cases[] = {{500, 1000, 4}, {1000, 1000, 15}, {250, 1000, 1}, {8, 0, 15}};
  for (const Case& c : cases) {
    HeatmapReader r;
    r.map_width = c.map_width;
    r.scan_width = c.scan_width;
    EXPECT_EQ(minimum_defect_area(r), c.area) << c.map_width << "/" << c.scan_width;
  }
}

}  // namespace
}  // namespace ostrel::defects
