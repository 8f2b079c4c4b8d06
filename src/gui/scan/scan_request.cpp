/*
 * Chooses the scanner's capture kind from the film process, and builds the film snapshot used for
 * slides, colour or black and white, with the exposure it is given.
 */
#include "gui/scan/scan_request.h"

namespace ostrel::gui {

scanners::CaptureKind capture_kind_for_process(FilmProcess process) {
  switch (process) {
    case FilmProcess::c41: return scanners::CaptureKind::negative_hdr;
    case FilmProcess::e6: return scanners::CaptureKind::colour_hdr;
    case FilmProcess::bw:
    case FilmProcess::bw_reversal: return scanners::CaptureKind::bw_hdr8;
  }
  // A value outside the listed processes is captured like c41.
  return scanners::CaptureKind::negative_hdr;
}

FilmSnapshot slide_film_preset(bool black_and_white, const LedPulses& exposure) {
  FilmSnapshot film;
  film.series = black_and_white ? "BW Slide" : "Colour Slide";
  film.process = black_and_white ? FilmProcess::bw_reversal : FilmProcess::e6;
  film.pulse_us = exposure;
  return film;
}

}  // namespace ostrel::gui
