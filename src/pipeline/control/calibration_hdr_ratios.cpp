/*
 * Loads the HDR ratios measured for a scanner and falls back to the nominal set when they cannot
 * be had. The loader that takes a uuid resolves the folder and passes it to the one that takes a
 * folder, which reads the file under a size cap and gives its text to the parser. The fallback
 * replaces the whole set, so one bad ratio discards the other seven as well. Nothing is cached
 * here: each load reads the file again.
 */
#include "pipeline/control/calibration_hdr_ratios.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/control/calibration_copy.h"
#include "records/record.h"

#include <sys/stat.h>

#include <cmath>

namespace ostrel::pipeline {

// The record of "hdr_ratio.json"; found by the record layer next to Ratios.
const auto& describe(records::RecordTag<Ratios>) {
  using namespace records;
  // Must come before desc, which takes its defaults from it; both are built once, on the first
  // call.
  static const Ratios nominal = nominal_ratios();
  static const auto desc = record<Ratios>("Ratios",
                                          required("colour", &Ratios::colour),
                                          defaulted("negative", &Ratios::negative, nominal.negative),
                                          required("bw", &Ratios::bw),
                                          defaulted("bw8", &Ratios::bw8, nominal.bw8));
  return desc;
}

namespace {

constexpr const char* hdr_log_target = "ostrel::pipeline::hdr";
constexpr uint64_t hdr_ratio_max_bytes = 64 * 1024;

// The comparison already turns NaN away; isfinite is there for infinity, which is above 1. A ratio
// of exactly 1 is refused.
bool usable(float ratio) { return std::isfinite(ratio) && ratio > 1.0f; }

void warn_nominal(const Error& why) {
  OSTREL_WARN(hdr_log_target, "hdr: the scanner's measured ratios are unreadable ({}); using the nominal ones",
              log::escape_outside_text(why.message));
}

}  // namespace

Result<Ratios> parse_hdr_ratios(std::string_view text) {
  Ratios ratios = OSTREL_TRY(records::read_json<Ratios>(text));
  // Defaulted values go through the same check as those read from the text.
  const float all[] = {ratios.colour[0],   ratios.colour[1],   ratios.colour[2], ratios.negative[0],
                       ratios.negative[1], ratios.negative[2], ratios.bw,        ratios.bw8};
  for (float r : all) {
    if (!usable(r)) return fail("ratios must be above 1");
  }
  return ratios;
}

Ratios load_hdr_ratios(const scanners::ScannerUuid& uuid) {
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) {
    warn_nominal(folder.error());
    return nominal_ratios();
  }
  return load_hdr_ratios_in(*folder);
}

Ratios load_hdr_ratios_in(const std::filesystem::path& scanner_folder) {
  const std::filesystem::path path = scanner_folder / hdr_ratio_file_name;
  struct stat info {};
  // Tested ahead of the read so that an absent file stays silent; a file that is there but cannot
  // be read gets the warning below.
  if (::stat(path.c_str(), &info) != 0) return nominal_ratios();
  auto text = read_regular_file(path, hdr_ratio_max_bytes);
  if (!text.ok()) {
    warn_nominal(text.error());
    return nominal_ratios();
  }
  auto ratios = parse_hdr_ratios(*text);
  if (!ratios.ok()) {
    warn_nominal(ratios.error());
    return nominal_ratios();
  }
  const Ratios& r = *ratios;
  OSTREL_INFO(hdr_log_target,
              "hdr: measured ratios: colour negative R {:.2f} G {:.2f} B {:.2f}, slide R {:.2f} G {:.2f} B {:.2f}, "
              "black and white {:.2f}",
              r.negative[0], r.negative[1], r.negative[2], r.colour[0], r.colour[1], r.colour[2], r.bw8);
  return r;
}

}  // namespace ostrel::pipeline
