#include "library/tiff_lzw_strip.h"

#include "libtiff_strip.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

using Fill = std::function<uint16_t(int y, int x, int channel)>;

cv::Mat strip_of(int rows, int cols, int channels, const Fill& fill) {
  cv::Mat strip(rows, cols, CV_16UC(channels));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < channels; ++c) strip.ptr<uint16_t>(y)[x * channels + c] = fill(y, x, c);
  return strip;
}

cv::Mat random_strip(int rows, int cols, int channels, uint64_t seed, int levels = 65536) {
  cv::Mat strip(rows, cols, CV_16UC(channels));
  cv::RNG rng(seed);
  rng.fill(strip, cv::RNG::UNIFORM, 0, levels);
  return strip;
}

// Noise of two levels, every fourth row flat: compresses well, so a table
// lasts long enough for several ratio checks, whose ratios rise and fall
// (one equals the last check's: a fresh table only when it falls below).
cv::Mat faint_noise_strip(int channels, uint64_t seed) {
  cv::Mat strip = random_strip(16, 1000, channels, seed, 2);
  for (int y = 0; y < strip.rows; y += 4) strip.row(y).setTo(cv::Scalar::all(0));
  return strip;
}

// Smooth light and shade with film grain over it, as a scanned frame's
// rows look: runs of similar differences, none quite repeating.
cv::Mat photo_strip(int rows, int cols, int channels, uint64_t seed) {
  cv::Mat grain(rows, cols, CV_16UC(channels));
  cv::RNG rng(seed);
  rng.fill(grain, cv::RNG::NORMAL, 0, 300);
  const cv::Mat light = strip_of(rows, cols, channels, [](int y, int x, int c) {
    const double shade = 0.5 + 0.3 * std::sin(x / 97.0 + c) * std::cos(y / 41.0) + 0.15 * std::sin(x / 13.0 - y / 7.0);
    return static_cast<uint16_t>(std::clamp(shade, 0.0, 1.0) * 60000.0);
  });
  cv::Mat photo;
  cv::add(light, grain, photo, cv::noArray(), CV_16U);
  return photo;
}

std::vector<uchar> ours(const cv::Mat& strip) {
  TiffLzwStripEncoder encoder;
  std::vector<uchar> bytes;
  encoder.append_strip(strip, bytes);
  return bytes;
}

// The first byte where two encodings part, for a readable failure.
size_t first_difference(const std::vector<uchar>& a, const std::vector<uchar>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

void expect_libtiffs_bytes(const cv::Mat& strip, const std::string& name) {
  const auto reference = libtiff_strip::encode(strip);
  ASSERT_TRUE(reference.has_value()) << name << ": libtiff refused the strip";
  const std::vector<uchar> encoded = ours(strip);
  EXPECT_EQ(encoded.size(), reference->size()) << name;
  EXPECT_TRUE(encoded == *reference) << name << ": the bytes part at byte " << first_difference(encoded, *reference)
                                     << " of " << reference->size();
}

// Strips of every kind the export meets, and those that drive the encoder
// through each of its turns: flat ones (long runs), random ones (nothing
// repeats: the table fills and starts afresh again and again), gradients,
// photo rows, grey and colour, one row and many, widths that fill no whole
// number of bytes a code; strips long enough to reach the ratio checks, one
// whose ratio falls at a check (a flat start, then noise).
TEST(TiffLzwStrip, EveryStripIsLibtiffsByteForByte) {
  struct Case {
    std::string name;
    cv::Mat strip;
  };
  const auto flat = [](uint16_t v) { return [v](int, int, int) { return v; }; };
  const std::vector<Case> cases = {
      {"flat grey", strip_of(4, 1024, 1, flat(12345))},
      {"flat colour, one row of a full frame", strip_of(1, 5760, 3, flat(40000))},
      {"zero", strip_of(2, 2048, 1, flat(0))},
      {"random grey", random_strip(4, 1024, 1, 1)},
      {"random colour, one row of a full frame", random_strip(1, 5760, 3, 2)},
      {"random grey, one row of a full frame", random_strip(1, 5760, 1, 3)},
      {"random, one pixel", random_strip(1, 1, 1, 4)},
      {"random colour, one pixel", random_strip(1, 1, 3, 5)},
      {"random, an odd width", random_strip(3, 333, 3, 6)},
      {"a view into a wider picture", photo_strip(4, 2000, 3, 14).colRange(100, 1100)},
      {"a grey view into a wider picture", photo_strip(3, 2000, 1, 16).colRange(7, 1500)},
      {"gradient across", strip_of(2, 1365, 3, [](int, int x, int c) { return uint16_t(x * 48 + c * 1000); })},
      {"gradient down", strip_of(6, 682, 1, [](int y, int, int) { return uint16_t(y * 9000); })},
      {"steep gradient", strip_of(1, 5760, 3, [](int, int x, int c) { return uint16_t(x * x * 7 + c); })},
      {"photo colour, one row of a full frame", photo_strip(1, 5760, 3, 7)},
      {"photo grey, one row of a full frame", photo_strip(1, 5760, 1, 8)},
      {"photo colour, several rows", photo_strip(5, 700, 3, 9)},
      {"photo grey, part of a row left", photo_strip(3, 1365, 1, 10)},
      {"photo colour, a long strip", photo_strip(40, 1000, 3, 11)},
      {"a flat start, then noise",
       [] {
         cv::Mat strip = random_strip(8, 2000, 1, 12);
         strip.rowRange(0, 3).setTo(cv::Scalar::all(777));
         return strip;
       }()},
      {"a flat start, then faint noise",
       [] {
         cv::Mat strip(8, 2000, CV_16UC1);
         cv::RNG(15).fill(strip, cv::RNG::UNIFORM, 0, 16);
         strip.rowRange(0, 3).setTo(cv::Scalar::all(0));
         return strip;
       }()},
      {"faint noise, grey", faint_noise_strip(1, 8)},
      {"faint noise, colour", faint_noise_strip(3, 1)},
      {"noise, then a flat end",
       [] {
         cv::Mat strip = random_strip(8, 2000, 3, 13);
         strip.rowRange(4, 8).setTo(cv::Scalar::all(31000));
         return strip;
       }()},
  };
  for (const Case& c : cases) expect_libtiffs_bytes(c.strip, c.name);
}

// A strip can end at any state of the table: each of the last code's
// widths, the code that widens them and the one that fills the table. One
// row of noise one pixel wider at a time meets each of them.
TEST(TiffLzwStrip, EveryLengthEndsAsLibtiffEndsIt) {
  const cv::Mat noise = random_strip(1, 4200, 1, 99);
  for (int width = 1; width <= noise.cols; ++width) {
    expect_libtiffs_bytes(noise.colRange(0, width), "noise " + std::to_string(width) + " wide");
    if (HasFailure()) return;
  }
}

// The encoder is reused from strip to strip: nothing of one strip's table
// reaches the next, and the bytes append to what the buffer holds.
TEST(TiffLzwStrip, AReusedEncoderAppendsEachStripAsIfAlone) {
  const std::vector<cv::Mat> strips = {photo_strip(2, 3000, 3, 21), random_strip(1, 900, 1, 22),
                                       photo_strip(1, 5760, 3, 23),
                                       strip_of(1, 10, 1, [](int, int x, int) { return uint16_t(x); })};
  TiffLzwStripEncoder encoder;
  std::vector<uchar> joined = {0xAB};
  std::vector<uchar> expected = {0xAB};
  for (const cv::Mat& strip : strips) {
    encoder.append_strip(strip, joined);
    const auto reference = libtiff_strip::encode(strip);
    ASSERT_TRUE(reference.has_value());
    expected.insert(expected.end(), reference->begin(), reference->end());
  }
  EXPECT_EQ(joined.size(), expected.size());
  EXPECT_TRUE(joined == expected) << "the bytes part at byte " << first_difference(joined, expected);
}

}  // namespace
}  // namespace ostrel::library
