// The worker's stream run as the host starts it: the built program with
// the tiny models (dust copies red, scratches green) and the stand-in
// OpenVINO, fed a roll's records on standard input; exact standard error,
// exit status and written bytes.
#include "records/binary_records.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace ostrel::testing {
namespace {

using Bytes = std::string;

// The encoder takes the height alone, so byte 8, the channel count, is overwritten afterwards.
// That is how header(0, 1) gets the "channels=1" refusal.
Bytes header(uint32_t height, uint8_t channels = 3) {
  auto h = records::encode_lint_stream_header(height);
  h[8] = channels;
  return {reinterpret_cast<const char*>(h.data()), h.size()};
}

// Pixels follow the frame head row by row, three bytes each. px is asked for the absolute column x
// + c, so a roll split into several frames has the same pixels as one sent whole.
Bytes columns(uint32_t x, uint32_t width, uint32_t height,
              const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& px) {
  const auto head = records::encode_lint_column_frame_head({x, width});
  Bytes out(reinterpret_cast<const char*>(head.data()), head.size());
  // Widening the first factor makes the whole product 64-bit, so a large width and height cannot
  // wrap in 32 bits.
  out.reserve(out.size() + uint64_t{width} * height * 3);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      const auto p = px(x + c, r);
      out.append(reinterpret_cast<const char*>(p.data()), 3);
    }
  return out;
}

// The intervals are taken by value and moved into the record, so callers can pass a braced list.
Bytes message(uint32_t watermark, std::vector<std::pair<uint32_t, uint32_t>> intervals) {
  const auto m = records::encode_lint_frame_message({watermark, std::move(intervals)});
  return {reinterpret_cast<const char*>(m.data()), m.size()};
}

// The roll folder is kept beside the run's result so that a test can read the written maps once
// the program has ended.
struct StreamRun {
  WorkerRun run;
  std::filesystem::path roll;
};

// Runs "--stream --out-dir <roll> --model dust,scratches" with `input` on
// standard input.
StreamRun run_stream(const Bytes& input, std::vector<std::string> extra = {}) {
  // Standard input is kept in a file next to the temporary folder, outside the roll folder, so
  // files_in sees just what the worker wrote.
  const auto scratch = fresh_test_folder("tmp");
  const auto roll = fresh_test_folder("roll");
  const auto in = scratch.parent_path() / "stream.bin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> words = {"--stream", "--out-dir", roll.string(), "--model", "dust,scratches"};
  // Extra words come after the fixed ones, so they add to the command and leave "--stream" and its
  // folder in place.
  words.insert(words.end(), extra.begin(), extra.end());
  std::string args;
  for (const auto& w : words) args += " " + shell_quoted(w);
  const std::string env = fmt::format(
      "env -u LINTER_OV_DEVICE -u LD_LIBRARY_PATH -u FAKE_OV_VERSION -u FAKE_OV_DEVICES -u FAKE_OV_FAIL_COMPILE "
      "-u FAKE_OV_OPTIMAL -u FAKE_OV_LOG TMPDIR={} OSTREL_OPENVINO_DIR={}",
      shell_quoted(scratch.string()), shell_quoted(fake_openvino_dir()));
  // The "<" stays outside the quoting: quoted, it would reach the worker as an argument and not
  // redirect its input.
  const ModeRun r = run_hidden_mode(test_models_program(), "__lint-worker", args + " <" + shell_quoted(in.string()),
                                    scratch.parent_path(), env);
  return {{r.status, r.err, lines_of(r.err)}, roll};
}

// directory_iterator gives entries in no specified order, so the names are sorted to allow
// comparison with a fixed list.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkerStream, BadStreamsEndWithStatusOneAndNoFiles) {
  struct Case {
    Bytes input;
    std::string last_line;
  };
  // A valid frame of 512 x 4 x 3 = 6144 pixel bytes. It is used whole to move the expected column
  // on to 512, and cut to 100 bytes to end inside the payload.
  const Bytes four_columns = columns(0, 512, 4, [](uint32_t, uint32_t) { return std::array<uint8_t, 3>{1, 2, 3}; });
  // Raw records give their length explicitly because they contain zero bytes, which would end a
  // plain C string. Numbers are little-endian: 00 00 40 00 is 4194304 and 01 00 01 00 is 65537.
  // header(0, 1) is wrong in both height and channels, and its expected line shows that the pixel
  // format is checked first.
  const Case cases[] = {
      {"", "[linter-worker] reading stream header magic: failed to fill whole buffer"},
      {Bytes(4, '\0'), "[linter-worker] bad stream magic [0, 0, 0, 0] (expected OLW1)"},
      {header(0, 1), "[linter-worker] unsupported pixel format: channels=1 bitdepth=8"},
      {header(0), "[linter-worker] stream header height is 0"},
      {header(4'000'000),
       "[linter-worker] stream header height 4000000 is more than a scan can be (at most 16384 rows)"},
      {header(4) + four_columns + columns(0, 1, 4, [](uint32_t, uint32_t) { return std::array<uint8_t, 3>{}; }),
       "[linter-worker] non-contiguous column: got x=0, expected 512"},
      {header(4) + four_columns.substr(0, 100), "[linter-worker] reading column payload: failed to fill whole buffer"},
      {header(4) + Bytes("\x01", 1) + Bytes("\x00\x00\x40\x00\x01\x00\x00\x00", 8),
       "[linter-worker] column frame out of range: x=4194304 width=1"},
      {header(4) + Bytes("\x02\x00\x00\x00\x00\x01\x00\x01\x00", 9),
       "[linter-worker] frame message with 65537 intervals"},
      {header(4) + Bytes("\x07", 1), "[linter-worker] unknown frame tag 7"},
  };
  for (const auto& c : cases) {
    const StreamRun r = run_stream(c.input);
    EXPECT_EQ(r.run.status, 1) << c.last_line;
    // A fatal check, since back() on an empty vector is undefined.
    ASSERT_FALSE(r.run.lines.empty());
    EXPECT_EQ(r.run.lines.back(), c.last_line);
    // This holds even for the case that sends 512 good columns before the bad frame: no message
    // had marked them as an interval, so there is nothing to save.
    EXPECT_TRUE(files_in(r.roll).empty()) << c.last_line;
  }
}

// Input that ends right after the header counts as a normal finish, with status 0 and no end
// record needed. Six rows make three cell rows, and with no columns each map is its header and
// nothing more.
TEST(WorkerStream, AHeaderAloneWritesEmptyMaps) {
  const StreamRun r = run_stream(header(6));
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_TRUE(r.run.has_line("[linter-worker] stream start: height=6, 2 model(s)"));
  EXPECT_TRUE(r.run.has_line("[linter-worker] stdin closed (EOF) — finalising"));
  EXPECT_EQ(files_in(r.roll), (std::vector<std::string>{"heatmap.json", "heatmap_dust.raw", "heatmap_scratches.raw"}));
  for (const char* name : {"heatmap_dust.raw", "heatmap_scratches.raw"})
    EXPECT_EQ(file_bytes(r.roll / name), heatmap_header_bytes(0, 3, 0, 6)) << name;
  const std::string json = file_bytes(r.roll / "heatmap.json");
  EXPECT_NE(json.find("\n  \"width\": 0,\n  \"height\": 3,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\n  \"models\": [{\"model\":\"dust\",\"px_gt_128\":0}, "
                      "{\"model\":\"scratches\",\"px_gt_128\":0}]\n}\n"),
            std::string::npos)
      << json;
}

// A roll of 2,048 columns and 1,024 rows: red and green vary with the
// column and the row, so every 2 x 2 block has its own largest value.
std::array<uint8_t, 3> roll_pixel(uint32_t x, uint32_t y) {
  // The casts are lossless because the remainders stay below 256. Blue is constant since neither
  // model copies it. For example, pixel (7, 15) has red 49 + 45 = 94.
  return {static_cast<uint8_t>((x * 7 + y * 3) % 256), static_cast<uint8_t>((x * 5 + y * 11 + 40) % 256), 9};
}

TEST(WorkerStream, ARollGivesExactCellsInBothMaps) {
  constexpr uint32_t W = 2048, H = 1024;
  // Each half of the roll is followed by a message naming its columns as an interval. The last
  // zero byte is the end record, which brings the "end-of-stream received" line in place of the
  // EOF one.
  const Bytes input = header(H) + columns(0, 1024, H, roll_pixel) + message(0, {{0, 1024}}) +
                      columns(1024, 1024, H, roll_pixel) + message(2048, {{1024, 2048}}) + Bytes(1, '\0');
  for (const bool full_res : {false, true}) {
    const StreamRun r =
        run_stream(input, full_res ? std::vector<std::string>{"--full-res"} : std::vector<std::string>{});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(r.run.has_line("[linter-worker] frame inferred [0..1024) (1024px)"));
    EXPECT_TRUE(r.run.has_line("[linter-worker] end-of-stream received — finalising"));
    EXPECT_FALSE(
        r.run.line_starting("[linter-worker] finalising: 2 frame message(s), 2 interval(s) inferred, ").empty());
    EXPECT_FALSE(r.run.line_starting("[linter-worker] finalised in ").empty());
    // Channel 0 is red, which dust copies, and channel 1 is green, which scratches copies.
    for (const size_t channel : {0u, 1u}) {
      // The cells are each 2 x 2 block's largest value, at either resolution.
      std::string cells = heatmap_header_bytes(W / 2, H / 2, W, H);
      uint64_t above = 0;
      // Cells are stored column by column: c is the outer loop, so cell (c, q) lies at 512 * c + q
      // after the header.
      for (uint32_t c = 0; c < W / 2; ++c)
        for (uint32_t q = 0; q < H / 2; ++q) {
          uint8_t top = 0;
          for (uint32_t dx = 0; dx < 2; ++dx)
            for (uint32_t dy = 0; dy < 2; ++dy) top = std::max(top, roll_pixel(2 * c + dx, 2 * q + dy)[channel]);
          cells.push_back(static_cast<char>(top));
          // At half resolution every pixel of the block holds the block's
          // largest value; at full resolution each holds its own.
          for (uint32_t dx = 0; dx < 2; ++dx)
            for (uint32_t dy = 0; dy < 2; ++dy)
              above += (full_res ? roll_pixel(2 * c + dx, 2 * q + dy)[channel] : top) > 128;
        }
      const char* name = channel == 0 ? "dust" : "scratches";
      const std::string written = file_bytes(r.roll / fmt::format("heatmap_{}.raw", name));
      // The size is 20 header bytes plus 1024 x 512 cells. Contents are then compared inside
      // EXPECT_TRUE, so a mismatch reports the map's name and does not print both binary buffers.
      ASSERT_EQ(written.size(), cells.size());
      EXPECT_TRUE(written == cells) << name << (full_res ? " full" : " half");
      EXPECT_TRUE(r.run.has_line(fmt::format("[linter-worker] wrote {} (1024x512 heatmap from 2048x1024, {} px>128)",
                                             (r.roll / fmt::format("heatmap_{}.raw", name)).string(), above)))
          << r.run.err;
      // Doubled braces are fmt's escape for single ones, so this looks for the literal JSON object
      // with the same count as the log line.
      EXPECT_NE(
          file_bytes(r.roll / "heatmap.json").find(fmt::format("{{\"model\":\"{}\",\"px_gt_128\":{}}}", name, above)),
          std::string::npos);
    }
    EXPECT_NE(file_bytes(r.roll / "heatmap.json").find(full_res ? "\"half_res\": false" : "\"half_res\": true"),
              std::string::npos);
  }
}

TEST(WorkerStream, AnErrorAfterInferredColumnsStillWritesThem) {
  constexpr uint32_t H = 1024;
  // The first 1,024 columns are complete and named by a message before the bad tag arrives. This
  // is the difference from the failing streams above, which leave the folder empty.
  const Bytes input = header(H) + columns(0, 1024, H, roll_pixel) + message(1024, {{0, 1024}}) + Bytes("\x09", 1);
  const StreamRun r = run_stream(input);
  EXPECT_EQ(r.run.status, 1);
  // The error must still be the last line, even though the maps are written in the same run.
  EXPECT_EQ(r.run.lines.back(), "[linter-worker] unknown frame tag 9");
  const std::string dust = file_bytes(r.roll / "heatmap_dust.raw");
  ASSERT_EQ(dust.size(), 20u + 512 * 512);
  EXPECT_EQ(dust.substr(0, 20), heatmap_header_bytes(512, 512, 1024, H));
  // Offset 3 * 512 + 7 is cell column 3, row 7, which covers pixel columns 6 and 7 and rows 14 and
  // 15. Their reds are 84, 91, 87 and 94, so the byte is 94.
  EXPECT_EQ(static_cast<uint8_t>(dust[20 + 3 * 512 + 7]),
            std::max({roll_pixel(6, 14)[0], roll_pixel(7, 14)[0], roll_pixel(6, 15)[0], roll_pixel(7, 15)[0]}));
  EXPECT_TRUE(std::filesystem::exists(r.roll / "heatmap.json"));
}

TEST(WorkerStream, PatchModeRefusesColumnsPastThePatchedScan) {
  // A width of 1000 rounds up to 1024. Columns 1000 to 1099 pass that limit and are refused, while
  // the second run's 24 columns end exactly on it.
  const Bytes input = header(4) + columns(1000, 100, 4, [](uint32_t, uint32_t) { return std::array<uint8_t, 3>{}; });
  const StreamRun r = run_stream(input, {"--patch", "1000"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.run.lines.back(), "[linter-worker] column frame out of range: x=1000 width=100");
  // Within the scan rounded up to 512 it is taken.
  const StreamRun fits =
      run_stream(header(4) + columns(1000, 24, 4, [](uint32_t, uint32_t) { return std::array<uint8_t, 3>{}; }),
                 {"--patch", "1000"});
  EXPECT_EQ(fits.run.status, 0) << fits.run.err;
  // The map is sized from the patched width of 1000, not from the rounded 1024 or the 24 columns
  // sent: 500 x 2 cells, all zero.
  EXPECT_EQ(file_bytes(fits.roll / "heatmap_dust.raw"),
            heatmap_header_bytes(500, 2, 1000, 4) + std::string(1000, '\0'));
}

}  // namespace
}  // namespace ostrel::testing
