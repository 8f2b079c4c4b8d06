// The film database ("film_db.json" in the library): the film types the
// user has set up, each with the LED pulses its Zero found on one scanner.
// Any bad entry refuses the whole file.
#pragma once

#include "records/calibration.h"  // LedPulses
#include "records/record.h"
#include "records/stored_enums.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct FilmEntry {
  std::string id;            // version-4 UUID, lower case with hyphens
  std::string created_at;    // RFC 3339 UTC with "+00:00"
  std::string scanner_uuid;  // the scanner's key, "{:08X}-{:08X}-{:08X}"
  std::string manufacturer;
  std::string series;
  std::string speed_design;  // box speed; also read from a JSON integer
  std::string speed_shot;    // exposed speed, may be empty; also read from an integer
  std::string developer;
  std::string notes;
  LedPulses pulse_us{};
  FilmProcess process = FilmProcess::c41;
  // Values that belong with the entry's Zero; the film window never sets
  // them, but entries read from the file keep and write them back.
  std::optional<float> backlight_r;
  std::optional<float> backlight_g;
  std::optional<float> backlight_b;
  std::optional<bool> trichrome;
  std::optional<uint32_t> zero_gain_mdb;  // thousandths of a decibel
  friend bool operator==(const FilmEntry&, const FilmEntry&) = default;
};

struct FilmDb {
  std::vector<FilmEntry> entries;
  friend bool operator==(const FilmDb&, const FilmDb&) = default;
};

inline const auto& describe(records::RecordTag<FilmEntry>) {
  using namespace records;
  static const auto desc = record<FilmEntry>("FilmEntry",
                                             required("id", &FilmEntry::id),
                                             required("created_at", &FilmEntry::created_at),
                                             required("scanner_uuid", &FilmEntry::scanner_uuid),
                                             required("manufacturer", &FilmEntry::manufacturer),
                                             required("series", &FilmEntry::series),
                                             required("speed_design", &FilmEntry::speed_design).as<TextOrInteger>(),
                                             required("speed_shot", &FilmEntry::speed_shot).as<TextOrInteger>(),
                                             required("developer", &FilmEntry::developer),
                                             defaulted("notes", &FilmEntry::notes),
                                             defaulted("pulse_us", &FilmEntry::pulse_us),
                                             defaulted("process", &FilmEntry::process, FilmProcess::c41),
                                             optional("backlight_r", &FilmEntry::backlight_r).omit_if_none(),
                                             optional("backlight_g", &FilmEntry::backlight_g).omit_if_none(),
                                             optional("backlight_b", &FilmEntry::backlight_b).omit_if_none(),
                                             optional("trichrome", &FilmEntry::trichrome).omit_if_none(),
                                             optional("zero_gain_mdb", &FilmEntry::zero_gain_mdb).omit_if_none());
  return desc;
}

inline const auto& describe(records::RecordTag<FilmDb>) {
  using namespace records;
  static const auto desc = record<FilmDb>("FilmDb", required("entries", &FilmDb::entries));
  return desc;
}

}  // namespace ostrel
