#include "gui/previews/listed_rolls.h"

#include "gui/previews/roll_previews.h"
#include "gui/roll/roll_open.h"

#include <algorithm>

namespace ostrel::gui {

namespace fs = std::filesystem;

void renew_listed_roll(std::vector<library::RollListEntry>& library_rolls, const fs::path& folder,
                       const SessionJson* record, RollPreviewCache& previews, const RepaintHandle& repaint) {
  const fs::path wanted = comparable_folder(folder);
  for (library::RollListEntry& entry : library_rolls) {
    if (comparable_folder(entry.folder) != wanted) continue;
    entry.size_bytes = library::dir_size_bytes(entry.folder);
    if (record == nullptr) continue;
    entry.session = *record;
    remake_roll_preview(previews, entry, repaint);
  }
}

void share_saved_records(std::vector<RollSession>& rolls, std::vector<library::RollListEntry>& library_rolls,
                         RollPreviewCache& previews, const RepaintHandle& repaint) {
  for (RollSession& roll : rolls) {
    const bool saved = roll.saved;
    roll.saved = false;
    const fs::path folder = comparable_folder(roll.folder);
    for (library::RollListEntry& entry : library_rolls) {
      if (comparable_folder(entry.folder) != folder) continue;
      // A record written again by itself once its folder took it (the
      // library back, room made) is what the card shows from then on.
      const bool written_again = entry.record_unsaved && !roll.save_failure;
      entry.record_unsaved = roll.save_failure.has_value();
      if (saved || written_again) {
        entry.session = roll.session;
        // The card's picture shows the record's grade: it is made again.
        remake_roll_preview(previews, entry, repaint);
      } else if (entry.session && entry.session->export_fields != roll.session.export_fields) {
        // The camera and lens typed on the Export tab: the card's words
        // follow, its picture does not depend on them.
        entry.session->export_fields = roll.session.export_fields;
      }
    }
  }
  // A roll left while its last save failed: its card goes back to what the
  // disk holds, without the changes that were lost.
  for (library::RollListEntry& entry : library_rolls) {
    if (!entry.record_unsaved) continue;
    const fs::path folder = comparable_folder(entry.folder);
    const bool open = std::any_of(rolls.begin(), rolls.end(),
                                  [&](const RollSession& r) { return comparable_folder(r.folder) == folder; });
    if (open) continue;
    entry.record_unsaved = false;
    entry.session = load_session_json(entry.folder);
    entry.size_bytes = library::dir_size_bytes(entry.folder);
    remake_roll_preview(previews, entry, repaint);
  }
}

}  // namespace ostrel::gui
