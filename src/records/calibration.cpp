/*
 * Puts plain functions over the record templates for calibration data, so that callers need no
 * template calls; member names and their order come from the describe functions in the header.
 */
#include "records/calibration.h"

namespace ostrel {

bool deserialize_calibration_record(records::Reader& r, Calibration& out) { return records::read(r, out); }

Result<Calibration> read_calibration_record(std::string_view text) {
  return records::read_json<Calibration>(text);
}

std::string write_calibration_record(const Calibration& calibration) {
  std::string text = records::write_json(calibration);
  // Added here, so a caller storing the text must not append its own.
  text += '\n';
  return text;
}

void write_pulse_us_member(records::JsonWriter& w, const LedPulses& pulses) {
  records::write_member(w, "pulse_us", pulses);
}

void write_calibration_writer_member(records::JsonWriter& w, const Writer& writer) {
  records::write_member(w, "writer", writer);
}

void write_infrared_settings_member(records::JsonWriter& w, const InfraredSettings& settings) {
  records::write_member(w, "settings", settings);
}

}  // namespace ostrel
