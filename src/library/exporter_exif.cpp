#include "library/exporter_exif.h"

#include "base/version.h"
#include "library/png_chunks.h"
#include "library/srgb_profile.h"

#include <fmt/format.h>

// exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdint>

namespace ostrel::library {

std::string export_software_text(std::string_view scanner_label) {
  std::string text = fmt::format("Ostrel {}", build_description);
  if (!scanner_label.empty()) text += fmt::format(" · {}", scanner_label);
  return text;
}

namespace {

bool digits_at(std::string_view text, size_t from, size_t count) {
  for (size_t k = from; k < from + count; ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return true;
}

}  // namespace

std::optional<ExifDateParts> split_exif_date(std::string_view text) {
  constexpr size_t form = 19;  // "YYYY:MM:DD HH:MM:SS"
  if (text.size() != form && text.size() != form + 6) return std::nullopt;
  const bool fields = digits_at(text, 0, 4) && text[4] == ':' && digits_at(text, 5, 2) && text[7] == ':' &&
                      digits_at(text, 8, 2) && text[10] == ' ' && digits_at(text, 11, 2) && text[13] == ':' &&
                      digits_at(text, 14, 2) && text[16] == ':' && digits_at(text, 17, 2);
  if (!fields) return std::nullopt;
  ExifDateParts parts{std::string(text.substr(0, form)), {}};
  if (text.size() == form) return parts;
  const std::string_view offset = text.substr(form);
  if ((offset[0] != '+' && offset[0] != '-') || !digits_at(offset, 1, 2) || offset[3] != ':' ||
      !digits_at(offset, 4, 2))
    return std::nullopt;
  parts.offset = std::string(offset);
  return parts;
}

namespace {

void set_text_if_any(Exiv2::ExifData& data, const char* key, const std::string& text) {
  if (!text.empty()) data[key] = text;
}

// Every EXIF block names the version of the standard it follows: four
// ASCII digits, undefined type.
void set_exif_version(Exiv2::ExifData& data) {
  const Exiv2::DataValue version(reinterpret_cast<const Exiv2::byte*>("0232"), 4);
  data["Exif.Photo.ExifVersion"] = version;
}

// The rendered frames are sRGB-encoded, whatever the format.
constexpr bool export_is_srgb = true;

void set_undefined(Exiv2::ExifData& data, const char* key, const char (&bytes)[5]) {
  data[key] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>(bytes), 4);
}

// The tags the EXIF standard asks of every EXIF block beside its version,
// those it asks of a compressed file (the image's size, which a TIFF file
// states in its own tags and must not repeat), and those of a JPEG file.
void set_required_tags(Exiv2::ExifData& data, const Exiv2::Image& image) {
  set_undefined(data, "Exif.Photo.FlashpixVersion", "0100");
  const bool compressed = image.imageType() != Exiv2::ImageType::tiff;
  if (compressed && image.pixelWidth() > 0 && image.pixelHeight() > 0) {
    data["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(image.pixelWidth());
    data["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(image.pixelHeight());
  }
  if (image.imageType() == Exiv2::ImageType::jpeg) {
    set_undefined(data, "Exif.Photo.ComponentsConfiguration", "\x01\x02\x03\x00");  // Y, Cb, Cr
    data["Exif.Image.YCbCrPositioning"] = uint16_t{1};                              // centred
  }
}

}  // namespace

namespace {

// Calls `visit(marker, at, length)` for each segment of a JPEG file's
// header (`at` its marker's first byte, `length` the segment's own count),
// up to the image data or until `visit` returns true.
template <typename Visit>
void walk_jpeg_header(std::string_view jpeg, Visit visit) {
  for (size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;  // the image data: no header segment follows
    const size_t length =
        (size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (length < 2 || jpeg.size() - at - 2 < length) break;
    if (visit(marker, at, length)) break;
    at += 2 + length;
  }
}

}  // namespace

std::string with_jfif_density(std::string jpeg, uint16_t dots_per_inch) {
  walk_jpeg_header(jpeg, [&](unsigned char marker, size_t at, size_t length) {
    // APP0 "JFIF\0", version (2 bytes), then units (1 byte) and the two
    // densities (2 bytes each).
    if (marker != 0xE0 || length < 16 || jpeg.compare(at + 4, 5, std::string_view("JFIF\0", 5)) != 0) return false;
    jpeg[at + 11] = 1;  // dots per inch
    for (size_t d : {at + 12, at + 14}) {
      jpeg[d] = static_cast<char>(dots_per_inch >> 8);
      jpeg[d + 1] = static_cast<char>(dots_per_inch & 0xFF);
    }
    return true;
  });
  return jpeg;
}

namespace {

// Whether the encoded file holds one sample a pixel: a JPEG file's frame
// header of one component, a TIFF file of one sample per pixel.
bool holds_one_channel(std::string_view encoded, const Exiv2::Image& image, const Exiv2::ExifData& data) {
  if (image.imageType() == Exiv2::ImageType::tiff) {
    const auto samples = data.findKey(Exiv2::ExifKey("Exif.Image.SamplesPerPixel"));
    return samples != data.end() && samples->toLong() == 1;
  }
  if (image.imageType() != Exiv2::ImageType::jpeg) return false;
  bool one = false;
  walk_jpeg_header(encoded, [&](unsigned char marker, size_t at, size_t length) {
    // A start-of-frame segment (C0 to CF but for the table markers C4, C8
    // and CC): precision, height, width, then the number of components.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) return false;
    one = length >= 8 && encoded[at + 9] == 1;
    return true;
  });
  return one;
}

// The profile for the EXIF writer, which puts it where the format keeps one
// (a JPEG file's APP2 segments, a TIFF file's InterColorProfile tag): a
// colour profile describes three channels, so a grey file gets the grey one.
void embed_srgb_profile(Exiv2::Image& image, bool grey) {
  const std::string& profile = grey ? grey_srgb_icc_profile() : srgb_icc_profile();
  Exiv2::DataBuf buffer(reinterpret_cast<const Exiv2::byte*>(profile.data()), static_cast<long>(profile.size()));
  image.setIccProfile(buffer, true);
}

// The job's tags over `data`, which holds what the encoder wrote.
void set_export_tags(Exiv2::ExifData& data, const Exiv2::Image& image, const ExportJob& job, uint16_t dots_per_inch) {
  data["Exif.Image.ResolutionUnit"] = uint16_t{2};  // inch
  data["Exif.Image.XResolution"] = Exiv2::URational(dots_per_inch, 1);
  data["Exif.Image.YResolution"] = Exiv2::URational(dots_per_inch, 1);
  data["Exif.Image.Software"] = export_software_text(job.scanner_label);
  data["Exif.Image.Orientation"] = uint16_t{1};
  set_exif_version(data);
  set_required_tags(data, image);
  if (export_is_srgb) data["Exif.Photo.ColorSpace"] = uint16_t{1};
  set_text_if_any(data, "Exif.Image.DateTime", job.capture_date);
  set_text_if_any(data, "Exif.Photo.DateTimeDigitized", job.capture_date);
  set_text_if_any(data, "Exif.Image.Make", job.exif_make);
  set_text_if_any(data, "Exif.Image.Model", job.exif_model);
  set_text_if_any(data, "Exif.Photo.LensModel", job.exif_lens);
  if (const auto date = split_exif_date(job.exif_date)) {
    data["Exif.Photo.DateTimeOriginal"] = date->date_time;
    set_text_if_any(data, "Exif.Photo.OffsetTimeOriginal", date->offset);
  }
  set_text_if_any(data, "Exif.Image.ImageDescription",
                  job.exif_description.empty() ? job.film_caption : job.exif_description);
  if (job.iso && *job.iso != 0) data["Exif.Photo.ISOSpeedRatings"] = uint16_t{*job.iso};
  set_text_if_any(data, "Exif.Image.Artist", job.exif_artist);
  set_text_if_any(data, "Exif.Image.Copyright", job.exif_copyright);
}

// Of what the EXIF writer read, a TIFF file's own directory (its "Image"
// tags but the pointer to an EXIF block): the encoder's, which the file
// cannot go without. Nothing of another format.
Exiv2::ExifData own_directory(const Exiv2::ExifData& read, const Exiv2::Image& image) {
  Exiv2::ExifData kept;
  if (image.imageType() != Exiv2::ImageType::tiff) return kept;
  for (const Exiv2::Exifdatum& datum : read)
    if (datum.groupName() == "Image" && datum.key() != "Exif.Image.ExifTag") kept.add(datum);
  return kept;
}

// The encoded file with the job's tags (none without a job) and the sRGB
// profile or chunk, its density `dots_per_inch` in every place the format
// has outside the EXIF block.
Result<std::string> stamp_export_file(std::string_view encoded, const ExportJob* job, uint16_t dots_per_inch) {
  dots_per_inch = std::max<uint16_t>(dots_per_inch, 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.data()),
                                           static_cast<long>(encoded.size()));
    if (image.get() == nullptr) return fail("the file type is not known to the EXIF writer");
    Exiv2::ExifData data;
    try {
      image->readMetadata();
      data = image->exifData();
    } catch (const Exiv2::AnyError&) {
      data.clear();  // unreadable: start from an empty set
    }
    if (job != nullptr) {
      set_export_tags(data, *image, *job, dots_per_inch);
    } else {
      data = own_directory(data, *image);
    }
    // The EXIF writer keeps a PNG file's EXIF in a text chunk that few
    // viewers read; the standard chunk is written here instead.
    if (image->imageType() == Exiv2::ImageType::png) {
      Exiv2::Blob block;
      if (job != nullptr) Exiv2::ExifParser::encode(block, Exiv2::littleEndian, data);
      return with_png_exif_chunks(encoded, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()),
                                  export_is_srgb, dots_per_inch);
    }
    const bool grey = holds_one_channel(encoded, *image, data);
    image->setExifData(data);
    if (export_is_srgb) embed_srgb_profile(*image, grey);
    image->writeMetadata();

    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return fail("the EXIF writer's result cannot be read back");
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    io.close();
    if (written.size_ <= 0) return fail("the EXIF writer gave an empty file");
    std::string bytes(reinterpret_cast<const char*>(written.pData_), static_cast<size_t>(written.size_));
    if (image->imageType() == Exiv2::ImageType::jpeg) return with_jfif_density(std::move(bytes), dots_per_inch);
    return bytes;
  } catch (const Exiv2::AnyError& e) {
    return fail(e.what());
  }
#pragma GCC diagnostic pop
}

}  // namespace

Result<std::string> stamp_export_exif(std::string_view encoded, const ExportJob& job, uint16_t dots_per_inch) {
  return stamp_export_file(encoded, &job, dots_per_inch);
}

Result<std::string> stamp_export_profile(std::string_view encoded, uint16_t dots_per_inch) {
  return stamp_export_file(encoded, nullptr, dots_per_inch);
}

}  // namespace ostrel::library
