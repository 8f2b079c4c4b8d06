// The film-base search's drive: the readings of a look from a corrected
// frame, and moves, looks and the return of the film on the emulated
// scanner.
#include "pipeline/control/autobase_drive.h"

#include "scanners/le_bytes.h"
#include "shared_session_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::pipeline {
namespace {

// A grey frame `cols` wide and `rows` high, each row at `value(row)`.
cv::Mat rows_of(int rows, int cols, auto value) {
  cv::Mat image(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y) {
    const float v = value(y);
    image.row(y).setTo(cv::Scalar(v, v, v));
  }
  return image;
}

TEST(LookFromImage, TheBandOfRowsAndItsSamples) {
  // 900 rows: a band of 132 rows (384 … 515) in two samples of 66, both counted.
  cv::Mat small = rows_of(900, 16, [](int y) { return y < 384 || y >= 516 ? 5.0f : y < 450 ? 0.2f : 0.4f; });
  auto look = look_from_image(small);
  ASSERT_TRUE(look.ok()) << look.error().message;
  ASSERT_EQ(look->columns.size(), 16u);
  EXPECT_NEAR(look->columns[7].red, 0.3f, 1e-6);
  EXPECT_NEAR(look->columns[7].variation, 0.1f / 0.3f, 1e-5);  // standard deviation 0.1 over the mean 0.3

  // 2000 rows: a band of 1232 rows in 19 samples of 64.8 rows; the two
  // samples farthest from the median (here two with a bright streak inside
  // them) are left out.
  auto streak_in = [](int y, int sample) {
    const double from = 384 + 1232.0 / 19 * sample + 20;
    return y >= from && y < from + 20;
  };
  cv::Mat tall = rows_of(2000, 16, [&](int y) { return streak_in(y, 3) ? 0.9f : streak_in(y, 10) ? 0.8f : 0.25f; });
  auto clean = look_from_image(tall);
  ASSERT_TRUE(clean.ok());
  EXPECT_NEAR(clean->columns[0].green, 0.25f, 1e-6);
  EXPECT_NEAR(clean->columns[0].variation, 0.0f, 1e-5);
  // With three streaks the one nearest the median stays in: its sample holds
  // 20 rows at 0.8 among 64.8, and it is one of the 17 samples counted.
  cv::Mat three = rows_of(2000, 16, [&](int y) {
    return streak_in(y, 3) || streak_in(y, 7) ? 0.9f : streak_in(y, 10) ? 0.8f : 0.25f;
  });
  auto busy = look_from_image(three);
  ASSERT_TRUE(busy.ok());
  EXPECT_NEAR(busy->columns[0].green, 0.25f + 0.55f * 20 / (1232.0f / 19) / 17, 1e-5);
  EXPECT_GT(busy->columns[0].variation, 0.04f);

  // Below the black level there is no light: a negative level counts 0.
  auto below = look_from_image(rows_of(900, 4, [](int y) { return y < 450 ? -0.2f : 0.4f; }));
  ASSERT_TRUE(below.ok());
  EXPECT_NEAR(below->columns[1].blue, 0.2f, 1e-6);
  ASSERT_EQ(below->tiles.size(), 14u);  // 900 / 64 rows of one tile
  EXPECT_EQ(below->tiles[0][0], 0.0f);
  EXPECT_NEAR(below->tiles[13][0], 0.4f, 1e-6);

  // A dark frame has no variation to divide.
  auto dark = look_from_image(rows_of(1000, 8, [](int) { return 0.0f; }));
  ASSERT_TRUE(dark.ok());
  EXPECT_EQ(dark->columns[3].variation, 0.0f);
}

TEST(LookFromImage, TilesAndRefusals) {
  struct Case {
    int rows, cols, type;
    size_t tiles;         // 0: refused
    std::string refusal;
  };
  const Case cases[] = {
      {3840, 512, CV_32FC3, 8 * 60, ""},
      {1000, 40, CV_32FC3, 15, ""},
      {768, 512, CV_32FC3, 0, "strip is not a CV_32FC3 frame (512×768, type 21)"},
      {1000, 512, CV_32FC1, 0, "strip is not a CV_32FC3 frame (512×1000, type 5)"},
  };
  for (const Case& c : cases) {
    cv::Mat image(c.rows, c.cols, c.type, cv::Scalar::all(0.5));
    auto look = look_from_image(image);
    if (c.tiles == 0) {
      ASSERT_FALSE(look.ok());
      EXPECT_EQ(look.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(look.ok()) << look.error().message;
    ASSERT_EQ(look->tiles.size(), c.tiles) << c.cols << "×" << c.rows;
    EXPECT_NEAR(look->tiles.back()[1], 0.5f, 1e-6);
  }
}

TEST(BareFraction, ShareOfBareColumns) {
  const Rgb reference{0.5f, 0.5f, 0.5f};
  std::vector<ColumnReading> columns(100, ColumnReading{0.46f, 0.46f, 0.46f, 0.0f});
  for (size_t i = 0; i < 3; ++i) columns[i].blue = 0.4f;  // one channel short is not bare
  EXPECT_GE(bare_fraction(columns, reference), 0.97f);    // exactly 97 of 100
  EXPECT_FLOAT_EQ(bare_fraction(columns, reference), 0.97f);
  EXPECT_EQ(bare_fraction({}, reference), 0.0f);
}

TEST(MoveTime, HundredthOfASecondPerUnit) {
  // −17.153847f is 17.15384674… units.
  EXPECT_EQ(move_time(-17.153847f).count(), 171'538'467);
  EXPECT_EQ(move_time(0.0f).count(), 0);
}

// The drive on the emulated scanner, pulses that light the bare gate well.
class EmulatedDrive : public ostrel::testing::SharedSessionTest {
 protected:
  void SetUp() override {
    SharedSessionTest::SetUp();
    usb::emu::set_rotation_deg(0);
    drive.session = std::move(shared);
    drive.cancel = std::make_shared<std::atomic<bool>>(false);
    drive.pulses = {1700, 1700, 1700, 0};
  }
  void TearDown() override { drive = BaseDrive{}; }

  void load_at(double position) {
    usb::emu::FilmSpec film;
    film.start_pos = position;
    usb::emu::load_film(film);
  }

  // The pulses sent (not read back).
  static size_t pulses_sent() {
    size_t n = 0;
    for (const auto& r : sent(scanners::request_led_pulses)) n += r.setup.request_type == 0x40;
    return n;
  }

  // The signed values of the moves sent.
  static std::vector<int32_t> moves() {
    std::vector<int32_t> out;
    for (const auto& r : sent(scanners::request_move)) out.push_back(static_cast<int32_t>(scanners::le_u32(r.data, 0)));
    return out;
  }

  BaseDrive drive;
  std::vector<std::string> statuses;
  ControlStatus status = [this](std::string_view t) { statuses.emplace_back(t); };
};

TEST_F(EmulatedDrive, MovesBackAThousandColumnsAndLooks) {
  load_at(0);
  ASSERT_TRUE(start_drive_stream(drive).ok());
  EXPECT_EQ(drive.skip, 3u);
  ASSERT_EQ(pulses_sent(), 1u);
  EXPECT_TRUE(usb::emu::streaming());
  auto look = move_and_look(drive, -1000.0f);
  ASSERT_TRUE(look.ok()) << look.error().message;
  ASSERT_TRUE(look->has_value());
  // −1000 / 58.295963 = −17.153847 units, in millionths as the float product gives them.
  EXPECT_EQ(moves(), (std::vector<int32_t>{-17'153'846}));
  EXPECT_NEAR(usb::emu::position_cols(), -1000.0, 0.01);
  // The gate shows only bare backlight now: 1.85 × 1700 / 4096 = 0.768 at
  // the middle, less the fall-off across the band (about 2.6 % on average).
  const Look& l = **look;
  ASSERT_EQ(l.columns.size(), 512u);
  EXPECT_EQ(l.tiles.size(), 480u);
  EXPECT_NEAR(l.columns[256].red, 0.748f, 0.01f);
  EXPECT_EQ(drive.looks, 1u);
  EXPECT_EQ(drive.skip, 0u);
  stop_drive_stream(drive);
  EXPECT_FALSE(usb::emu::streaming());
  EXPECT_FALSE(drive.session->session->single_frames->load());
}

TEST_F(EmulatedDrive, CancelAndRefusedPulsesSendNothing) {
  load_at(0);
  drive.cancel->store(true);
  auto cancelled = move_and_look(drive, 260.0f);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_TRUE(moves().empty());

  drive.pulses = {1700, 1'000'001, 1700, 0};
  auto refused = start_drive_stream(drive);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "a pulse of 1000001 us is longer than the scanner fires (1000000 us)");
  EXPECT_EQ(pulses_sent(), 0u);
}

TEST_F(EmulatedDrive, ReturnsTheFilmToTheStart) {
  const Rgb bare{0.77f, 0.77f, 0.77f};
  struct Case {
    const char* what;
    double film_at;  // where the emulated roll stands before the return
    FilmPosition film;
    std::optional<size_t> edge;
    bool asked;
    FilmReturn expected;
    std::vector<int32_t> moves;
    double ends_at;
  };
  auto wire = [](float columns) { return scanners::transport_wire_value(columns / columns_per_unit); };
  const Case cases[] = {
      // g = 2000 + 512 + 775 − 300 + 150 = 3137 columns, and the gate reads bare.
      {"after a forward search", 2537, {2000, true, false}, 300, true, {1, 3137 / 155.0f}, {wire(-3137)}, -600},
      // g = max(0, 100 + 512 + 775 − 2000) = 0: one look, no move.
      {"nothing to move", -600, {100, true, false}, 2000, true, {1, 0}, {}, -600},
      // The film's edge still shows at column 387 after g = 87 (the roll at
      // −386.5): 512 − 387 + 775 = 900 more.
      {"edge still in view", -299.5, {0, false, false}, 1200, true, {1, 987 / 155.0f}, {wire(-87), wire(-900)},
       -1286.5},
      {"film in the gate at the start", 700, {500, true, true}, 0, true, {2, 650 / 155.0f}, {wire(-650)}, 50},
      {"not asked", 700, {500, true, false}, 0, false, {0, 0}, {}, 700},
      {"no edge", 700, {500, true, false}, std::nullopt, true, {0, 0}, {}, 700},
  };
  for (const Case& c : cases) {
    load_at(c.film_at);
    usb::emu::clear_requests();
    statuses.clear();
    ostrel::testing::LogCapture log;
    auto back = return_film_to_start(drive, c.asked, bare, c.film, c.edge, status);
    ASSERT_TRUE(back.ok()) << c.what << ": " << back.error().message;
    EXPECT_EQ(back->code, c.expected.code) << c.what;
    EXPECT_FLOAT_EQ(back->mm, c.expected.mm) << c.what;
    EXPECT_EQ(moves(), c.moves) << c.what;
    EXPECT_NEAR(usb::emu::position_cols(), c.ends_at, 0.01) << c.what;
    if (c.expected.code != 0) {
      EXPECT_EQ(statuses, std::vector<std::string>{"Taking the film back to the start…"}) << c.what;
    }
    if (c.moves.size() == 2) {
      EXPECT_EQ(log.matching("[auto-base] the film's leading edge is still in the gate, at column 387: 5.8 mm more")
                    .size(),
                1u);
    }
    stop_drive_stream(drive);
  }
}

}  // namespace
}  // namespace ostrel::pipeline
