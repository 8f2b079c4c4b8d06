// The scanner's calibration record ("calibration.json" on the scanner and
// its copy in the library): the flat field and the sensor rotation, each
// naming who wrote it. Keys this program does not know, at the top level
// and inside the two parts, are kept and written back in byte order of
// their keys, so that a record written by a later release survives a
// rewrite by this one. Also the member writers that other files share:
// LED pulses, the writer record and the infrared dust-map settings.
#pragma once

#include "base/platform.h"  // Writer, make_writer_record
#include "records/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// LED pulse lengths in microseconds: red, green, blue, infrared.
using LedPulses = std::array<uint32_t, 4>;

// The flat field: how evenly the backlight lights the empty gate.
struct Uniformity {
  std::string image;     // "uniformity-%Y%m%dT%H%M%SZ.tiff" on the scanner
  std::string sha256;    // of the image file, 64 hexadecimal digits
  uint64_t bytes = 0;    // size of the image file
  std::string captured;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  Writer writer;
  std::string firmware;  // the scanner's software version at the time
  LedPulses pulse_us{};
  uint32_t frames = 0;     // colour frames averaged
  uint32_t ir_frames = 0;  // infrared frames averaged
  std::optional<std::string> ir_note;  // why the infrared part is missing
  std::optional<float> backlight_c;    // backlight temperature, degrees Celsius
  records::OtherKeys other_keys;
  friend bool operator==(const Uniformity&, const Uniformity&) = default;
};

// The sensor's measured rotation.
struct Rotation {
  double degrees = 0;
  std::string measured;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  Writer writer;
  std::optional<std::string> firmware;
  std::optional<uint32_t> samples;  // good samples behind the measurement
  std::optional<std::string> note;
  records::OtherKeys other_keys;
  friend bool operator==(const Rotation&, const Rotation&) = default;
};

struct Calibration {
  uint32_t schema_version = 1;  // layout; this program writes 1
  std::string scanner;          // the scanner's identity, 24 hexadecimal digits
  std::optional<Uniformity> uniformity;
  std::optional<Rotation> rotation;
  records::OtherKeys other_keys;
  friend bool operator==(const Calibration&, const Calibration&) = default;
};

// The layout this program writes.
inline constexpr uint32_t calibration_schema_version = 1;

// The parameters of a scan's infrared dust map: the "settings" member of
// its "ir.json". Written only.
struct InfraredSettings {
  float full_shadow = 0;
  float base_sigma = 0;
  float smooth_sigma = 0;
  float floor = 0;
  friend bool operator==(const InfraredSettings&, const InfraredSettings&) = default;
};

// Who wrote a part: object or array of its four texts; unknown keys are
// skipped and not kept.
inline const auto& describe(records::RecordTag<Writer>) {
  static const auto desc = records::record<Writer>("Writer",
                                                   records::required("tool", &Writer::tool),
                                                   records::required("user", &Writer::user),
                                                   records::required("host", &Writer::host),
                                                   records::required("os", &Writer::os));
  return desc;
}

inline const auto& describe(records::RecordTag<Uniformity>) {
  using namespace records;
  static const auto desc = record<Uniformity>("Uniformity",
                                              required("image", &Uniformity::image),
                                              required("sha256", &Uniformity::sha256),
                                              required("bytes", &Uniformity::bytes),
                                              required("captured", &Uniformity::captured),
                                              required("writer", &Uniformity::writer),
                                              required("firmware", &Uniformity::firmware),
                                              required("pulse_us", &Uniformity::pulse_us),
                                              required("frames", &Uniformity::frames),
                                              required("ir_frames", &Uniformity::ir_frames),
                                              optional("ir_note", &Uniformity::ir_note).omit_if_none(),
                                              optional("backlight_c", &Uniformity::backlight_c).omit_if_none())
                               .keep_unknown(&Uniformity::other_keys);
  return desc;
}

inline const auto& describe(records::RecordTag<Rotation>) {
  using namespace records;
  static const auto desc = record<Rotation>("Rotation",
                                            required("degrees", &Rotation::degrees),
                                            required("measured", &Rotation::measured),
                                            required("writer", &Rotation::writer),
                                            optional("firmware", &Rotation::firmware).omit_if_none(),
                                            optional("samples", &Rotation::samples).omit_if_none(),
                                            optional("note", &Rotation::note).omit_if_none())
                               .keep_unknown(&Rotation::other_keys);
  return desc;
}

inline const auto& describe(records::RecordTag<Calibration>) {
  using namespace records;
  static const auto desc = record<Calibration>("Calibration",
                                               required("schema_version", &Calibration::schema_version),
                                               required("scanner", &Calibration::scanner),
                                               optional("uniformity", &Calibration::uniformity).omit_if_none(),
                                               optional("rotation", &Calibration::rotation).omit_if_none())
                               .keep_unknown(&Calibration::other_keys);
  return desc;
}

inline const auto& describe(records::RecordTag<InfraredSettings>) {
  using namespace records;
  static const auto desc = record<InfraredSettings>("InfraredSettings",
                                                    required("full_shadow", &InfraredSettings::full_shadow),
                                                    required("base_sigma", &InfraredSettings::base_sigma),
                                                    required("smooth_sigma", &InfraredSettings::smooth_sigma),
                                                    required("floor", &InfraredSettings::floor));
  return desc;
}

// Reads one calibration object at the reader's place (white space, then
// the object; its closing brace is taken too). The caller then requires the
// end of the text (Reader::finish). On failure the reader holds the first
// error with its line and column, and `out` is not to be used.
bool deserialize_calibration_record(records::Reader& r, Calibration& out);

// The whole text: one object and nothing but white space around it. The
// error reads "{message} at line {L} column {C}".
Result<Calibration> read_calibration_record(std::string_view text);

// The whole record in the file form, followed by one line feed.
std::string write_calibration_record(const Calibration& calibration);

// The member "pulse_us" of the open object: four numbers, one a line.
void write_pulse_us_member(records::JsonWriter& w, const LedPulses& pulses);
// The member "writer": tool, user, host, os.
void write_calibration_writer_member(records::JsonWriter& w, const Writer& writer);
// The member "settings" of "ir.json": full_shadow, base_sigma,
// smooth_sigma, floor (a value that is not finite as null).
void write_infrared_settings_member(records::JsonWriter& w, const InfraredSettings& settings);

}  // namespace ostrel
