/*
 * Compares the identity of the folder now at a running scan's roll path with the one its slot
 * recorded. On a mismatch the scan's files are given up, the scan is ended through
 * `parts.end_scan` and the slot is marked `library_lost`. A later pass uses that mark and the same
 * identity to reword the notice once the folder is back.
 */
#include "gui/scan/run/scan_library_loss.h"

#include "base/log.h"
#include "library/location.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string library_lost_text(const std::filesystem::path& library) {
  return fmt::format(
      "Library not found: {} The scan stopped there and wrote nothing more; the frames scanned up to here are in "
      "its roll, where the library folder went.",
      library::unavailable_text(library));
}

std::string roll_folder_lost_text(const std::filesystem::path& roll_folder) {
  return fmt::format(
      "The scan stopped: its roll folder {} is no longer in the library, so it wrote nothing more. Put the folder "
      "back to open what was scanned.",
      roll_folder.string());
}

bool stop_scans_that_lost_their_library(const ScanRunParts& parts) {
  bool library_gone = false;
  for (size_t i = 0; i < parts.running.scans.size(); ++i) {
    ScanSlot& slot = parts.running.scans[i];
    // A slot without a recorded identity has nothing to be compared with and is left alone.
    if (!slot.active_scan || !slot.roll_folder_identity) continue;
    if (folder_identity(slot.roll_folder) == slot.roll_folder_identity) continue;
    // The roll folder lies in the library's "scans" folder.
    const std::filesystem::path library = slot.roll_folder.parent_path().parent_path();
    OSTREL_ERROR("ostrel", "[scan] the scan of {} stops: its roll folder is no longer in the library",
                 log::escape_outside_text(slot.roll_folder.string()));
    // This goes before `end_scan`, which hands the scan to a thread that completes its file: the
    // writes must be off by then.
    give_up_scan_files(slot.active_scan->start);
    slot.active_scan->stop_deadline.reset();  // an end-of-film question has no more to ask
    parts.end_scan(i, false);
    slot.library_lost = true;
    // For a roll in L/scans/R, a missing L or L/scans means the library went; with both present
    // only R is gone.
    const bool gone = !folder_identity(library) || !folder_identity(library / "scans");
    slot.notice = gone ? library_lost_text(library) : roll_folder_lost_text(slot.roll_folder);
    library_gone = library_gone || gone;
  }
  return library_gone;
}

void note_lost_roll_folders_back(std::vector<ScanSlot>& scans) {
  for (ScanSlot& slot : scans) {
    if (!slot.library_lost || slot.active_scan || !slot.roll_folder_identity) continue;
    // The text itself marks a slot already dealt with and spares it the folder lookup.
    if (slot.notice == folder_back_stop_text) continue;
    // The very folder the scan wrote into, not a new one made in its place.
    if (folder_identity(slot.roll_folder) != slot.roll_folder_identity) continue;
    slot.notice = std::string(folder_back_stop_text);
  }
}

}  // namespace ostrel::gui
