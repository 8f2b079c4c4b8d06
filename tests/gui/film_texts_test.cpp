// The film and aspect rows' texts and numbers: labels, exposure texts, the
// frame width an aspect gives, and the strict reading of typed ratios.
#include "gui/scan/pane/film_texts.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

// The "@" needs something in front of it: with the shot speed alone the label is expected to be a
// bare "800", not "@ 800".
TEST(FilmTexts, LabelJoinsTheNamesThatAreThereWithoutADanglingSeparator) {
  const struct {
    const char *manufacturer, *series, *box, *shot;
    const char* label;
  } cases[] = {
      {"Kodak", "Portra", "400", "800", "Kodak Portra 400 @ 800"},
      {"Kodak", "Portra", "400", "", "Kodak Portra 400"},           // shot at box speed, left empty
      {"Kodak", "Portra", "400", "400", "Kodak Portra 400 @ 400"},  // said twice when typed twice
      {"Kodak", "", "400", "1600", "Kodak 400 @ 1600"},
      {"Kodak", "Portra", "", "800", "Kodak Portra @ 800"},
      {"Kodak", "Portra", "", "", "Kodak Portra"},
      {"", "Portra", "400", "", "Portra 400"},
      {"", "", "", "800", "800"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    FilmEntry f;
    f.manufacturer = c.manufacturer;
    f.series = c.series;
    f.speed_design = c.box;
    f.speed_shot = c.shot;
    // The bars between the inputs keep empty fields visible in a failure message, so the failing
    // row can be told apart.
    EXPECT_EQ(film_label(f), c.label) << c.manufacturer << "|" << c.series << "|" << c.box << "|" << c.shot;
  }
}

// Pulses are in microseconds, red, green, blue, then infrared. The colours print as milliseconds
// with two decimals; 1255 µs must read 1.25, so integer rounding half up, giving 1.26, would fail
// here.
TEST(FilmTexts, ExposureInMillisecondsWithInfraredOnlyWhenLit) {
  const struct {
    LedPulses pulses;
    const char* text;
    bool zeroed;
  } cases[] = {
      {{1200, 1500, 1900, 2400}, "R 1.20  G 1.50  B 1.90 ms · IR 2400 µs", true},
      {{1200, 1500, 1900, 0}, "R 1.20  G 1.50  B 1.90 ms", true},
      {{10, 62'500, 1255, 0}, "R 0.01  G 62.50  B 1.25 ms", true},
      {{0, 1500, 1900, 16}, "R 0.00  G 1.50  B 1.90 ms · IR 16 µs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_film_exposure(c.pulses), c.text);
    // Infrared has no say in whether a film counts as zeroed: 0 there still passes, while a red
    // pulse of 0 fails even with infrared at 16.
    EXPECT_EQ(film_zeroed(c.pulses), c.zeroed) << c.text;
  }
  EXPECT_EQ(date_part("2026-03-01T10:00:00+00:00"), "2026-03-01");
  // Text shorter than a full date comes back whole.
  EXPECT_EQ(date_part("2026-03"), "2026-03");
}

TEST(AspectTexts, PresetsByTheirExactRatioAndEverythingElseCustom) {
  EXPECT_EQ(aspect_ratio_label(3, 4), "Half frame 18×24");
  EXPECT_EQ(aspect_ratio_label(3, 2), "Full frame 3:2");
  EXPECT_EQ(aspect_ratio_label(2, 1), "Panoramic 2:1");
  EXPECT_EQ(aspect_ratio_label(65, 24), "XPan 65:24");
  EXPECT_EQ(aspect_ratio_label(36, 24), "Custom 36:24");  // the same shape, another ratio
  EXPECT_EQ(aspect_ratio_label(0, 0), "Custom 0:0");
}

// The width is rows × w / h, then held within limits: 65:24 at 3840 rows gives 10400, 1:10 gives
// 384 and is raised to 2048, 10:1 gives 38400 and is cut to 16384. The upper limit doubles at 7680
// rows. A zero on either side gives 5760, the 3:2 width, instead of a division by zero.
TEST(AspectTexts, FrameWidthWithinTheDetectionLimits) {
  const struct {
    uint32_t w, h, rows, px;
  } cases[] = {
      {3, 2, 3840, 5760}, {1, 10, 3840, 2048}, {10, 1, 3840, 16384}, {65, 24, 3840, 10400},
      {0, 2, 3840, 5760}, {3, 0, 3840, 5760},  {1, 1, 7680, 7680},   {10, 1, 7680, 32768},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_width_px(c.w, c.h, c.rows), c.px) << c.w << ":" << c.h;
}

// 4294967295 is the largest uint32_t; one more must be refused, not wrapped to 0. A typed "0" is a
// valid number here, distinct from nullopt.
TEST(AspectTexts, TypedNumbersAreReadStrictly) {
  const struct {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"7", 7u},
      {" 7 ", 7u},
      {"+7", 7u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"-7", std::nullopt},
      {"7.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"++7", std::nullopt},
      {"7 7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ratio_field(c.text), c.value) << "'" << c.text << "'";
}

TEST(AspectTexts, TheCustomWindowsWidthLine) {
  // 160 px make one millimetre: 5760 / 160 = 36.0. The line takes no row count, and its widths are
  // those of 3840 rows.
  EXPECT_EQ(custom_aspect_width_line("3", "2"), "Frame width: 5760 px (36.0 mm)");
  // The millimetres follow the limited width, 2048 / 160 = 12.8, not the raw 384 px.
  EXPECT_EQ(custom_aspect_width_line("1", "10"), "Frame width: 2048 px (12.8 mm)");
  EXPECT_EQ(custom_aspect_width_line("10", "1"), "Frame width: 16384 px (102.4 mm)");
  // Zero parses as a number, so it has to be turned away after the parsing.
  EXPECT_EQ(custom_aspect_width_line("0", "2"), "Enter two whole numbers");
  EXPECT_EQ(custom_aspect_width_line("3", "-2"), "Enter two whole numbers");
  EXPECT_EQ(custom_aspect_width_line("3", ""), "Enter two whole numbers");
}

}  // namespace
}  // namespace ostrel::gui
