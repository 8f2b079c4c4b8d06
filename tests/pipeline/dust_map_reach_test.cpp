// How far a roll's infrared dust map reaches, read from its files, and the
// frames it leaves without dust removal: split between those whose
// infrared "ir.raw" holds (the map can still be made over them) and those
// whose infrared was never kept.
#include "pipeline/roll/dust_map_reach.h"

#include "base/file_io.h"
#include "pipeline/roll/infrared_sink.h"
#include "records/binary_records.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::pipeline {
namespace {

using testing::fresh_dir;

// Three frames of 1,000 columns with gaps of 100 between them, and an
// unnumbered span (a frame not counted yet) past them.
const std::vector<FrameSpan> roll_frames = {
    {550.0f, 50, 1050, 1, false},
    {1650.0f, 1150, 2150, 2, false},
    {2750.0f, 2250, 3250, 3, false},
    {3800.0f, 3300, 4300, 0, false},
};

TEST(DustMapReach, FramesPastTheMapAreSplitByWhatTheInfraredKept) {
  const struct {
    const char* name;
    DustMapReach reach;
    uint64_t scanned;  // columns the scan file holds
    std::vector<UncoveredFrame> unmapped;
    std::vector<UncoveredFrame> unkept;
  } cases[] = {
      {"a map over the whole roll", {4608, 4608}, 4608, {}, {}},
      {"a map that ends in the gap after the last frame", {3300, 3300}, 4608, {}, {}},
      {"no map, every strip's infrared kept",
       {std::nullopt, 4608},
       4608,
       {{1, 1000, 1000}, {2, 1000, 1000}, {3, 1000, 1000}},
       {}},
      {"no map and no infrared", {std::nullopt, 0}, 4608, {}, {{1, 1000, 1000}, {2, 1000, 1000}, {3, 1000, 1000}}},
      {"the infrared stops in frame 1, mapped that far",
       {512, 512},
       4608,
       {},
       {{1, 538, 1000}, {2, 1000, 1000}, {3, 1000, 1000}}},
      {"no map, the infrared stops in frame 2",
       {std::nullopt, 1536},
       4608,
       {{1, 1000, 1000}, {2, 386, 1000}},
       {{2, 614, 1000}, {3, 1000, 1000}}},
      {"a map in frame 1, the infrared on to frame 3",
       {1024, 2560},
       4608,
       {{1, 26, 1000}, {2, 1000, 1000}, {3, 310, 1000}},
       {{3, 690, 1000}}},
      {"a map past the infrared it was made from", {3072, 1024}, 4608, {}, {{3, 178, 1000}}},
      {"a frame reaching past the scan's end, mapped to it", {2560, 2560}, 2560, {}, {}},
      {"the scan's end past the map and the infrared",
       {1024, 1536},
       2000,
       {{1, 26, 1000}, {2, 386, 1000}},
       {{2, 464, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DustMapGaps gaps = dust_map_gaps(roll_frames, c.reach, c.scanned);
    EXPECT_EQ(gaps.unmapped, c.unmapped);
    EXPECT_EQ(gaps.unkept, c.unkept);
    EXPECT_EQ(gaps.empty(), c.unmapped.empty() && c.unkept.empty());
  }
}

constexpr uint32_t REACH_H = 64;

// "ir.raw" with `columns` columns as its header says, and the samples.
void write_raw(const std::filesystem::path& folder, uint32_t columns) {
  std::string bytes(records::INFRARED_HEADER_BYTES + 2 * size_t{columns} * REACH_H, '\x40');
  const auto head = records::encode_infrared_header({columns, REACH_H});
  std::memcpy(bytes.data(), head.data(), head.size());
  ASSERT_EQ(write_whole_file(folder / "ir.raw", bytes), 0);
}

TEST(DustMapReach, ReadsHowFarTheMapAndTheInfraredReach) {
  const struct {
    const char* name;
    std::optional<uint32_t> raw;  // columns of "ir.raw"
    bool rebuilt;                 // the map made from it
    bool map_a_folder;            // "heatmap_ir.raw" is a folder
    bool map_a_link;              // "heatmap_ir.raw" is a link to a map elsewhere
    DustMapReach expect;
  } cases[] = {
      {"no files", std::nullopt, false, false, false, {std::nullopt, 0}},
      {"the infrared kept, no map", 1300, false, false, false, {std::nullopt, 1300}},
      {"the map made from it", 1300, true, false, false, {1300, 1300}},
      {"a folder in place of the map", 1300, false, true, false, {std::nullopt, 1300}},
      {"a link in place of the map", 1300, false, false, true, {std::nullopt, 1300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fresh_dir("dust_map_reach");
    if (c.raw) write_raw(folder, *c.raw);
    if (c.rebuilt) ASSERT_TRUE(rebuild_infrared_map(folder, *c.raw, REACH_H, 0).ok());
    if (c.map_a_folder) std::filesystem::create_directory(folder / "heatmap_ir.raw");
    if (c.map_a_link) {
      const auto elsewhere = fresh_dir("dust_map_reach_elsewhere");
      write_raw(elsewhere, 1300);
      ASSERT_TRUE(rebuild_infrared_map(elsewhere, 1300, REACH_H, 0).ok());
      std::filesystem::create_symlink(elsewhere / "heatmap_ir.raw", folder / "heatmap_ir.raw");
    }
    EXPECT_EQ(read_dust_map_reach(folder), c.expect);
  }
}

// Whatever makes the map again, the files say so: the map's identity and
// the infrared's size change.
TEST(DustMapReach, TheFilesTellAMapMadeAgain) {
  const auto folder = fresh_dir("dust_map_files");
  const DustMapFiles none = look_at_dust_map_files(folder);
  EXPECT_EQ(none, DustMapFiles{});
  write_raw(folder, 1024);
  const DustMapFiles raw_only = look_at_dust_map_files(folder);
  EXPECT_NE(raw_only, none);
  EXPECT_EQ(raw_only.map_inode, 0u);
  ASSERT_TRUE(rebuild_infrared_map(folder, 1024, REACH_H, 0).ok());
  const DustMapFiles mapped = look_at_dust_map_files(folder);
  EXPECT_NE(mapped, raw_only);
  ASSERT_TRUE(rebuild_infrared_map(folder, 512, REACH_H, 0).ok());
  EXPECT_NE(look_at_dust_map_files(folder), mapped) << "a map put in place of another";
}

}  // namespace
}  // namespace ostrel::pipeline
