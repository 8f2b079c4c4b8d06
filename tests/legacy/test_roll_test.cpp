// The synthetic rolls hold what they claim: the scan file opens at the
// stated height, its pixels are the generator's samples, and the session
// lists the frames where the pixels put them.
#include "test_roll.h"

#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_readers.h"
#include "records/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrel::testing {
namespace {

TEST(TestRoll, ScanAndSessionAgreeWithTheGenerator) {
  struct Case {
    TestRollOptions options;
    bool gaps;
  };
  for (const Case& c : {Case{TestRollOptions{}, true}, Case{short_roll_options(), true},
                        Case{touching_roll_options(), false}}) {
    SCOPED_TRACE(c.options.name);
    auto roll = make_test_roll(c.options);
    ASSERT_TRUE(roll.ok()) << roll.error().message;
    auto session = load_session_json(roll->folder);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(*session, roll->session);
    ASSERT_EQ(session->frames.size(), c.options.frame_count);
    for (size_t k = 1; k < session->frames.size(); ++k)
      EXPECT_EQ(session->frames[k].x_start - session->frames[k - 1].x_end, c.gaps ? 256u : 0u);

    auto scan = pipeline::open_scan_file(roll->folder / "image.tiff");
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    EXPECT_EQ(scan->layout->height(), c.options.height);
    // The densest block of frame 1 and the film base before the first frame.
    const auto& f1 = roll->frames[1];
    const uint32_t dense_x = f1.x_start + c.options.frame_width * 8 / 10;
    const uint32_t dense_y = c.options.height * 3 / 10;
    for (auto [x, y] : {std::pair{dense_x, dense_y}, std::pair{10u, 100u}}) {
      auto px = pipeline::read_scan_rect_rgb16(*scan, 0, x, y, 1, 1);
      ASSERT_TRUE(px.ok());
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ((*px)[ch], test_roll_sample(c.options, x, y, ch));
    }
    auto dense = pipeline::read_scan_rect_rgb16(*scan, 0, dense_x, dense_y, 1, 1);
    auto base = pipeline::read_scan_rect_rgb16(*scan, 0, 10, 100, 1, 1);
    for (int ch = 0; ch < 3; ++ch) {
      // Within the grain of 0.2 % either way.
      EXPECT_NEAR((*dense)[ch] / 257.0, f1.black[ch], f1.black[ch] * 0.003);
      EXPECT_NEAR((*base)[ch] / 257.0, c.options.base[ch], c.options.base[ch] * 0.003);
      EXPECT_NEAR(f1.black[ch], c.options.base[ch] * std::pow(10.0, -(c.options.dense[ch] + c.options.dense_step)),
                  1e-3);
    }
  }
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A roll written only in its reduced levels is still a finished scan file
// as wide as the roll: opening it must not take it for a scan cut short and
// rebuild it from its first strip (rolls share their scan through links, so
// that would spoil it for every test after).
TEST(TestRoll, AReducedRollIsAFinishedScanTheRecoveryLeavesAlone) {
  TestRollOptions o;
  o.name = "reduced-whole-width";
  o.height = 480;
  o.frame_count = 5;
  o.frame_width = 720;
  o.reduced_only = true;
  auto roll = make_test_roll(o);
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const std::filesystem::path copy = std::filesystem::path(OSTREL_TEST_OUT) / "rolls" / "reduced-whole-width-copy.tiff";
  std::filesystem::copy_file(roll->folder / "image.tiff", copy, std::filesystem::copy_options::overwrite_existing);
  const std::string before = file_bytes(copy);

  auto recovered = pipeline::recover_unfinalised_scan(copy);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_FALSE(recovered->recovered);
  EXPECT_EQ(recovered->width_px, roll->width);
  EXPECT_TRUE(file_bytes(copy) == before) << "the file was changed";

  auto scan = pipeline::open_scan_file(copy);
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  // The last frame's middle, at level 3, holds the generator's sample.
  const uint32_t x = roll->frames.back().x_start + 360, y = 240;
  auto px = pipeline::read_scan_rect_rgb16(*scan, 3, x / 8, y / 8, 1, 1);
  ASSERT_TRUE(px.ok()) << px.error().message;
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ((*px)[ch], test_roll_sample(o, x / 8 * 8 + 4, y / 8 * 8 + 4, ch));
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace ostrel::testing
