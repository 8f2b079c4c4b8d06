// The EXIF block of an exported frame, stamped into the encoded file before
// it is written: the EXIF version (0232) and Flashpix version (0100), the
// image's size, the program's name, the density asked for, Orientation 1 (the
// pixels are already turned), the sRGB colour space, the scan date and the
// Export tab's texts; a JPEG file also names its components (Y, Cb, Cr)
// and their positioning, as the standard asks. JPEG and TIFF files embed
// the sRGB profile (a file of one sample a pixel the grey profile of the
// same tone curve) and a JPEG file's JFIF header states the same dots per
// inch; a PNG file carries the block in its "eXIf" chunk, beside an
// "sRGB" chunk and a "pHYs" chunk of that density.
#pragma once

#include "base/result.h"
#include "library/export_job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::library {

// An EXIF date as the tags take it: "YYYY:MM:DD HH:MM:SS" and the offset
// from UTC ("+02:00"), empty when the text gave none.
struct ExifDateParts {
  std::string date_time;
  std::string offset;
};

// The parts of a text of the form "YYYY:MM:DD HH:MM:SS", optionally
// followed by "+hh:mm" or "-hh:mm"; none for any other text, which the
// files then carry no DateTimeOriginal for.
std::optional<ExifDateParts> split_exif_date(std::string_view text);

// "Ostrel {build}", with " · {label}" when the scanner label is not empty.
std::string export_software_text(std::string_view scanner_label);

// The JPEG file with its JFIF header's density set to `dots_per_inch` in
// both directions, in dots per inch; bytes without a JFIF header come back
// as they are.
std::string with_jfif_density(std::string jpeg, uint16_t dots_per_inch);

// The encoded TIFF, JPEG or PNG file with the job's tags set over whatever
// EXIF data it already carried (none that can be read: an empty set), its
// resolution `dots_per_inch` (at least 1) in every place the format has.
Result<std::string> stamp_export_exif(std::string_view encoded, const ExportJob& job, uint16_t dots_per_inch);

// The encoded file with no EXIF block, for a picture that is no one
// photograph (the contact sheet): only its colour profile (or a PNG file's
// "sRGB" chunk) and its density `dots_per_inch` (a JPEG file's JFIF header,
// a PNG file's "pHYs" chunk; a TIFF file keeps the one its encoder wrote),
// in place of any EXIF data the encoder left.
Result<std::string> stamp_export_profile(std::string_view encoded, uint16_t dots_per_inch);

}  // namespace ostrel::library
