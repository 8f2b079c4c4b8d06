// What is known about a roll's scan itself: when and by which scanner and
// computer it was made, how far along the roll it has come, whether the
// roll was trimmed, the capture kind and the film-base levels. The member
// "scan" of the roll's session.json.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct ScanMeta {
  std::string datetime;      // scan start in UTC, "2026-05-04T21:49:03Z"
  std::string name;          // the roll's name as typed; empty while unnamed
  std::string twin_check;    // the lab's roll number, as typed
  std::string scanner_uuid;  // the scanner's key, "XXXXXXXX-XXXXXXXX-XXXXXXXX"
  std::optional<std::string> scanner_model;
  std::string machine_id;    // the computer: the roll folder's name after its last "-"
  uint32_t frontier_px = 0;  // full-resolution columns scanned so far (or kept by a trim)
  bool trimmed = false;
  bool compacted = false;  // the scan file was rewritten after the trim
  // While the end-of-film countdown runs: where the scan will end when it
  // runs out, so that a kill before it does still ends the roll there.
  std::optional<uint32_t> end_of_film_cut_px;
  // Why the scan ended before the film did (a full disk, a failing drive, a
  // scanner unplugged): the roll holds only the frames up to there.
  std::optional<std::string> stopped;
  uint64_t frame_count = 0;
  float pedestal = 0.0f;  // black pedestal, a fraction of full scale
  bool trichrome = false;
  std::optional<std::string> capture_mode;        // "negative-hdr", "colour-hdr", "bw-hdr8"
  std::optional<std::array<float, 3>> hdr_ratio;  // red, green, blue
  bool infrared = false;                          // an infrared frame is recorded for dust
  std::optional<float> base_level;                // film base, a fraction of full scale
  std::optional<std::array<float, 3>> roll_base;  // measured between frames, 0..255, r g b
  bool operator==(const ScanMeta&) const = default;
};

// The black pedestal a new scan records.
inline constexpr float new_scan_pedestal = 0.041015625f;

inline const auto& describe(records::RecordTag<ScanMeta>) {
  using namespace records;
  static const auto desc = record<ScanMeta>(
      "ScanMeta", defaulted("datetime", &ScanMeta::datetime), defaulted("name", &ScanMeta::name),
      defaulted("twin_check", &ScanMeta::twin_check), defaulted("scanner_uuid", &ScanMeta::scanner_uuid),
      optional("scanner_model", &ScanMeta::scanner_model).omit_if_none(),
      defaulted("machine_id", &ScanMeta::machine_id), defaulted("frontier_px", &ScanMeta::frontier_px),
      defaulted("trimmed", &ScanMeta::trimmed), defaulted("compacted", &ScanMeta::compacted),
      optional("end_of_film_cut_px", &ScanMeta::end_of_film_cut_px).omit_if_none(),
      optional("stopped", &ScanMeta::stopped).omit_if_none(), defaulted("frame_count", &ScanMeta::frame_count),
      defaulted("pedestal", &ScanMeta::pedestal), defaulted("trichrome", &ScanMeta::trichrome),
      optional("capture_mode", &ScanMeta::capture_mode).omit_if_none(),
      optional("hdr_ratio", &ScanMeta::hdr_ratio).omit_if_none(),
      defaulted("infrared", &ScanMeta::infrared, false).omit_if_default(),
      optional("base_level", &ScanMeta::base_level).omit_if_none(), optional("roll_base", &ScanMeta::roll_base));
  return desc;
}

}  // namespace ostrel
