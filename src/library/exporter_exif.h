// The EXIF block of an exported frame, stamped into the encoded file before
// it is written: the EXIF version (0232), the program's name, 72 pixels per
// inch, Orientation 1 (the pixels are already turned), the sRGB colour
// space, the scan date and the Export tab's texts. A PNG file carries it
// in its "eXIf" chunk, beside an "sRGB" chunk.
#pragma once

#include "base/result.h"
#include "library/export_job.h"

#include <string>
#include <string_view>

namespace ostrel::library {

// "Ostrel {build}", with " · {label}" when the scanner label is not empty.
std::string export_software_text(std::string_view scanner_label);

// The encoded TIFF, JPEG or PNG file with the job's tags set over whatever
// EXIF data it already carried (none that can be read: an empty set).
Result<std::string> stamp_export_exif(std::string_view encoded, const ExportJob& job);

}  // namespace ostrel::library
