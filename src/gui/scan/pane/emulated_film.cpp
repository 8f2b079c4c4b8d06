/*
 * Decides when the emulated scanner's film buttons show and when they are refused, and carries out
 * a press. The refusal is a sentence for the user, and its absence means the buttons are enabled.
 * A press changes the emulated transport first, then replaces the scanner's information line.
 */
#include "gui/scan/pane/emulated_film.h"

#include "gui/scan/film_window/film_window.h"
#include "gui/scan/tasks/scanner_busy.h"

#include <fmt/format.h>

namespace ostrel::gui {

bool emulated_film_row_shown(const SelectedScannerFacts& facts, bool emulating) {
  return emulating && facts.identity && facts.identity->is_zero();
}

std::optional<std::string> emulated_film_refusal(const ScannerTasksState& tasks, const SelectedScannerFacts& facts) {
  if (!facts.busy) return std::nullopt;
  if (*facts.busy == ScannerBusy::InFilmWindow) {
    // An open film window blocks the buttons only while its levelling runs. The pointer is tested
    // first, so a busy state without a window counts as not levelling.
    const bool zeroing = tasks.film_window && tasks.film_window->levelling_running->load();
    if (!zeroing) return std::nullopt;
    return std::string("The emulated scanner is running its Zero: change its film once the Zero has ended.");
  }
  return fmt::format("The emulated scanner is {}: change its film once that has ended.", busy_word(*facts.busy));
}

void apply_emulated_film_choice(ScannerNotes& notes, std::chrono::steady_clock::time_point now,
                                const scanners::ScannerUuid& uuid, const EmulatedFilmChoice& choice) {
  if (choice.roll) {
    usb::insert_emulated_roll(*choice.roll);
  } else {
    usb::take_emulated_film_out();
  }
  ScannerNote& note = notes.entry(uuid);
  note.info_text = std::string(choice.done_text);
  note.info_is_warning = false;
  note.info_set_at = now;
}

}  // namespace ostrel::gui
