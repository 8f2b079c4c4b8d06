// The emulated scanner's film, handled from the Scan pane: the emulated
// Velket 135 has no photographer's hands to feed it a roll or take one out,
// so a row of the pane stands for them. What the row offers, when its
// buttons are refused and what a press does; its drawing is
// emulated_film_row.h.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_note.h"
#include "scanners/usb/emulated_hands.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view emulated_film_label = "Emulated film:";
inline constexpr std::string_view emulated_film_hover =
    "The emulated scanner has no hands to feed it film: these buttons stand for yours.";

// One button of the row: a fresh roll of a process, or none to take the
// film out; and what the pane's information line says once it is done.
struct EmulatedFilmChoice {
  std::string_view label;
  std::optional<usb::EmulatedRoll> roll;
  std::string_view done_text;
};

inline constexpr std::array<EmulatedFilmChoice, 4> emulated_film_choices{{
    {"Insert C-41 roll", usb::EmulatedRoll::c41,
     "A fresh C-41 roll is on the transport, its leader short of the gate."},
    {"Insert slide roll", usb::EmulatedRoll::slide,
     "A fresh slide roll is on the transport, its leader short of the gate."},
    {"Insert B&W roll", usb::EmulatedRoll::bw, "A fresh B&W roll is on the transport, its leader short of the gate."},
    {"Take film out", std::nullopt, "The transport holds no film now."},
}};

// The row shows only while the program emulates its scanner and that
// scanner, the one without an identity, is the selected one.
bool emulated_film_row_shown(const SelectedScannerFacts& facts, bool emulating);

// Why the buttons are disabled, as a whole sentence; none while they are
// enabled. Film is not changed under a scan, a calibration, a Zero, an
// eject, a film-base search or a software update; the film window alone,
// with its live view, does not hold it.
std::optional<std::string> emulated_film_refusal(const ScannerTasksState& tasks, const SelectedScannerFacts& facts);

// Feeds in the roll or takes the film out, and says so on the scanner's
// information line (its note in `notes`, set at `now`).
void apply_emulated_film_choice(ScannerNotes& notes, std::chrono::steady_clock::time_point now,
                                const scanners::ScannerUuid& uuid, const EmulatedFilmChoice& choice);

}  // namespace ostrel::gui
