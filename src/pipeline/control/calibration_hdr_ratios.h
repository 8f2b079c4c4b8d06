// The HDR exposure ratios a scanner was measured with: "hdr_ratio.json" in
// its folder under the library, checked as a whole, or the nominal ratios.
#pragma once

#include "base/result.h"
#include "pipeline/capture/exposure_ratios.h"
#include "scanners/scanner_uuid.h"

#include <filesystem>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr std::string_view hdr_ratio_file_name = "hdr_ratio.json";

// The eight ratios from the text of "hdr_ratio.json" ({"colour": [r, g, b],
// "negative": [r, g, b], "bw": n, "bw8": n}, or the same as an array; the
// optional "negative" and "bw8" take their nominal values), each a finite
// number above 1; otherwise the reason.
Result<Ratios> parse_hdr_ratios(std::string_view text);

// The scanner's measured ratios, or the nominal ones when there is no file
// (silently) or it cannot be used (with a warning). Never fails.
Ratios load_hdr_ratios(const scanners::ScannerUuid& uuid);
Ratios load_hdr_ratios_in(const std::filesystem::path& scanner_folder);

}  // namespace ostrel::pipeline
