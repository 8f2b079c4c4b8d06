/*
 * Checks a typed export folder, makes it if need be, and keeps what was typed and what went wrong
 * under the roll's folder. use_typed_export_folder changes the roll only after the check succeeds;
 * show_export_directory_in_field works the other way, from the roll's directory into the field.
 */
#include "gui/export/export_folder_entry.h"

#include "base/platform.h"
#include "gui/export/export_panel_model.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

namespace ostrel::gui {

TypedExportFolder& typed_export_folder(const RollSession& roll) {
  // References into a std::map stay valid when other rolls add entries, so callers may hold the
  // one returned.
  static std::map<std::filesystem::path, TypedExportFolder> by_roll;
  return by_roll[roll.folder];
}

Result<std::filesystem::path> take_typed_export_folder(std::string_view typed) {
  const std::filesystem::path folder =
      OSTREL_TRY(typed_full_path(typed, "Type the path of the folder the files should go to."));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail_fmt("The folder {} does not exist and cannot be made: {}.", folder.native(), ec.message());
    // Asked again because the failed call left nothing usable in `st`, and the folder test below
    // reads it.
    if (::stat(folder.c_str(), &st) != 0)
      return fail_fmt("The folder {} does not exist and cannot be made.", folder.native());
  }
  if (!S_ISDIR(st.st_mode)) return fail_fmt("{} is a file, not a folder; type the path of a folder.", folder.native());
  // Creating a file in a folder takes both write and search permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fail_fmt("The folder {} cannot be written to; choose one of your own.", folder.native());
  return folder;
}

void show_export_directory_in_field(RollSession& roll) {
  TypedExportFolder& typed = typed_export_folder(roll);
  if (typed.shown_directory == roll.out_dir) return;
  // Text equal to what was last given counts as untouched. With "/a" given and the roll now at
  // "/b", "/a" becomes "/b" but a typed "/c" stays; either way "/b" is recorded, so the question
  // is not asked again next frame.
  if (typed.text == typed.shown_directory.value_or(std::string())) typed.text = roll.out_dir.value_or(std::string());
  typed.shown_directory = roll.out_dir;
}

void use_typed_export_folder(RollSession& roll) {
  TypedExportFolder& typed = typed_export_folder(roll);
  auto taken = take_typed_export_folder(typed.text);
  if (!taken.ok()) {
    typed.message = taken.error().message;
    return;
  }
  typed.message.clear();
  set_export_directory(roll, taken.value());
  typed.text = taken.value().string();
}

void open_export_folder(RollSession& roll, const std::filesystem::path& folder) {
  // No sentence means the folder was handed over, and the empty string then clears an earlier
  // message.
  typed_export_folder(roll).open_folder_message = show_folder_or_say_where(folder, [](const std::filesystem::path& f) {
                                                    open_folder_in_file_manager(f);
                                                  }).value_or("");
}

}  // namespace ostrel::gui
