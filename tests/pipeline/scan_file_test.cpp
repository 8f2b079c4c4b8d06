#include "pipeline/scan_file/scan_file.h"

#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_trim.h"
#include "scan_test_support.h"
#include "support/peak_memory.h"
#include "support/sparse_scan_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>

namespace ostrel::pipeline {
namespace {

using testing::file_bytes;
using testing::fresh_dir;
using testing::poke_u64;
using testing::u16_at;
using testing::u64_at;

struct LayoutCase {
  uint32_t height;
  uint32_t level;
  uint64_t offsets_pos, counts_pos;
  uint64_t index_end, data_start;
};

TEST(ScanLayout, FixedOffsetsForRollHeights) {
  const LayoutCase cases[] = {
      {5600, 0, 3880, 724'776, 1'986'328, 2'097'152},
      {5600, 1, 1'445'672, 1'642'280, 1'986'328, 2'097'152},
      {5600, 13, 1'986'312, 1'986'320, 1'986'328, 2'097'152},
      {6000, 0, 3880, 3880 + 12 * 8192 * 8, 2'117'400, 3'145'728},
      {1, 0, 3880, 3880 + 8192 * 8, 266'008, 2'097'152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("H={} level {}", c.height, c.level));
    const auto layout = scan_file_layout(c.height);
    EXPECT_EQ(layout->levels[c.level].tile_offsets_pos, c.offsets_pos);
    EXPECT_EQ(layout->levels[c.level].byte_counts_pos, c.counts_pos);
    EXPECT_EQ(layout->index_end, c.index_end);
    EXPECT_EQ(layout->data_start, c.data_start);
  }
  const auto one = scan_file_layout(1);
  for (const auto& l : one->levels) {
    EXPECT_EQ(l.height, 1u);
    EXPECT_EQ(l.tile_rows, 1u);
  }
}

TEST(ScanFileCreate, HeaderDirectoriesAndIndexAtTheirPlaces) {
  const auto path = fresh_dir("create") / "image.tiff";
  ASSERT_TRUE(create_scan_file(path, 5600).ok());
  const std::string b = file_bytes(path);
  ASSERT_EQ(b.size(), 2'097'152u);
  const unsigned char head[16] = {0x49, 0x49, 0x2B, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), head, 16), 0);
  EXPECT_EQ(u64_at(b, 76), 5600u);
  EXPECT_EQ(u64_at(b, 236), 3880u);     // level-0 TileOffsets array
  EXPECT_EQ(u64_at(b, 256), 724'776u);  // level-0 TileByteCounts array
  EXPECT_EQ(u64_at(b, 228), 11u * 8192);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    SCOPED_TRACE(j);
    const uint64_t d = 16 + 276 * j;
    EXPECT_EQ(u64_at(b, d), 13u);                                  // entry count
    EXPECT_EQ(u16_at(b, d + 8), 254);                              // first tag
    EXPECT_EQ(u64_at(b, d + 8 + 12), j == 0 ? 0u : 1u);            // NewSubfileType
    EXPECT_EQ(u64_at(b, image_width_pos(j)), 0u);                  // not finalised
    EXPECT_EQ(u64_at(b, 76 + 276 * j), std::max(5600u >> j, 1u));  // ImageLength
    EXPECT_EQ(u16_at(b, d + 8 + 12 * 20), 339);                    // last tag
    EXPECT_EQ(u64_at(b, next_directory_pos(j)), j < 13 ? d + 276 : 0u);
  }
  const auto layout = scan_file_layout(5600);
  EXPECT_EQ(u64_at(b, layout->levels[0].byte_counts_pos), TILE_BYTES);
  EXPECT_EQ(u64_at(b, layout->levels[13].byte_counts_pos), TILE_BYTES);
  EXPECT_EQ(u64_at(b, layout->levels[0].tile_offsets_pos), 0u);
  EXPECT_EQ(u64_at(b, 1'986'328), 0u);  // padding after the index

  EXPECT_EQ(create_scan_file(path, 6000).ok(), true);
  EXPECT_EQ(file_bytes(path).size(), 3'145'728u);
  auto zero = create_scan_file(path, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message, "a roll cannot be 0 px high");
}

TEST(ScanFileCreate, EntryWriterRefusesAFullBuffer) {
  std::vector<unsigned char> buf(30);
  HeaderCursor cur{buf, 0};
  EXPECT_TRUE(write_ifd_entry(cur, 256, 4, 1, 7).ok());
  EXPECT_EQ(cur.pos, 20u);
  auto second = write_ifd_entry(cur, 257, 4, 1, 7);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "failed to write whole buffer");
}

TEST(ScanFileHeader, ChecksMagicTagAndHeight) {
  const auto dir = fresh_dir("header");
  std::string good(84, '\0');
  const unsigned char magic[4] = {0x49, 0x49, 0x2B, 0};
  std::memcpy(good.data(), magic, 4);
  const uint16_t tag = 257;
  std::memcpy(good.data() + 64, &tag, 2);
  auto with = [&](std::function<void(std::string&)> edit) {
    std::string s = good;
    edit(s);
    return s;
  };
  auto height = [](uint64_t h) { return [h](std::string& s) { std::memcpy(s.data() + 76, &h, 8); }; };
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"highest", with(height(4'194'304)), ""},
      {"lowest", with(height(1)), ""},
      {"too high", with(height(4'194'305)), "the scan file says it is 4194305 px high"},
      {"zero", with(height(0)), "the scan file says it is 0 px high"},
      {"big endian", with([&](std::string& s) { s[0] = s[1] = 'M'; height(9)(s); }), "not an Ostrel scan file"},
      {"classic tiff", with([&](std::string& s) { s[2] = 42; height(9)(s); }), "not an Ostrel scan file"},
      {"wrong tag", with([&](std::string& s) { s[64] = 2; /* tag 258 */ height(9)(s); }), "not an Ostrel scan file"},
      {"short", std::string("II"), "not an Ostrel scan file"},
      {"cut in the entry", good.substr(0, 70), "not an Ostrel scan file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "h.tiff";
    ASSERT_EQ(write_whole_file(path, c.bytes), 0);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto r = check_scan_file_header(fd.get());
    if (c.expected.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
}

TEST(ScanFileOpen, FreshFileOpensWithEveryTileAbsent) {
  const auto path = fresh_dir("open_fresh") / "image.tiff";
  ASSERT_TRUE(create_scan_file(path, 1000).ok());
  auto file = open_scan_file(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->layout->height(), 1000u);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j)
    for (uint64_t i = 0; i < file->layout->levels[j].slot_count(); ++i)
      ASSERT_EQ(file->layout->slots[j][i].offset.load(), 0u);
}

// Damaged files are refused with a sentence and never read outside the file.
TEST(ScanFileOpen, RefusesDamagedFiles) {
  const auto dir = fresh_dir("open_damaged");
  const auto layout = scan_file_layout(1000);
  const uint64_t data = layout->data_start;
  const auto& l0 = layout->levels[0];
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string expected_part;
  } cases[] = {
      {"shorter than its index",
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 1'000'000); },
       "bytes long, shorter than the 2097152 bytes"},
      {"width beyond the level's capacity",
       [&](const std::filesystem::path& p) { poke_u64(p, image_width_pos(0), 512ull * 8193); },
       "more than the 4194304 px a scan file holds"},
      {"offset past the end",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, data + TILE_BYTES);
       },
       "points outside the file"},
      {"offset into the header",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, 16);
       },
       "points outside the file"},
      {"byte count larger than a tile",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, data);
         poke_u64(p, l0.byte_counts_pos, TILE_BYTES + 1);
       },
       "points outside the file"},
      // Past the end by one byte: the room left, file length - offset, would
      // wrap to nearly 2^64 if it were taken without the offset's own check.
      {"offset one byte past the end",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, data + TILE_BYTES + 1);
       },
       "points outside the file"},
      {"a tile that runs over the end",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, data + 1);
       },
       "points outside the file"},
      // offset + tile bytes wraps to a small number, inside the file.
      {"offset whose tile end wraps",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, UINT64_MAX - TILE_BYTES / 2);
       },
       "points outside the file"},
      // offset + count wraps to 16.
      {"byte count that wraps",
       [&](const std::filesystem::path& p) {
         poke_u64(p, image_width_pos(0), 512);
         poke_u64(p, l0.tile_offsets_pos, data);
         poke_u64(p, l0.byte_counts_pos, UINT64_MAX - data + 17);
       },
       "points outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "image.tiff";
    ASSERT_TRUE(create_scan_file(path, 1000).ok());
    std::filesystem::resize_file(path, data + TILE_BYTES);  // room for one tile
    c.damage(path);
    auto r = open_scan_file(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.expected_part), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.back(), '.');
  }
  // The same file with a sound entry opens and shows the tile.
  const auto path = dir / "image.tiff";
  ASSERT_TRUE(create_scan_file(path, 1000).ok());
  std::filesystem::resize_file(path, data + TILE_BYTES);
  poke_u64(path, image_width_pos(0), 512);
  poke_u64(path, l0.tile_offsets_pos + 8, data);  // row-major entry 1: tile (0, 1)
  auto ok = open_scan_file(path);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->layout->tile_offset(0, 0, 1), data);
  EXPECT_EQ(ok->layout->tile_offset(0, 0, 0), 0u);

  auto folder = open_scan_file(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, dir.string() + " is not a regular file.");
}

// Each bound of the tile check on its own: the offset not before the data
// start, the byte count at most a tile, and a whole tile before the end.
TEST(ScanFileTiles, ATileMustLieWhollyInsideTheFile) {
  constexpr uint64_t D = 2 * MIB, T = TILE_BYTES, END = D + 2 * T;
  struct Case {
    uint64_t offset, count;
    bool inside;
  } cases[] = {
      {D, T, true},
      {END - T, T, true},              // the last whole tile
      {D, 0, true},                    // a tile the trim dropped still lies where it did
      {D - 1, T, false},               // in the index
      {END - T + 1, T, false},         // runs over the end
      {END, T, false},                 // at the end
      {END + 1, T, false},             // past it: END - offset would wrap
      {D + T + 1, T, false},           // data start + tile bytes + 1, in a file of one tile less
      {UINT64_MAX - T / 2, T, false},  // offset + tile wraps
      {D, T + 1, false},
      {D, UINT64_MAX - D + 17, false},  // offset + count wraps to 16
  };
  for (const Case& c : cases) {
    const uint64_t file_bytes = c.offset == D + T + 1 ? D + T : END;
    EXPECT_EQ(tile_inside_file(c.offset, c.count, D, file_bytes), c.inside)
        << "offset " << c.offset << ", count " << c.count << ", file " << file_bytes;
  }
}

// A header of a few kilobytes that says the roll is as high as a scan file
// allows promises a header and tile index of 1.4 GB. Every reader refuses it
// from the file's length before it reserves anything for that index.
TEST(ScanFileOpen, AHugeHeaderInASmallFileIsRefusedBeforeItsIndexIsBuilt) {
  const auto dir = fresh_dir("open_huge_header");
  const auto path = dir / "image.tiff";
  std::string bytes(4096, '\0');
  const unsigned char magic[4] = {0x49, 0x49, 0x2B, 0};
  std::memcpy(bytes.data(), magic, 4);
  const uint16_t tag = 257;
  std::memcpy(bytes.data() + image_length_entry_pos(0), &tag, 2);
  const uint64_t height = MAX_ROLL_HEIGHT;
  std::memcpy(bytes.data() + image_length_entry_pos(0) + 12, &height, 8);
  const uint64_t promised = scan_file_geometry(MAX_ROLL_HEIGHT)->data_start;
  ASSERT_GT(promised, uint64_t{1} << 30);
  const std::string refusal = fmt::format(
      "{} is 4096 bytes long, shorter than the {} bytes its header and tile index take; it is not a "
      "whole scan file.",
      path.string(), promised);
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the error, or "" when it passed
    std::string expected;
  } cases[] = {
      {"open",
       [&] {
         auto r = open_scan_file(path);
         return r.ok() ? std::string() : r.error().message;
       },
       refusal},
      {"recover",
       [&] {
         auto r = recover_unfinalised_scan(path);
         return r.ok() ? std::string() : r.error().message;
       },
       refusal},
      {"trim",
       [&] {
         TrimProgress progress{0};
         auto r = trim_scan_file(path, {{0, 512}}, progress, {});
         return r.ok() ? std::string() : r.error().message;
       },
       "the scan file ends inside its index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write_whole_file(path, bytes), 0);
    const ostrel::testing::PeakMemoryGrowth growth;
    ASSERT_TRUE(growth.usable()) << "the process's peak memory cannot be measured here";
    EXPECT_EQ(c.run(), c.expected);
    // The index alone would take 1.4 GB; a refusal takes next to nothing.
    EXPECT_LT(growth.bytes(), uint64_t{64} << 20);
  }
}

// A sparse file as long as the header and index of a roll as high as the
// format allows (76 KB on disk, 1.4 GB long): no scanner makes such a roll,
// and opening it would build an index of a gigabyte. It is refused from its
// header, before anything is built for it; the highest roll a reader opens
// still opens. A file that is no scan file at all is named in a sentence.
TEST(ScanFileOpen, ARollHigherThanAnyScanOfFilmIsRefused) {
  const auto dir = fresh_dir("open_too_high");
  const auto path = dir / "image.tiff";
  struct Case {
    uint32_t height;
    std::string expected;  // empty: opened
  };
  const Case cases[] = {
      {MAX_ROLL_HEIGHT, fmt::format("{} says its roll is 4194304 px high, more than the 8192 px any scan of film has; "
                                    "it is not opened.",
                                    path.string())},
      {SCANNED_ROLL_HEIGHT_MAX + 2,
       fmt::format("{} says its roll is 8194 px high, more than the 8192 px any scan of film has; it is not opened.",
                   path.string())},
      {SCANNED_ROLL_HEIGHT_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    ostrel::testing::write_sparse_scan_header(path, c.height);
    const ostrel::testing::PeakMemoryGrowth growth;
    ASSERT_TRUE(growth.usable()) << "the process's peak memory cannot be measured here";
    auto opened = open_scan_file(path);
    if (c.expected.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(opened->layout->height(), c.height);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message, c.expected);
    }
    // The largest index a reader builds: 16 bytes a slot of 16 tile rows.
    EXPECT_LT(growth.bytes(), uint64_t{64} << 20);
  }
  ASSERT_EQ(write_whole_file(path, std::string(4096, 'x')), 0);
  auto garbage = open_scan_file(path);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message, path.string() + " is not an Ostrel scan file.");
}

// A roll file that cannot be opened is named in the message.
TEST(ScanFileOpen, AFileThatCannotBeOpenedIsNamed) {
  const auto dir = fresh_dir("open_missing");
  const auto path = dir / "image.tiff";
  const std::string missing = fmt::format("Could not open {}: No such file or directory (os error 2)", path.string());
  auto opened = open_scan_file(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, missing);
  auto recovered = recover_unfinalised_scan(path);
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().message, missing);
  TrimProgress progress{0};
  auto trimmed = trim_scan_file(path, {{0, 512}}, progress, {});
  ASSERT_FALSE(trimmed.ok());
  EXPECT_EQ(trimmed.error().message, missing);
}

}  // namespace
}  // namespace ostrel::pipeline
