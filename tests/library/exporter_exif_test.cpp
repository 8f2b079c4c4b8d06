#include "library/exporter_exif.h"

#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Every EXIF tag exiv2 reads back, by key, as text.
std::map<std::string, std::string> exif_of(const std::string& bytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                         static_cast<long>(bytes.size()));
#pragma GCC diagnostic pop
  image->readMetadata();
  std::map<std::string, std::string> tags;
  for (const auto& datum : image->exifData()) tags[datum.key()] = datum.value().toString();
  return tags;
}

// exiftool's numeric reading of a few tags: "Tag: value" per line.
std::map<std::string, std::string> exiftool_of(const fs::path& path) {
  const std::string command = "exiftool -S -n -Software -ImageDescription -Orientation -ISO -XResolution "
                              "-ResolutionUnit -Make '" + path.native() + "'";
  std::map<std::string, std::string> tags;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return tags;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) tags[text.substr(0, colon)] = text.substr(colon + 2);
  }
  ::pclose(pipe);
  return tags;
}

std::string value_of(const std::map<std::string, std::string>& tags, const std::string& key) {
  const auto it = tags.find(key);
  return it == tags.end() ? "(none)" : it->second;
}

ExportJob exif_job() {
  ExportJob job;
  job.film_caption = "Kodak Portra 400";
  job.capture_date = "2026:05:04 21:49:00";
  job.exif_make = "Leica";
  job.iso = 0;
  return job;
}

TEST(ExportExif, StampsTheTagsIntoEveryFormat) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "exporter" / "exif";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const cv::Mat image(12, 20, CV_16UC3, cv::Scalar(1000, 30000, 60000));
  for (ExportFormat format : {ExportFormat::tiff, ExportFormat::jpeg, ExportFormat::png}) {
    SCOPED_TRACE(std::string(export_extension(format)));
    auto encoded = encode_export_image(image, format);
    ASSERT_TRUE(encoded.ok());
    auto stamped = stamp_export_exif(encoded.value(), exif_job());
    ASSERT_TRUE(stamped.ok()) << stamped.error().message;

    const auto tags = exif_of(stamped.value());
    EXPECT_EQ(value_of(tags, "Exif.Image.Software"), "Ostrel 2.1.0-0-gc2a1368");
    EXPECT_EQ(value_of(tags, "Exif.Image.ImageDescription"), "Kodak Portra 400");
    EXPECT_EQ(value_of(tags, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(value_of(tags, "Exif.Image.XResolution"), "72/1");
    EXPECT_EQ(value_of(tags, "Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(value_of(tags, "Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(value_of(tags, "Exif.Image.DateTime"), "2026:05:04 21:49:00");
    EXPECT_EQ(value_of(tags, "Exif.Photo.DateTimeDigitized"), "2026:05:04 21:49:00");
    EXPECT_EQ(value_of(tags, "Exif.Image.Make"), "Leica");
    for (const char* absent : {"Exif.Photo.ISOSpeedRatings", "Exif.Image.Model", "Exif.Photo.LensModel",
                               "Exif.Photo.DateTimeOriginal", "Exif.Image.Artist", "Exif.Image.Copyright"})
      EXPECT_EQ(tags.count(absent), 0u) << absent;

    const fs::path path = dir / fmt::format("stamped.{}", export_extension(format));
    ASSERT_TRUE(write_export_bytes(stamped.value(), path).ok());
    const auto tool = exiftool_of(path);
    EXPECT_EQ(value_of(tool, "Software"), "Ostrel 2.1.0-0-gc2a1368");
    EXPECT_EQ(value_of(tool, "ImageDescription"), "Kodak Portra 400");
    EXPECT_EQ(value_of(tool, "Orientation"), "1");
    EXPECT_EQ(tool.count("ISO"), 0u);
    // The pixels survive the stamping.
    const cv::Mat back = cv::imread(path.native(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), image.size());
    if (format != ExportFormat::jpeg) EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    if (format == ExportFormat::tiff) EXPECT_EQ(std::system(("tiffinfo '" + path.native() + "' >/dev/null 2>&1").c_str()), 0);
  }
}

TEST(ExportExif, OptionalTagsFollowTheirTexts) {
  const auto encoded = encode_export_image(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(4000)), ExportFormat::jpeg);
  ASSERT_TRUE(encoded.ok());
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
  auto stamped = stamp_export_exif(encoded.value(), job);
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
  auto plain = stamp_export_exif(encoded.value(), bare);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(exif_of(plain.value()).count("Exif.Image.ImageDescription"), 0u);
}

TEST(ExportExif, BytesThatAreNoImageAreAnError) {
  EXPECT_FALSE(stamp_export_exif("not an image at all", exif_job()).ok());
}

}  // namespace
}  // namespace ostrel::library
