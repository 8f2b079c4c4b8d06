#include "gui/previews/listed_rolls.h"

#include "gui/previews/roll_previews.h"
#include "gui/roll/roll_open.h"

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
    if (!roll.saved) continue;
    roll.saved = false;
    const fs::path folder = comparable_folder(roll.folder);
    for (library::RollListEntry& entry : library_rolls) {
      if (comparable_folder(entry.folder) != folder) continue;
      entry.session = roll.session;
      // The card's picture shows the record's grade: it is made again.
      remake_roll_preview(previews, entry, repaint);
    }
  }
}

}  // namespace ostrel::gui
