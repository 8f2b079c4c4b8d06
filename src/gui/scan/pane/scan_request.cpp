/*
 * Turns a film process or a waiting Auto press into values for a scan start, and builds the film
 * snapshot of a slide roll; the functions share no state.
 */
#include "gui/scan/pane/scan_request.h"

namespace ostrel::gui {

scanners::CaptureKind capture_kind_for_process(FilmProcess process) {
  switch (process) {
    case FilmProcess::c41: return scanners::CaptureKind::negative_hdr;
    case FilmProcess::e6: return scanners::CaptureKind::colour_hdr;
    case FilmProcess::bw:
    case FilmProcess::bw_reversal: return scanners::CaptureKind::bw_hdr8;
  }
  // Reached only by a value outside the named processes, which is then captured as colour
  // negative. The switch has no default, so compilers can warn about an unhandled process.
  return scanners::CaptureKind::negative_hdr;
}

ScanRequest scan_request_for(const AutoBaseStart& press) {
  ScanRequest request;
  request.scanner_text = press.scanner_text;
  request.scanner_name = press.scanner_name;
  request.scanner = press.scanner;
  request.lint = press.lint;
  request.infrared = press.infrared;
  request.auto_stop = press.auto_stop;
  return request;
}

FilmSnapshot slide_film_preset(bool black_and_white, const LedPulses& exposure) {
  FilmSnapshot film;
  film.series = black_and_white ? "BW Slide" : "Colour Slide";
  film.process = black_and_white ? FilmProcess::bw_reversal : FilmProcess::e6;
  film.pulse_us = exposure;
  return film;
}

}  // namespace ostrel::gui
