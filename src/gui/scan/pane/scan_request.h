// What a press of Start Scanning hands on: the film choice it read, the
// request for one scan, and the queue of the Scan pane's requests that the
// window's update takes after the panels are drawn.
#pragma once

#include "records/calibration.h"
#include "records/film_snapshot.h"
#include "scanners/capture.h"
#include "scanners/scanner_uuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::gui {

// The film choice as one signed position code: -1 Auto, -2 Colour Slide,
// -3 BW Slide, k ≥ 1 the film database's entry k − 1, and 0 "New…", which
// lasts only from the click until the next frame.
struct FilmChoice {
  static constexpr int32_t auto_code = -1;
  static constexpr int32_t colour_slide_code = -2;
  static constexpr int32_t bw_slide_code = -3;
  static constexpr int32_t new_code = 0;

  int32_t code = auto_code;

  static FilmChoice film(size_t index) { return {static_cast<int32_t>(index) + 1}; }
  [[nodiscard]] bool is_auto() const { return code == auto_code; }
  [[nodiscard]] bool is_slide() const { return code == colour_slide_code || code == bw_slide_code; }
  [[nodiscard]] bool is_bw_slide() const { return code == bw_slide_code; }
  // The film database position of a film choice; none for the others.
  [[nodiscard]] std::optional<size_t> film_index() const {
    if (code < 1) return std::nullopt;
    return static_cast<size_t>(code - 1);
  }
  friend bool operator==(const FilmChoice&, const FilmChoice&) = default;
};

// Everything one scan start needs.
struct ScanRequest {
  std::string scanner_text;  // the key text, "{:08X}-{:08X}-{:08X}"
  std::string scanner_name;  // the display name
  std::optional<FilmSnapshot> film;
  std::optional<float> base_level;  // 1.1 for the slide presets
  LedPulses pulses{};
  scanners::ScannerUuid scanner;
  bool lint = false;       // dust and scratch detection during the scan
  bool infrared = false;   // keep the infrared frames, make the dust map
  bool auto_stop = false;  // end the scan when no more frames appear
  scanners::CaptureKind capture_kind = scanners::CaptureKind::negative_hdr;
};

struct StartScan {
  ScanRequest request;
};

// One queued request of the Scan pane; starting a scan is the only one yet.
using PaneAction = std::variant<StartScan>;

// A press of Start Scanning with the Auto film: the scan waits for the
// automatic film-base search, which is handed this context.
struct AutoBaseStart {
  scanners::ScannerUuid scanner;
  std::string scanner_text;
  std::string scanner_name;
  bool lint = false;
  bool infrared = false;
  bool auto_stop = false;
};

// A request for the scanner and the switches of the press; the film, its
// pulses and the capture kind are left for the caller.
ScanRequest scan_request_for(const AutoBaseStart& press);

// The capture kind of a film process: colour negative "negative-hdr",
// colour slide "colour-hdr", black-and-white film either way "bw-hdr8".
scanners::CaptureKind capture_kind_for_process(FilmProcess process);

// The film record a slide scan's roll carries, with the exposure worked
// out for the scanner.
FilmSnapshot slide_film_preset(bool black_and_white, const LedPulses& exposure);

// Where the clear base of slide film is put against the sensor's full scale.
inline constexpr float slide_base_level = 1.1f;

}  // namespace ostrel::gui
