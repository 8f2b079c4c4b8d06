// The film a roll was scanned as, copied into the roll (the member "film"
// of session.json): a film database entry without its creation time and
// scanner, plus the result of the automatic film-base search when the film
// came from it.
#pragma once

#include "records/record.h"
#include "records/stored_enums.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// What the automatic film-base search read the film in the gate as.
struct AutoBaseSnap {
  std::string read_as;              // "colour negative" or "black-and-white negative"
  std::array<float, 3> density{};   // the base against the bare backlight, r g b
  float from_edge_mm = 0.0f;        // measured this far behind the leading edge
  bool blank_film = false;          // measured on unexposed film
  bool operator==(const AutoBaseSnap&) const = default;
};

struct FilmSnapshot {
  std::string id;
  std::string manufacturer;
  std::string series;
  std::string speed_design;  // box speed, as text only
  std::string speed_shot;    // the speed it was exposed at
  std::string developer;
  std::string notes;
  FilmProcess process = FilmProcess::c41;
  std::array<uint32_t, 4> pulse_us{};  // LED pulses: red, green, blue, infrared
  std::optional<float> backlight_r;
  std::optional<float> backlight_g;
  std::optional<float> backlight_b;
  std::optional<bool> trichrome;
  std::optional<uint32_t> zero_gain_mdb;  // thousandths of a decibel
  std::optional<AutoBaseSnap> auto_base;  // only on the automatic film
  bool operator==(const FilmSnapshot&) const = default;
};

inline const auto& describe(records::RecordTag<AutoBaseSnap>) {
  using namespace records;
  static const auto desc = record<AutoBaseSnap>("AutoBaseSnap",
                                                required("read_as", &AutoBaseSnap::read_as),
                                                required("density", &AutoBaseSnap::density),
                                                required("from_edge_mm", &AutoBaseSnap::from_edge_mm),
                                                required("blank_film", &AutoBaseSnap::blank_film));
  return desc;
}

inline const auto& describe(records::RecordTag<FilmSnapshot>) {
  using namespace records;
  static const auto desc = record<FilmSnapshot>("FilmSnapshot",
                                                defaulted("id", &FilmSnapshot::id),
                                                defaulted("manufacturer", &FilmSnapshot::manufacturer),
                                                defaulted("series", &FilmSnapshot::series),
                                                defaulted("speed_design", &FilmSnapshot::speed_design),
                                                defaulted("speed_shot", &FilmSnapshot::speed_shot),
                                                defaulted("developer", &FilmSnapshot::developer),
                                                defaulted("notes", &FilmSnapshot::notes),
                                                defaulted("process", &FilmSnapshot::process, FilmProcess::c41),
                                                defaulted("pulse_us", &FilmSnapshot::pulse_us),
                                                optional("backlight_r", &FilmSnapshot::backlight_r).omit_if_none(),
                                                optional("backlight_g", &FilmSnapshot::backlight_g).omit_if_none(),
                                                optional("backlight_b", &FilmSnapshot::backlight_b).omit_if_none(),
                                                optional("trichrome", &FilmSnapshot::trichrome).omit_if_none(),
                                                optional("zero_gain_mdb", &FilmSnapshot::zero_gain_mdb).omit_if_none(),
                                                optional("auto_base", &FilmSnapshot::auto_base).omit_if_none());
  return desc;
}

}  // namespace ostrel
