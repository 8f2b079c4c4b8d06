// The export folder where the desktop offers no folder chooser: a typed
// path, checked before it is taken, and "Open folder" where no program can
// open a file manager. Both say in whole sentences what is wrong.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/widgets/typed_folder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr const char* typed_folder_hint = "/home/you/Pictures/Exports";

// What the Export tab holds for a roll where no chooser is installed: the
// folder typed and why it was refused, and why "Open folder" could not open
// one. Kept per roll folder while the program runs; the interface thread
// alone uses it.
struct TypedExportFolder : TypedFolder {
  std::string open_folder_message;
  // The roll's directory the field was last given.
  std::optional<std::string> shown_directory;
};
TypedExportFolder& typed_export_folder(const RollSession& roll);

// The field shows the folder the files go to: when the roll's directory is
// not the one the field was last given (a new roll takes the last one
// used), the field takes it, unless the photographer typed there since.
void show_export_directory_in_field(RollSession& roll);

// The typed folder as an absolute path once it is a folder this program
// can write into, made (with its parents) when it does not exist yet; else
// the sentence that says why it cannot be used.
Result<std::filesystem::path> take_typed_export_folder(std::string_view typed);

// Takes the roll's typed folder as its export directory, or keeps the
// reason it was refused for the window to show.
void use_typed_export_folder(RollSession& roll);

// Hands the folder to the file manager through xdg-open, or, where that is
// not installed or cannot start, leaves the sentence that says where the
// files are for the window to show.
void open_export_folder(RollSession& roll, const std::filesystem::path& folder);

}  // namespace ostrel::gui
