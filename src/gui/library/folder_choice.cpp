/*
 * Judges a folder picked for the library and leaves the verdict in the caller's dialog. The choice
 * is first mapped to the folder that would really be used, then tested against the current library
 * and against what it already holds. The first refusal ends the check with a message; a choice
 * that passes them all becomes a confirmation with the facts the user needs to decide.
 */
#include "gui/library/folder_choice.h"

#include "gui/library/library_busy.h"
#include "library/library_folders.h"
#include "library/location.h"
#include "library/mount_table.h"

#include <fmt/format.h>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

LibraryDialog message(std::string text) { return LibraryDialog{LibraryDialog::Message{true, std::move(text)}}; }

// Where the library lies now and its size, when it can be reached.
void measure_current(LibraryDialog::Confirm& confirm) {
  auto root = library::library_root();
  // Not a refusal: the confirmation is still shown, with its current folder and size left as they
  // were.
  if (!root.ok()) return;
  confirm.current = *root;
  for (const std::string& name : library::list_folder_names(*root))
    confirm.current_size += library::folder_size_bytes(*root / fs::u8path(name));
}

}  // namespace

fs::path library_target_for(const fs::path& chosen) {
  // A folder of photos at /data/photos gives /data/photos/Ostrel, so the library's files do not
  // mix with them.
  if (library::list_folder_names(chosen).empty() || library::is_library_folder(chosen)) return chosen;
  return chosen / "Ostrel";
}

void check_library_folder_choice(std::optional<LibraryDialog>& dialog, const LibraryWork& work, const fs::path& chosen,
                                 std::optional<std::string_view> mount_table) {
  // Returns without touching the dialog, so one that is already set stays.
  if (library_busy_reason(work)) return;
  auto configured = library::resolve_library_location();
  if (!configured.ok()) {
    dialog = message(configured.error().message);
    return;
  }
  // "~/Photos" is refused as well as "Photos", since a "~" is not expanded here.
  if (chosen.empty() || !chosen.native().starts_with('/')) {
    dialog = message(std::string(full_path_text));
    return;
  }
  const fs::path target = library_target_for(chosen);
  // Both sides are compared in canonical form, so that another spelling of the same place is
  // recognised. Messages and the confirmation keep the target as the user chose it.
  const fs::path canonical_target = library::canonicalize_partial(target);
  const fs::path canonical_library = library::canonicalize_partial(configured->folder);
  // Choosing the parent can end here: with the library in /data/Ostrel, a choice of /data maps to
  // that same folder.
  if (library::same_folder(canonical_target, canonical_library)) {
    dialog = message(fmt::format("The library is already in {}.", target.string()));
    return;
  }
  if (library::is_within(canonical_target, canonical_library)) {
    dialog =
        message(fmt::format("{} is inside the current library. Choose a folder outside it.", target.string()));
    return;
  }
  // With the library in /data/Ostrel/old, a choice of /data maps to /data/Ostrel, which is refused
  // here.
  if (library::is_within(canonical_library, canonical_target)) {
    dialog =
        message(fmt::format("{} contains the current library. Choose another folder.", target.string()));
    return;
  }
  LibraryDialog::Confirm confirm;
  confirm.target = target;
  confirm.is_library = library::is_library_folder(target);
  // Catches a subfolder "Ostrel" that already holds something else; a folder used as chosen was
  // empty or a library when it was mapped.
  if (!confirm.is_library && !library::list_folder_names(target).empty()) {
    dialog =
        message(fmt::format("{} is not empty and is not a Ostrel library. Choose an empty folder.", target.string()));
    return;
  }
  confirm.on_network_drive =
      mount_table ? library::on_network_drive_by(*mount_table, target) : library::on_network_drive(target);
  // Left until last, as adding up the library's size is wasted work for a choice that is refused.
  measure_current(confirm);
  dialog = LibraryDialog{std::move(confirm)};
}

}  // namespace ostrel::gui
