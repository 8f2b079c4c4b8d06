// The heat-map files and "heatmap.json" as the stream leaves them: the
// written bytes, read back from the disk.
#include "worker/heatmap_files.h"
#include "worker/embedded_models.h"

#include "records/binary_records.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace ostrel::worker {
namespace {

using ostrel::testing::file_bytes;
using ostrel::testing::fresh_test_folder;
using ostrel::testing::heatmap_header_bytes;

// A state whose models hold the given full-resolution columns.
LintStreamState state_of(const std::filesystem::path& folder, uint32_t height,
                         const std::vector<std::vector<std::vector<uint8_t>>>& maps) {
  std::vector<LintModel> models;
  // Two names, so `maps` may hold at most two models; the index is not checked.
  const char* names[] = {"dust", "scratches"};
  for (size_t i = 0; i < maps.size(); ++i)
    models.push_back({names[i], nullptr, folder / fmt::format("heatmap_{}.raw", names[i])});
  LintStreamState state(LinterConfig{}, std::move(models), std::nullopt, height);
  // Filled in by hand in place of inference. An empty inner vector stands for a scan column that
  // was never inferred.
  for (size_t i = 0; i < maps.size(); ++i) state.models[i].columns = maps[i];
  return state;
}

TEST(HeatmapFiles, CellsAreTheLargestByteOfTheirBlock) {
  const auto folder = fresh_test_folder("roll");
  // Height 5: two cells a column, row 4 has none. Four columns: two cells.
  const std::vector<std::vector<uint8_t>> dust = {{10, 200, 1, 2, 250}, {130, 0, 3, 4, 250}, {}, {0, 0, 0, 9, 250}};
  LintStreamState state = state_of(folder, 5, {dust});
  const auto written = write_full_heatmaps(state);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // Cells are stored column by column. Cell (0, 0) is the largest of 10, 200, 130 and 0, so 0xc8;
  // cell (0, 1) is the largest of 1, 2, 3 and 4. Column 2 is missing, so the second cell column
  // comes from column 3 alone: 0 and 9. The explicit length 4 keeps the zero byte in the string.
  EXPECT_EQ(file_bytes(folder / "heatmap_dust.raw"),
            heatmap_header_bytes(2, 2, 4, 5) + std::string("\xc8\x04\x00\x09", 4));
  // Full-resolution bytes above 128: 200, 250, 130, 250, 250.
  ASSERT_EQ(written->counts.size(), 1u);
  // The count covers scan bytes, not cells: the three 250s lie in row 4, which reaches no cell,
  // and still count.
  EXPECT_EQ(written->counts[0].above_128, 5u);
  EXPECT_EQ(written->map_width, 2u);
  EXPECT_EQ(written->map_height, 2u);
}

TEST(HeatmapFiles, HeightOneWritesTheHeaderAloneAndStillCounts) {
  const auto folder = fresh_test_folder("roll");
  LintStreamState state = state_of(folder, 1, {{{129}, {128}, {255}}});
  const auto written = write_full_heatmaps(state);
  ASSERT_TRUE(written.ok());
  // Height 1 halves to 0 cells a column, and three columns halve to a width of 1, so no cell bytes
  // follow the header.
  EXPECT_EQ(file_bytes(folder / "heatmap_dust.raw"), heatmap_header_bytes(1, 0, 3, 1));
  EXPECT_EQ(written->counts[0].above_128, 2u);  // 128 is not above 128
}

TEST(HeatmapFiles, ModelsOfDifferentLengthsShareOneWidth) {
  const auto folder = fresh_test_folder("roll");
  const std::vector<uint8_t> column = {9, 9};
  LintStreamState state = state_of(folder, 2, {std::vector(8, column), std::vector(2, column)});
  ASSERT_TRUE(write_full_heatmaps(state).ok());
  // The longest model sets the width for both files: 8 columns give 4 cells, and the header's scan
  // width is 8 even for the model that has only 2 columns.
  EXPECT_EQ(file_bytes(folder / "heatmap_dust.raw"), heatmap_header_bytes(4, 1, 8, 2) + std::string(4, '\x09'));
  EXPECT_EQ(file_bytes(folder / "heatmap_scratches.raw"),
            heatmap_header_bytes(4, 1, 8, 2) + std::string("\x09\x00\x00\x00", 4));
}

// A model far shorter than the longest still has every cell of its file
// written: the cells past its columns are 0, whatever the memory the file
// was built in held before (here most likely the first model's file).
TEST(HeatmapFiles, AShortModelsFileIsZeroPastItsColumns) {
  const auto folder = fresh_test_folder("roll");
  struct Case {
    uint64_t long_columns;
    uint64_t short_columns;
  };
  // 513 is odd on purpose: cell 256 covers columns 512 and 513, of which only 512 exists, and must
  // still be 150. Cell 257 starts at column 514 and must be 0. With 0 columns the whole map is
  // zeros.
  const Case cases[] = {{2000, 10}, {1100, 513}, {3000, 0}};
  for (const auto& c : cases) {
    // The two models hold different values, 200 and 150, so bytes left over from the first model's
    // file would show up in the second's.
    LintStreamState state = state_of(folder, 4,
                                     {std::vector(c.long_columns, std::vector<uint8_t>(4, 200)),
                                      std::vector(c.short_columns, std::vector<uint8_t>(4, 150))});
    ASSERT_TRUE(write_full_heatmaps(state).ok());
    const uint64_t cells = c.long_columns / 2;
    std::string expected = heatmap_header_bytes(cells, 2, c.long_columns, 4);
    // Two equal bytes a cell column, as height 4 gives two cells; 0x96 is 150.
    for (uint64_t cell = 0; cell < cells; ++cell)
      expected += std::string(2, 2 * cell < c.short_columns ? '\x96' : '\x00');
    EXPECT_EQ(file_bytes(folder / "heatmap_scratches.raw"), expected) << c.short_columns;
  }
}

// Cells touched by an inferred interval are made anew, the others are copied from the old file,
// and the map is cut to the new scan width: 4000 columns keep 2000 of the old 2500 cell columns.
TEST(HeatmapFiles, PatchModeKeepsTheOldCellsOutsideTheIntervals) {
  const auto folder = fresh_test_folder("roll");
  const uint32_t height = 4;  // two cells a column
  // The old map: 2,500 cell columns, cell (c, r) = c mod 100 + r.
  std::string old = heatmap_header_bytes(2500, 2, 5000, height);
  for (uint32_t c = 0; c < 2500; ++c)
    for (uint32_t r = 0; r < 2; ++r) old.push_back(static_cast<char>(c % 100 + r));
  // This run inferred [1001, 1500): scan column x holds x mod 7 + 150.
  std::vector<std::vector<uint8_t>> dust(1500);
  // Column 1000 is filled although the interval starts at 1001, because both share cell 500. It
  // holds 156 and column 1001 holds 150, so the cell must be 156; leaving 1000 out would give 150.
  for (uint64_t x = 1000; x < 1500; ++x) dust[x].assign(height, static_cast<uint8_t>(x % 7 + 150));
  LintStreamState state = state_of(folder, height, {dust});
  state.inferred = {{1001, 1500}};
  // The temporary stream closes at the end of this statement, so the old map is complete on disk
  // before the patching reads it.
  std::ofstream(folder / "heatmap_dust.raw", std::ios::binary) << old;
  const auto written = write_patched_heatmaps(state, 4000);
  ASSERT_TRUE(written.ok()) << written.error().chain();
  const std::string now = file_bytes(folder / "heatmap_dust.raw");
  // A 20-byte header, then two cells for each cell column. This must hold before the loop below
  // indexes into the bytes.
  ASSERT_EQ(now.size(), 20u + 2000 * 2);
  EXPECT_EQ(now.substr(0, 20), heatmap_header_bytes(2000, 2, 4000, height));
  uint64_t above = 0;
  for (uint32_t c = 0; c < 2000; ++c) {
    for (uint32_t r = 0; r < 2; ++r) {
      const auto cell = static_cast<uint8_t>(now[20 + c * 2 + r]);
      // Cell 500 is the larger of scan columns 1000 and 1001.
      const uint8_t expected = (c >= 500 && c < 750)
                                   ? static_cast<uint8_t>(std::max((2 * c) % 7, (2 * c + 1) % 7) + 150)
                                   : static_cast<uint8_t>(c % 100 + r);
      ASSERT_EQ(cell, expected) << c << "," << r;
      above += cell > 128;
    }
  }
  // Here the count is of cells in the finished map, unlike the full write's count of scan bytes.
  // Old cells reach at most 99 + 1 = 100, so just the patched ones count: 250 columns of 2 cells,
  // 500.
  EXPECT_EQ(written->counts[0].above_128, above);
  EXPECT_EQ(written->map_width, 2000u);
}

TEST(HeatmapFiles, PatchModeIgnoresAnOldMapThatDoesNotFit) {
  const auto folder = fresh_test_folder("roll");
  struct Case {
    std::string old;
    const char* why;
  };
  std::string too_long = heatmap_header_bytes(4, 1, 8, 2) + std::string(5, '\x33');
  // A map that fits would have the header (4, 1, 8, 2) and exactly 4 cell bytes; each case departs
  // from that in one way.
  const Case cases[] = {
      {heatmap_header_bytes(4, 1, 8, 3) + std::string(4, '\x33'), "another scan height"},
      {heatmap_header_bytes(4, 2, 8, 2) + std::string(8, '\x33'), "another map height"},
      {too_long, "longer than its header says"},
      {heatmap_header_bytes(4, 1, 8, 2) + std::string(3, '\x33'), "shorter than its header says"},
      {"OLH2" + heatmap_header_bytes(4, 1, 8, 2).substr(4) + std::string(4, '\x33'), "another magic"}};
  for (const auto& c : cases) {
    LintStreamState state = state_of(folder, 2, {{{0, 0}, {0, 0}, {200, 1}, {3, 0}}});
    state.inferred = {{2, 4}};
    // Written again for each case, since the previous round left a valid patched map in its place.
    std::ofstream(folder / "heatmap_dust.raw", std::ios::binary | std::ios::trunc) << c.old;
    ASSERT_TRUE(write_patched_heatmaps(state, 8).ok());
    // An unusable old map is no error: the write succeeds and the cells outside the interval are 0
    // instead of the old 0x33. Cell 1 is the largest of 200, 1, 3 and 0, so 0xc8.
    EXPECT_EQ(file_bytes(folder / "heatmap_dust.raw"),
              heatmap_header_bytes(4, 1, 8, 2) + std::string("\x00\xc8\x00\x00", 4))
        << c.why;
  }
}

TEST(HeatmapFiles, HeatmapJsonListsItsKeysInOrder) {
  WrittenHeatmaps written{1024, 512, {{"dust", 12}, {"scratches", 0}}};
  LinterConfig config;
  // The whole text is compared, so key order, spacing and the final newline are all fixed, and a
  // model with a count of 0 is still listed. The time is passed in, which keeps the text the same
  // on every run.
  EXPECT_EQ(heatmap_json_text("00ab00cd00ef0012", written, config, 1700000000),
            "{\n"
            "  \"model_version\": \"00ab00cd00ef0012\",\n"
            "  \"width\": 1024,\n"
            "  \"height\": 512,\n"
            "  \"patch_size\": 512,\n"
            "  \"overlap_ratio\": 0.1,\n"
            "  \"half_res\": true,\n"
            "  \"created_utc\": 1700000000,\n"
            "  \"models\": [{\"model\":\"dust\",\"px_gt_128\":12}, {\"model\":\"scratches\",\"px_gt_128\":0}]\n"
            "}\n");
}

// FNV-1a written out here once more, byte by byte, for the check.
uint64_t fnv_of_files(const std::vector<std::filesystem::path>& files) {
  uint64_t h = 14695981039346656037ull;
  for (const auto& f : files)
    for (const char c : file_bytes(f)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

TEST(HeatmapFiles, ModelVersionHashesBothBuiltInModels) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  // The second model's bytes continue the first one's hash with nothing between them, so ""
  // followed by "a" gives the hash of "a" alone.
  EXPECT_EQ(model_version_text("", "a"), "af63dc4c8601ec8c");
  EXPECT_EQ(model_version_text("", ""), "cbf29ce484222325");
  const auto folder = fresh_test_folder("roll");
  LintStreamState state = state_of(folder, 4, {{}, {}});
  // The models have no columns, as the map is of no interest here; the call supplies the sizes and
  // counts that the JSON needs.
  const auto written = write_full_heatmaps(state);
  ASSERT_TRUE(written.ok());
  ASSERT_TRUE(write_heatmap_json(state, *written).ok());
  const std::string json = file_bytes(folder / "heatmap.json");
  const std::filesystem::path tiny = OSTREL_TINY_MODELS_DIR;
  const std::string version =
      fmt::format("{:016x}", fnv_of_files({tiny / "color_neg/dust.onnx", tiny / "color_neg/scratches.onnx"}));
  EXPECT_NE(json.find("  \"model_version\": \"" + version + "\",\n"), std::string::npos) << json;
  // The time cannot be foretold here, so just its form is checked: ten digits without a leading
  // zero, which seconds satisfy and 0 or milliseconds do not.
  EXPECT_TRUE(std::regex_search(json, std::regex("\n  \"created_utc\": [1-9][0-9]{9},\n"))) << json;
}

}  // namespace
}  // namespace ostrel::worker
