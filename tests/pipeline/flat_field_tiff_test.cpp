/*
 * Checks the TIFF form of a flat field: a colour page of 16-bit RGB and an optional infrared page
 * of 8-bit grey at eight times the size. The encoder's bytes are parsed by the small reader here,
 * which shares no code with the decoder, and are also shown to tiffinfo. The decoder is then fed
 * the encoder's output, files that libtiff wrote in other layouts, and pages of the wrong kind,
 * size or content. Helpers write their files into one output directory, so names must differ where
 * files should not replace each other.
 */
#include "pipeline/control/flat_field_tiff.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;

fs::path out_dir() {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "flat_field";
  fs::create_directories(dir);
  return dir;
}

using testing::plane;

// A field whose stored values are whole: colour k / 32768, infrared k / 200.
FlatFieldImage exact_field(int w, int h, bool infrared) {
  FlatFieldImage f;
  // Whole numbers below 2^24 divided by a power of two are exact in a float, which lets the
  // round-trip test demand a difference of zero. Blue starts at 1 and not 0 because a stored
  // colour of 0 is raised to 1 by the encoder.
  f.red = plane(h, w, [](int y, int x) { return float(20000 + 7 * x + 11 * y) / 32768.0f; });
  f.green = plane(h, w, [](int y, int x) { return float(30000 + x * y % 997) / 32768.0f; });
  f.blue = plane(h, w, [](int y, int x) { return float(1 + 131 * x + y) / 32768.0f; });
  if (infrared) f.infrared = plane(8 * h, 8 * w, [](int y, int x) { return float((x + 3 * y) % 256) / 200.0f; });
  return f;
}

// --- An independent reading of the file's layout --------------------------

uint32_t le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  // Runs from the highest byte down, so the byte at `at` ends up lowest: 2A 00 gives 42. The cast
  // to uint8_t keeps bytes above 0x7F from being sign-extended. n may be at most 4.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

struct Field {
  uint16_t type;
  uint32_t count;
  std::vector<uint32_t> values;  // SHORT and LONG fields
};
// tags keeps the order and any repeats found in the file, which the map would lose; the layout
// test needs that order.
struct Directory {
  uint32_t offset;
  std::vector<uint16_t> tags;  // in file order
  std::map<uint16_t, Field> fields;
};

// Follows the chain of directories from the offset at byte 4 until an offset of 0. The limit of
// eight ends the loop if the chain runs in a circle. Positions are not checked against the length
// of b, so callers pass well-formed files.
std::vector<Directory> directories(const std::string& b) {
  std::vector<Directory> out;
  for (uint32_t at = le(b, 4, 4); at != 0 && out.size() < 8;) {
    Directory d{at, {}, {}};
    const uint32_t n = le(b, at, 2);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = at + 2 + 12 * i;
      Field f{uint16_t(le(b, e + 2, 2)), le(b, e + 4, 4), {}};
      const int size = f.type == 3 ? 2 : 4;
      if (f.type == 3 || f.type == 4) {
        // Values that fit in four bytes sit in the entry itself, longer ones at the offset it
        // holds. One SHORT is inline; the three SHORTs of an RGB page's bits per sample take 6
        // bytes and are not.
        const size_t base = size * f.count <= 4 ? e + 8 : le(b, e + 8, 4);
        for (uint32_t k = 0; k < f.count; ++k) f.values.push_back(le(b, base + k * size, size));
      }
      d.tags.push_back(uint16_t(le(b, e, 2)));
      d.fields[d.tags.back()] = f;
    }
    out.push_back(d);
    at = le(b, at + 2 + 12 * n, 4);
  }
  return out;
}

TEST(FlatFieldTiff, WritesTheFixedLayout) {
  const int w = 64, h = 480;  // a Velket 135's sensor over 8
  const auto bytes = encode_flat_field_tiff(exact_field(w, h, true));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  const std::string& b = *bytes;
  EXPECT_EQ(b.substr(0, 2), "II");
  EXPECT_EQ(le(b, 2, 2), 42u);
  const auto dirs = directories(b);
  ASSERT_EQ(dirs.size(), 2u);
  struct Expect {
    // Row bytes are 64 × 3 × 2 = 384 and 512 × 1 = 512, so the strip heights are 1000000 / 384 and
    // 1000000 / 512, rounded up to 2605 and 1954.
    uint32_t width, height, samples, bits, photometric, rows_per_strip;
  } expect[] = {{64, 480, 3, 16, 2, 2605}, {512, 3840, 1, 8, 1, 1954}};  // ceil(1e6 / row bytes)
  for (size_t p = 0; p < 2; ++p) {
    const Directory& d = dirs[p];
    const Expect& e = expect[p];
    EXPECT_TRUE(std::is_sorted(d.tags.begin(), d.tags.end())) << "page " << p;
    EXPECT_EQ(d.tags, (std::vector<uint16_t>{256, 257, 258, 259, 262, 270, 273, 277, 278, 279, 282, 283, 296, 339}));
    for (uint16_t tag : {256, 257, 273, 278, 279}) EXPECT_EQ(d.fields.at(tag).type, 4) << "tag " << tag << " is LONG";
    EXPECT_EQ(d.fields.at(256).values[0], e.width);
    EXPECT_EQ(d.fields.at(257).values[0], e.height);
    EXPECT_EQ(d.fields.at(258).values, std::vector<uint32_t>(e.samples, e.bits));
    EXPECT_EQ(d.fields.at(259).values[0], 8u);  // Deflate
    EXPECT_EQ(d.fields.at(262).values[0], e.photometric);
    EXPECT_EQ(d.fields.at(277).values[0], e.samples);
    EXPECT_EQ(d.fields.at(278).values[0], e.rows_per_strip);
    EXPECT_EQ(d.fields.at(296).values[0], 1u);
    EXPECT_EQ(d.fields.at(339).values, std::vector<uint32_t>(e.samples, 1));
    const auto& offsets = d.fields.at(273).values;
    const auto& counts = d.fields.at(279).values;
    // Rounded up, 480 rows at 2605 a strip make one strip and 3840 rows at 1954 make two, so the
    // second page also covers a short last strip.
    ASSERT_EQ(offsets.size(), (e.height + e.rows_per_strip - 1) / e.rows_per_strip);
    ASSERT_EQ(counts.size(), offsets.size());
    for (size_t s = 0; s < offsets.size(); ++s) {
      EXPECT_LE(offsets[s] + counts[s], d.offset) << "strips come before their directory";
      // A zlib stream at the highest level: CMF 0x78, FLEVEL 3 in FLG.
      EXPECT_EQ(uint8_t(b[offsets[s]]), 0x78);
      EXPECT_EQ(uint8_t(b[offsets[s] + 1]) >> 6, 3);
    }
  }
  // Together with the check above this fixes the order in the file: strips, directory, strips,
  // directory.
  EXPECT_LT(dirs[0].offset, dirs[1].fields.at(273).values[0]) << "page 2's strips follow page 1's directory";

  const fs::path sample = out_dir() / "uniformity-20261217T120000Z.tiff";
  std::ofstream(sample, std::ios::binary) << b;
  // Standard error is joined to the output so that the shell's own message about a missing command
  // can be searched below.
  FILE* pipe = popen(("tiffinfo '" + sample.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  // The test is skipped only when the command fails and its output says "not found"; another
  // failure goes on to the page count. The byte checks above have run by then in either case.
  if (pclose(pipe) != 0 && text.find("not found") != std::string::npos) GTEST_SKIP() << "tiffinfo is not installed";
  size_t pages = 0;
  for (size_t at = text.find("TIFF Directory"); at != std::string::npos; at = text.find("TIFF Directory", at + 1)) ++pages;
  EXPECT_EQ(pages, 2u) << text;
  EXPECT_NE(text.find("AdobeDeflate"), std::string::npos) << text;
}

TEST(FlatFieldTiff, ReadsBackWhatItWrote) {
  for (bool infrared : {false, true}) {
    const FlatFieldImage field = exact_field(40, 6, infrared);
    const auto bytes = encode_flat_field_tiff(field);
    ASSERT_TRUE(bytes.ok());
    const auto back = read_flat_field_tiff(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(cv::norm(back->red, field.red, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(back->green, field.green, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(back->blue, field.blue, cv::NORM_INF), 0);
    ASSERT_EQ(back->infrared.has_value(), infrared);
    if (infrared) EXPECT_EQ(cv::norm(*back->infrared, *field.infrared, cv::NORM_INF), 0);
  }
}

TEST(FlatFieldTiff, StoresValuesRoundedAndClampedToTheirRange) {
  FlatFieldImage f;
  const float colour[] = {0.0f, -1.0f, 2.5f, 1.0f, 0.5f / 32768.0f, 1.5f / 32768.0f, NAN};
  // 2.5 × 32768 = 81920 is cut to 65535, and NAN is stored as the floor of 1. Infrared has a floor
  // of 0 instead, and 1.3 × 200 = 260 is cut to 255. Its 2.5 becoming 3 is what tells halves away
  // from zero from halves to even, as 1.5 gives 2 under both.
  const float stored[] = {1, 1, 65535, 32768, 1, 2, 1};  // halves away from zero, 1 … 65535
  // The Mat merely wraps the const array; clone gives the field pixels of its own, so nothing
  // writes to the array.
  f.red = cv::Mat(1, 7, CV_32FC1, const_cast<float*>(colour)).clone();
  f.green = f.red.clone();
  f.blue = f.red.clone();
  f.infrared = plane(8, 56, [](int, int x) { return x == 0 ? 1.3f : x == 1 ? -0.2f : x == 2 ? 2.5f / 200 : 1.0f; });
  const auto back = read_flat_field_tiff(encode_flat_field_tiff(f).value());
  ASSERT_TRUE(back.ok()) << back.error().message;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(back->blue.at<float>(0, i), stored[i] / 32768.0f) << i;
  EXPECT_EQ(back->infrared->at<float>(0, 0), 255 / 200.0f);
  EXPECT_EQ(back->infrared->at<float>(0, 1), 0.0f);
  EXPECT_EQ(back->infrared->at<float>(0, 2), 3 / 200.0f);
  EXPECT_EQ(back->infrared->at<float>(0, 3), 1.0f);
}

// --- Files written by libtiff itself --------------------------------------

struct Page {
  uint32_t width, height;
  uint16_t samples, bits, photometric;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t tile = 0;  // 0: strips of `rows_per_strip`
  uint32_t rows_per_strip = 1;
  uint16_t compression = COMPRESSION_NONE;
};

// Sample s of pixel i holds (i × 3 + s) modulo the sample range.
uint32_t pattern(size_t i, size_t s, uint16_t bits) { return uint32_t((i * 3 + s) % (bits == 8 ? 256 : 65536)); }

// Writes the pages in order through libtiff and returns the file's bytes, or an empty string when
// the file cannot be created.
std::string libtiff_file(const std::vector<Page>& pages, const std::string& name) {
  const fs::path path = out_dir() / name;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  for (const Page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    const size_t bytes = p.bits / 8;
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    // One chunk of `cols` × `rows` at (x0, y0), of plane `plane` or all.
    auto chunk = [&](uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows, uint16_t plane) {
      const size_t per = separate ? 1 : p.samples;
      // Zero-filled because a tile can reach past the page, where the loops below stop: a 16 x 16
      // tile on a page of 4 rows leaves rows 4 to 15 at zero.
      std::vector<uint8_t> data(size_t(cols) * rows * per * bytes, 0);
      for (uint32_t y = 0; y < rows && y0 + y < p.height; ++y) {
        for (uint32_t x = 0; x < cols && x0 + x < p.width; ++x) {
          for (size_t s = 0; s < per; ++s) {
            // The index counts across the whole page and not the chunk, so a pixel's value is the
            // same in strips, tiles and separate planes.
            const size_t pixel = size_t(y0 + y) * p.width + x0 + x;
            const uint32_t v = pattern(pixel, separate ? plane : s, p.bits);
            std::memcpy(&data[((size_t(y) * cols + x) * per + s) * bytes], &v, bytes);
          }
        }
      }
      return data;
    };
    const uint16_t planes = separate ? p.samples : 1;
    if (p.tile) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
      for (uint16_t pl = 0; pl < planes; ++pl)
        for (uint32_t y = 0; y < p.height; y += p.tile)
          for (uint32_t x = 0; x < p.width; x += p.tile) {
            auto data = chunk(x, y, p.tile, p.tile, pl);
            TIFFWriteTile(t, data.data(), x, y, 0, pl);
          }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
      for (uint16_t pl = 0; pl < planes; ++pl)
        for (uint32_t y = 0; y < p.height; y += p.rows_per_strip) {
          const uint32_t rows = std::min(p.rows_per_strip, p.height - y);
          auto data = chunk(0, y, p.width, rows, pl);
          // The strip number depends on the plane too: with 4 rows in strips of 3, each plane has
          // two strips, and row 3 of plane 1 goes to strip 1 × 2 + 1 = 3.
          TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, pl), data.data(), tmsize_t(data.size()));
        }
    }
    // Ends this page. The next one starts with no fields set, which is why they are set again
    // inside the loop.
    TIFFWriteDirectory(t);
  }
  // Closing comes before the read below, so the bytes are complete on disk.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FlatFieldTiff, ReadsOtherLayoutsAndIgnoresAThirdPage) {
  const uint32_t w = 16, h = 4;
  struct Case {
    const char* name;
    Page colour, infrared;
  } cases[] = {
      {"rows.tiff", {w, h, 3, 16, PHOTOMETRIC_RGB}, {8 * w, 8 * h, 1, 8, PHOTOMETRIC_MINISBLACK}},
      {"tiles.tiff",
       {w, h, 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 16, 0, COMPRESSION_ADOBE_DEFLATE},
       {8 * w, 8 * h, 1, 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 32, 0, COMPRESSION_LZW}},
      {"planes.tiff",
       {w, h, 3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 0, 3, COMPRESSION_LZW},
       {8 * w, 8 * h, 1, 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 0, 7}},
  };
  for (const Case& c : cases) {
    const Page third{4, 4, 1, 8, PHOTOMETRIC_MINISBLACK};
    const auto field = read_flat_field_tiff(libtiff_file({c.colour, c.infrared, third}, c.name));
    ASSERT_TRUE(field.ok()) << c.name << ": " << field.error().message;
    const cv::Mat* planes[] = {&field->red, &field->green, &field->blue};
    for (size_t s = 0; s < 3; ++s) {
      for (size_t i = 0; i < w * h; ++i) {
        ASSERT_EQ(planes[s]->at<float>(int(i / w), int(i % w)), float(pattern(i, s, 16)) / 32768.0f)
            << c.name << " sample " << s << " pixel " << i;
      }
    }
    ASSERT_TRUE(field->infrared.has_value());
    for (size_t i = 0; i < 64 * w * h; ++i) {
      ASSERT_EQ(field->infrared->at<float>(int(i / (8 * w)), int(i % (8 * w))), float(pattern(i, 0, 8)) / 200.0f)
          << c.name << " pixel " << i;
    }
  }
}

TEST(FlatFieldTiff, RefusesPagesOfTheWrongKindWithASentence) {
  struct Case {
    std::vector<Page> pages;
    const char* message;
  } cases[] = {
      {{{8, 4, 1, 16, PHOTOMETRIC_MINISBLACK}}, "the first page is (8, 4) Gray(16), not RGB of 16 bits"},
      {{{8, 4, 3, 8, PHOTOMETRIC_RGB}}, "the first page is (8, 4) RGB(8), not RGB of 16 bits"},
      {{{8, 4, 3, 16, PHOTOMETRIC_RGB}, {64, 32, 3, 8, PHOTOMETRIC_RGB}},
       "the second page is (64, 32) RGB(8), not 64 x 32 grey of 8 bits"},
      {{{8, 4, 3, 16, PHOTOMETRIC_RGB}, {64, 31, 1, 8, PHOTOMETRIC_MINISBLACK}},
       "the second page is (64, 31) Gray(8), not 64 x 32 grey of 8 bits"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto field = read_flat_field_tiff(libtiff_file(c.pages, "wrong" + std::to_string(n++) + ".tiff"));
    ASSERT_FALSE(field.ok()) << c.message;
    EXPECT_EQ(field.error().message, c.message);
  }
}

TEST(FlatFieldTiff, RefusesOversizedFilesAndDimensionsBeforeDecoding) {
  std::string bytes = encode_flat_field_tiff(exact_field(8, 4, false)).value();
  // Claim a page of 60000 x 60000: refused on its size, not by running out
  // of memory while decoding.
  const auto dirs = directories(bytes);
  for (uint32_t i = 0, at = dirs[0].offset; i < le(bytes, at, 2); ++i) {
    const size_t e = at + 2 + 12 * i;
    const uint16_t tag = uint16_t(le(bytes, e, 2));
    // Both tags hold one LONG, stored inline at e + 8 with the low byte first: 60 EA 00 00 is
    // 60000. The two upper bytes are already zero.
    if (tag == 256 || tag == 257) bytes[e + 8] = char(0x60), bytes[e + 9] = char(0xEA);  // 60000
  }
  const auto huge = read_flat_field_tiff(bytes);
  ASSERT_FALSE(huge.ok());
  // The true product, 3600000000, does not fit a signed 32-bit integer, so the limit must be
  // compared in a wider or unsigned type.
  EXPECT_EQ(huge.error().message, "the first page is (60000, 60000), more than the 262144 pixels a flat field can have");

  // One byte over 64 MiB. The content is no TIFF either, so this message shows that the length is
  // judged first.
  const auto big = read_flat_field_tiff(std::string((64u << 20) + 1, '\0'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "the flat field is 67108865 bytes, more than the 64 MiB a flat-field file may hold");
}

TEST(FlatFieldTiff, DamagedFilesFailWithTheDecodersMessage) {
  const std::string good = encode_flat_field_tiff(exact_field(8, 4, true)).value();
  const auto dirs = directories(good);
  std::string cut_strip = good;
  const uint32_t strip = dirs[1].fields.at(273).values[0];
  // The two header bytes of the zlib stream are left alone, so the damage is met while inflating.
  // A first byte of 0xFF announces a block type that Deflate reserves.
  for (size_t i = strip + 2; i < strip + 40; ++i) cut_strip[i] = char(0xFF);  // garbage in a Deflate stream
  for (const std::string& bytes : {std::string("not a tiff at all"), good.substr(0, 300), cut_strip}) {
    const auto field = read_flat_field_tiff(bytes);
    ASSERT_FALSE(field.ok());
    EXPECT_FALSE(field.error().message.empty());
  }
}

TEST(FlatFieldTiff, MutatedFilesReadWholeOrFailWithAMessage) {
  const std::string good = encode_flat_field_tiff(exact_field(8, 4, true)).value();
  // A fixed seed repeats the same sequence of numbers in each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(99);
  size_t read = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    // A few bytes changed, mostly in the header and directories.
    for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) {
      // About half the picks fall in the first 16 bytes, the rest in the last 600, or in the whole
      // file if it is shorter, so the index stays in range.
      const size_t at = rng() % 2 ? rng() % 16 : bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), 600);
      bytes[at] = char(rng());
    }
    const auto field = read_flat_field_tiff(bytes);
    if (!field.ok()) {
      EXPECT_FALSE(field.error().message.empty());
      continue;
    }
    ++read;
    // A mutated file may still be accepted, but its planes must then agree in size, with infrared
    // eight times as wide and high.
    EXPECT_EQ(field->green.size(), field->red.size());
    EXPECT_EQ(field->blue.size(), field->red.size());
    if (field->infrared) EXPECT_EQ(field->infrared->size(), field->red.size() * 8);
  }
  EXPECT_LT(read, 400u) << "the mutations reached the checks";
}

}  // namespace
}  // namespace ostrel::pipeline
