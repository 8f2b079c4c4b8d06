/*
 * Encodes small flat images as TIFF, JPEG and PNG, stamps the EXIF tags of an export job into the
 * bytes, and reads them back. Some tests read through exiv2 and exiftool, which show the tags as
 * other programs see them. Others walk the bytes with the small parsers here, which find the EXIF
 * block in its container and then decode its directories. That second path catches what a library
 * would smooth over, such as a field's type, the order of PNG chunks or a resolution kept in more
 * than one place.
 */
#include "library/exporter_exif.h"

#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Every EXIF tag exiv2 reads back, by key, as text.
std::map<std::string, std::string> exif_of(const std::string& bytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto image =
      Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
#pragma GCC diagnostic pop
  // exifData() stays empty until the metadata has been read. Exiv2 reports bytes it cannot parse
  // by throwing, which fails the calling test.
  image->readMetadata();
  std::map<std::string, std::string> tags;
  // A key that occurs twice keeps its last value, so this map cannot show duplicates.
  for (const auto& datum : image->exifData()) tags[datum.key()] = datum.value().toString();
  return tags;
}

// exiftool's numeric reading of a few tags: "Tag: value" per line.
std::map<std::string, std::string> exiftool_of(const fs::path& path) {
  const std::string command =
      "exiftool -S -n -Software -ImageDescription -Orientation -ISO -XResolution "
      "-ResolutionUnit -Make '" +
      path.native() + "'";
  std::map<std::string, std::string> tags;
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty map also results when the shell starts but exiftool is not installed. The caller's
  // checks for Software and the others then see "(none)" and fail, so the tool is required to run
  // these tests.
  if (pipe == nullptr) return tags;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splits at the first ": " only, so a value that contains the same two characters stays whole.
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) tags[text.substr(0, colon)] = text.substr(colon + 2);
  }
  ::pclose(pipe);
  return tags;
}

// A missing tag becomes "(none)", so one equality check can expect either a value or its absence,
// and a failure prints something readable.
std::string value_of(const std::map<std::string, std::string>& tags, const std::string& key) {
  const auto it = tags.find(key);
  return it == tags.end() ? "(none)" : it->second;
}

// The fields left out matter as much as those set. With no exif_description the film caption
// becomes the ImageDescription, with no exif_date there is no DateTimeOriginal, and an iso of 0
// must give no ISO tag.
ExportJob exif_job() {
  ExportJob job;
  job.film_caption = "Kodak Portra 400";
  job.capture_date = "2026:05:04 21:49:00";
  job.exif_make = "Leica";
  job.iso = 0;
  return job;
}

TEST(ExportExif, StampsTheTagsIntoEveryFormat) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "exporter" / "exif_stamps";  // apart from the exporter test's "exif"
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Rows come first in OpenCV: the image is 20 wide and 12 high, which is what the pixel dimension
  // tags are checked against. The sides differ so that a swap would show.
  const cv::Mat image(12, 20, CV_16UC3, cv::Scalar(1000, 30000, 60000));
  for (ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(std::string(export_extension(format)));
    // The encoder and the stamp must be given the same resolution, because a TIFF file gets its
    // own from the encoder.
    auto encoded = encode_export_image(image, format, 2032);
    ASSERT_TRUE(encoded.ok());
    auto stamped = stamp_export_exif(encoded.value(), exif_job(), 2032);
    ASSERT_TRUE(stamped.ok()) << stamped.error().message;

    const auto tags = exif_of(stamped.value());
    // The version is spelled out here, again for exiftool below and in the test of optional tags,
    // so a new version means changing all three.
    EXPECT_EQ(value_of(tags, "Exif.Image.Software"), "Ostrel 2.1.0-0-gc2a1368");
    EXPECT_EQ(value_of(tags, "Exif.Image.ImageDescription"), "Kodak Portra 400");
    EXPECT_EQ(value_of(tags, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(value_of(tags, "Exif.Image.XResolution"), "2032/1");
    EXPECT_EQ(value_of(tags, "Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(value_of(tags, "Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(value_of(tags, "Exif.Image.DateTime"), "2026:05:04 21:49:00");
    EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeDigitized"), "2026:05:04 21:49:00");
    EXPECT_EQ(value_of(tags, "Exif.Image.Make"), "Leica");
    // What the EXIF standard asks beside those: the Flashpix version; for a
    // compressed file the image's size; for a JPEG file its components.
    const bool jpeg = format == ExportFormat::jpeg;
    EXPECT_EQ(value_of(tags, "Exif.Photo.FlashpixVersion"), "48 49 48 48");  // "0100"
    EXPECT_EQ(value_of(tags, "Exif.Photo.PixelXDimension"), format == ExportFormat::tiff ? "(none)" : "20");
    EXPECT_EQ(value_of(tags, "Exif.Photo.PixelYDimension"), format == ExportFormat::tiff ? "(none)" : "12");
    EXPECT_EQ(value_of(tags, "Exif.Photo.ComponentsConfiguration"), jpeg ? "1 2 3 0" : "(none)");
    EXPECT_EQ(value_of(tags, "Exif.Image.YCbCrPositioning"), jpeg ? "1" : "(none)");
    for (const char* absent : {"Exif.Photo.ISOSpeedRatings", "Exif.Image.Model", "Exif.Photo.LensModel",
                               "Exif.Photo.DateTimeOriginal", "Exif.Image.Artist", "Exif.Image.Copyright"})
      EXPECT_EQ(tags.count(absent), 0u) << absent;

    const fs::path path = dir / fmt::format("stamped.{}", export_extension(format));
    ASSERT_TRUE(write_export_bytes(stamped.value(), path).ok());
    // A second reader, independent of exiv2, has to agree on the tags in the file on disk.
    const auto tool = exiftool_of(path);
    EXPECT_EQ(value_of(tool, "Software"), "Ostrel 2.1.0-0-gc2a1368");
    EXPECT_EQ(value_of(tool, "ImageDescription"), "Kodak Portra 400");
    EXPECT_EQ(value_of(tool, "Orientation"), "1");
    EXPECT_EQ(tool.count("ISO"), 0u);
    // The pixels survive the stamping.
    const cv::Mat back = cv::imread(path.native(), cv::IMREAD_UNCHANGED);
    // The sizes are asserted first because cv::norm throws on images of different size, and imread
    // gives an empty image when it cannot decode a file.
    ASSERT_EQ(back.size(), image.size());
    // JPEG is lossy, so only its size is compared; the other two must return every 16-bit value
    // unchanged.
    if (format != ExportFormat::jpeg) EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    if (format == ExportFormat::tiff)
      EXPECT_EQ(std::system(("tiffinfo '" + path.native() + "' >/dev/null 2>&1").c_str()), 0);
  }
}

// An IFD entry as the file's bytes hold it: type, count and the four bytes
// of its value field.
struct IfdEntry {
  uint16_t type = 0;
  uint32_t count = 0;
  // Kept undecoded, in the file's byte order. A value of up to four bytes stands here itself; a
  // longer one is stored elsewhere and this field holds its offset.
  std::string value;
};

// Reads a TIFF-form block (a TIFF file, or the EXIF block of a JPEG or PNG
// file) in its byte order.
struct TiffBlock {
  // Must begin at the TIFF header, since every offset in the block counts from there.
  std::string b;
  bool little = true;
  // Reads n bytes, at most 4, as one number: the bytes 01 02 give 0x0201 in little order and
  // 0x0102 in big. Reading past the end throws through at() instead of returning a wrong value.
  uint32_t get(size_t at, size_t n) const {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<uint32_t>(static_cast<unsigned char>(b.at(at + i)));
      v |= little ? byte << (8 * i) : byte << (8 * (n - 1 - i));
    }
    return v;
  }
  // A directory is a two-byte count followed by entries of 12 bytes: tag 2, type 2, count 4, value
  // 4. In a directory at offset 8, the second entry therefore starts at 8 + 2 + 12 = 22.
  std::map<uint16_t, IfdEntry> ifd(size_t at) const {
    std::map<uint16_t, IfdEntry> entries;
    const uint32_t n = get(at, 2);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = at + 2 + 12 * i;
      entries[static_cast<uint16_t>(get(e, 2))] = {static_cast<uint16_t>(get(e + 2, 2)), get(e + 4, 4),
                                                   b.substr(e + 8, 4)};
    }
    return entries;
  }
  // The entries of the EXIF IFD, which IFD0's tag 0x8769 points to.
  std::map<uint16_t, IfdEntry> exif_ifd() const {
    // Bytes 4 to 7 of the header hold the offset of IFD0.
    const auto ifd0 = ifd(get(4, 4));
    const auto pointer = ifd0.find(0x8769);
    if (pointer == ifd0.end()) return {};
    // The pointer's four raw bytes are wrapped in a block of their own, so that get() decodes them
    // in the same byte order. The result is an offset into the outer block, which is why ifd() is
    // called on this object and not on the wrapper.
    TiffBlock value{pointer->second.value, little};
    return ifd(value.get(0, 4));
  }
};

TiffBlock tiff_block(std::string b) {
  EXPECT_TRUE(b.starts_with("II*") || b.starts_with("MM\0*")) << "no TIFF header";
  // The order has to be read before the string is moved into the result.
  const bool little = b.starts_with("II");
  return {std::move(b), little};
}

// PNG stores its numbers with the high byte first. The cast to unsigned char keeps bytes above
// 0x7F from being sign-extended into the upper bits.
uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// The chunks of a PNG file in order, each checked against its CRC.
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string& png) {
  std::vector<std::pair<std::string, std::string>> chunks;
  // The walk starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the
  // data and a 4-byte CRC, so 12 bytes is the smallest one. An IHDR chunk with 13 bytes of data
  // starts at 8, and the next chunk at 8 + 12 + 13 = 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(png, at);
    // Type and data are cut out together because the CRC covers both, but not the length.
    const std::string typed = png.substr(at + 4, 4 + length);
    EXPECT_EQ(be32(png, at + 8 + length),
              crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())))
        << typed.substr(0, 4);
    chunks.emplace_back(typed.substr(0, 4), typed.substr(4));
    at += 12 + length;
  }
  return chunks;
}

// The EXIF block of a JPEG file: the APP1 segment that begins "Exif\0\0".
std::string jpeg_exif(const std::string& jpeg) {
  // Starts after the two-byte start-of-image marker. A segment's length counts its own two bytes
  // but not the marker, hence a body of length - 2 bytes and a step of 2 + length.
  for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const size_t length =
        (static_cast<size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    const std::string body = jpeg.substr(at + 4, length - 2);
    // The six-byte prefix is cut off so that the TIFF header lands at offset 0. The length is
    // given explicitly because the prefix holds NULs, at which a plain literal would end.
    if (marker == 0xE1 && body.starts_with(std::string("Exif\0\0", 6))) return body.substr(6);
    // After the start-of-scan segment comes compressed image data, which cannot be walked as
    // segments.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return {};
}

// Every EXIF block names its version, 0232, and the sRGB colour space, as
// the bytes of each written file show; a PNG file carries the block in an
// "eXIf" chunk and an "sRGB" chunk (perceptual), both before its image data.
TEST(ExportExif, VersionAndColourSpaceInTheWrittenBytes) {
  const cv::Mat image(12, 20, CV_16UC3, cv::Scalar(1000, 30000, 60000));
  for (ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(std::string(export_extension(format)));
    // A lambda, so that a failed assertion ends one format's checks only.
    [&] {
      auto encoded = encode_export_image(image, format);
      ASSERT_TRUE(encoded.ok());
      auto stamped = stamp_export_exif(encoded.value(), exif_job(), 72);
      ASSERT_TRUE(stamped.ok()) << stamped.error().message;
      std::string block;
      if (format == ExportFormat::tiff) block = stamped.value();
      if (format == ExportFormat::jpeg) block = jpeg_exif(stamped.value());
      if (format == ExportFormat::png) {
        const auto chunks = png_chunks(stamped.value());
        std::vector<std::string> types;
        for (const auto& [type, data] : chunks) types.push_back(type);
        // Gives the index of the first chunk of that type, or the number of chunks if there is
        // none. The checks against chunks.size() below keep such an index from being used.
        const auto at = [&](const char* type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "sRGB"), 1);
        EXPECT_LT(at("eXIf"), at("IDAT"));
        EXPECT_LT(at("sRGB"), at("IDAT"));
        if (at("sRGB") < static_cast<long>(chunks.size())) EXPECT_EQ(chunks[at("sRGB")].second, std::string(1, '\0'));
        if (at("eXIf") < static_cast<long>(chunks.size())) block = chunks[at("eXIf")].second;
        // The density the EXIF block states, 72 per inch, in pixels per metre.
        EXPECT_EQ(std::count(types.begin(), types.end(), "pHYs"), 1);
        EXPECT_LT(at("pHYs"), at("IDAT"));
        // 72 dots per inch is 72 / 0.0254 = 2834.6 per metre, rounded to 2835, or 0x0b13. It
        // stands once for each axis, followed by unit 1, the metre.
        if (at("pHYs") < static_cast<long>(chunks.size()))
          EXPECT_EQ(chunks[at("pHYs")].second, std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9));
        // EXIF data can also travel in a PNG text chunk under this keyword. The keyword is never
        // compressed, so a plain search finds it.
        for (const auto& [type, data] : chunks)
          EXPECT_EQ(data.find("Raw profile type exif"), std::string::npos) << type << " holds a second EXIF copy";
      }
      ASSERT_FALSE(block.empty()) << "no EXIF block";
      const auto exif = tiff_block(block).exif_ifd();
      ASSERT_EQ(exif.count(0x9000), 1u) << "no ExifVersion";
      EXPECT_EQ(exif.at(0x9000).type, 7);  // undefined
      EXPECT_EQ(exif.at(0x9000).count, 4u);
      // Four bytes just fit the value field, so the text stands in the entry itself with no offset
      // to follow.
      EXPECT_EQ(exif.at(0x9000).value, "0232");
      ASSERT_EQ(exif.count(0xA001), 1u) << "no ColorSpace";
      EXPECT_EQ(exif.at(0xA001).type, 3);  // short
      EXPECT_EQ(exif.at(0xA001).count, 1u);
      // A short fills only the first two bytes of the field. In big order the value 1 is stored as
      // 00 01 00 00, and reading all four bytes would give 65536.
      const TiffBlock colour_space{exif.at(0xA001).value, tiff_block(block).little};
      EXPECT_EQ(colour_space.get(0, 2), 1u);
    }();
  }
}

// The JFIF header of a JPEG file: units, then the two densities.
struct JfifDensity {
  // No byte can give -1, so it marks a file in which no JFIF header was found.
  int units = -1;
  uint32_t x = 0, y = 0;
};
JfifDensity jfif_density(const std::string& jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
    const size_t length =
        (static_cast<size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (static_cast<unsigned char>(jpeg[at + 1]) == 0xE0 && jpeg.compare(at + 4, 5, std::string("JFIF\0", 5)) == 0) {
      const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(jpeg.at(at + k))); };
      // Counted from the marker: 2 bytes of marker, 2 of length, 5 of "JFIF" with its NUL and 2 of
      // version put the units at 11. The densities follow at 12 and 14, high byte first.
      return {static_cast<int>(byte(11)), (byte(12) << 8) | byte(13), (byte(14) << 8) | byte(15)};
    }
    at += 2 + length;
  }
  return {};
}

// The resolution asked for stands in every place each format keeps one:
// IFD0's XResolution and YResolution (rationals) in inches, a JPEG file's
// JFIF density in dots per inch, a PNG file's pHYs chunk in pixels per metre.
TEST(ExportExif, TheChosenResolutionInTheWrittenBytes) {
  const cv::Mat image(12, 20, CV_16UC3, cv::Scalar(1000, 30000, 60000));
  // Pixels per metre are dpi / 0.0254. The first three divide evenly, as 2032 / 0.0254 = 80000;
  // 705 gives 27755.9 and so shows that the result is rounded, not cut off.
  const struct {
    uint16_t dpi;
    uint32_t per_metre;
  } cases[] = {{4064, 160000}, {2032, 80000}, {1016, 40000}, {705, 27756}};
  for (const auto& c : cases) {
    for (ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
      SCOPED_TRACE(fmt::format("{} dpi, {}", c.dpi, export_extension(format)));
      [&] {
        // A TIFF file's resolution is the encoder's to write, the rest the stamp's.
        auto encoded = encode_export_image(image, format, c.dpi);
        ASSERT_TRUE(encoded.ok());
        auto stamped = stamp_export_exif(encoded.value(), exif_job(), c.dpi);
        ASSERT_TRUE(stamped.ok()) << stamped.error().message;
        const std::string& bytes = stamped.value();
        // Right as it stands for TIFF, where the whole file is the block; the other two formats
        // replace it. A PNG file without an eXIf chunk would keep its own bytes here and be
        // reported by tiff_block() as having no TIFF header.
        std::string block = bytes;
        if (format == ExportFormat::jpeg) {
          block = jpeg_exif(bytes);
          const JfifDensity jfif = jfif_density(bytes);
          EXPECT_EQ(jfif.units, 1) << "dots per inch";
          EXPECT_EQ(jfif.x, c.dpi);
          EXPECT_EQ(jfif.y, c.dpi);
        }
        if (format == ExportFormat::png) {
          std::string phys;
          for (const auto& [type, data] : png_chunks(bytes)) {
            if (type == "pHYs") phys = data;
            if (type == "eXIf") block = data;
          }
          // Asserted before the reads below, which need all nine bytes.
          ASSERT_EQ(phys.size(), 9u) << "no pHYs chunk";
          EXPECT_EQ(be32(phys, 0), c.per_metre);
          EXPECT_EQ(be32(phys, 4), c.per_metre);
          EXPECT_EQ(phys[8], 1) << "the metre";
        }
        ASSERT_FALSE(block.empty()) << "no EXIF block";
        const TiffBlock tiff = tiff_block(block);
        const auto ifd0 = tiff.ifd(tiff.get(4, 4));
        for (uint16_t tag : {uint16_t{0x011A}, uint16_t{0x011B}}) {
          ASSERT_EQ(ifd0.count(tag), 1u) << tag;
          EXPECT_EQ(ifd0.at(tag).type, 5);  // rational
          // A rational is two 4-byte numbers, too long for the value field, so the field holds an
          // offset from the start of the block. The numerator stands there and the denominator 4
          // bytes later: 4064 dpi is 4064 over 1.
          const uint32_t at = TiffBlock{ifd0.at(tag).value, tiff.little}.get(0, 4);
          EXPECT_EQ(tiff.get(at, 4), c.dpi) << tag;
          EXPECT_EQ(tiff.get(at + 4, 4), 1u) << tag;
        }
        ASSERT_EQ(ifd0.count(0x0128), 1u);
        EXPECT_EQ(TiffBlock({ifd0.at(0x0128).value, tiff.little}).get(0, 2), 2u) << "inches";
      }();
    }
  }
}

TEST(ExportExif, OptionalTagsFollowTheirTexts) {
  const auto encoded = encode_export_image(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(4000)), ExportFormat::jpeg);
  ASSERT_TRUE(encoded.ok());
  // Both a description and a caption are set, to show that the description wins. The scanner's
  // label is joined to the Software text, and leaving out capture_date and exif_make must leave
  // out DateTime and Make.
  ExportJob job;
  job.scanner_label = "Velket 1F2E";
  job.exif_description = "Harbour at dusk";
  job.film_caption = "Ilford HP5";
  job.exif_model = "M6";
  job.exif_lens = "Summicron 50";
  job.exif_date = "2025:10:01 08:00:00";
  job.exif_artist = "A. Person";
  job.exif_copyright = "(c) A. Person";
  job.iso = 400;
  auto stamped = stamp_export_exif(encoded.value(), job, 72);
  ASSERT_TRUE(stamped.ok());
  const auto tags = exif_of(stamped.value());
  EXPECT_EQ(value_of(tags, "Exif.Image.Software"), "Ostrel 2.1.0-0-gc2a1368 · Velket 1F2E");
  EXPECT_EQ(value_of(tags, "Exif.Image.ImageDescription"), "Harbour at dusk");
  EXPECT_EQ(value_of(tags, "Exif.Photo.ISOSpeedRatings"), "400");
  EXPECT_EQ(value_of(tags, "Exif.Image.Model"), "M6");
  EXPECT_EQ(value_of(tags, "Exif.Photo.LensModel"), "Summicron 50");
  EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeOriginal"), "2025:10:01 08:00:00");
  EXPECT_EQ(value_of(tags, "Exif.Image.Artist"), "A. Person");
  EXPECT_EQ(value_of(tags, "Exif.Image.Copyright"), "(c) A. Person");
  for (const char* absent : {"Exif.Image.DateTime", "Exif.Image.Make"}) EXPECT_EQ(tags.count(absent), 0u) << absent;

  ExportJob bare;  // no description and no caption: no ImageDescription
  auto plain = stamp_export_exif(encoded.value(), bare, 72);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(exif_of(plain.value()).count("Exif.Image.ImageDescription"), 0u);
}

// The failure has to come back as an error result; an exception escaping from the stamp would fail
// this test too.
TEST(ExportExif, BytesThatAreNoImageAreAnError) {
  EXPECT_FALSE(stamp_export_exif("not an image at all", exif_job(), 72).ok());
}

// Only a date of the EXIF form reaches DateTimeOriginal; its offset from
// UTC goes to OffsetTimeOriginal, and any other text leaves both out.
TEST(ExportExif, TheDateTagsTakeOnlyTheExifForm) {
  const auto encoded = encode_export_image(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(4000)), ExportFormat::tiff);
  ASSERT_TRUE(encoded.ok());
  // An offset needs a sign, two digits, a colon and two digits. With "Z" or "+0200" the date
  // before it is well formed, yet it is dropped as well instead of being kept without its offset.
  const struct {
    const char* typed;
    const char* original;  // nullptr: no tag
    const char* offset;
  } cases[] = {
      {"2026:05:04 21:49:07", "2026:05:04 21:49:07", nullptr},
      {"2026:05:04 21:49:07+02:00", "2026:05:04 21:49:07", "+02:00"},
      {"2026:05:04 21:49:07-05:30", "2026:05:04 21:49:07", "-05:30"},
      {"last summer", nullptr, nullptr},
      {"2026-05-04 21:49:07", nullptr, nullptr},
      {"2026:05:04 21:49", nullptr, nullptr},
      {"2026:05:04 21:49:07Z", nullptr, nullptr},
      {"2026:05:04 21:49:07+0200", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ExportJob job;
    job.exif_date = c.typed;
    auto stamped = stamp_export_exif(encoded.value(), job, 72);
    // A date that is refused only leaves its tags out; the stamping itself must still succeed.
    ASSERT_TRUE(stamped.ok()) << stamped.error().message;
    const auto tags = exif_of(stamped.value());
    EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeOriginal"), c.original ? c.original : "(none)");
    EXPECT_EQ(value_of(tags, "Exif.Photo.OffsetTimeOriginal"), c.offset ? c.offset : "(none)");
  }
}

}  // namespace
}  // namespace ostrel::library
