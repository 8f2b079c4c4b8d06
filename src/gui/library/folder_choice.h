// What a folder the user picked for the library means, before anything is
// changed: which folder would become the library, or why the choice is
// refused. Runs on the interface thread and reads the file system directly
// (the size of the current library is measured here, once per choice).
#pragma once

#include "gui/library/library_busy.h"
#include "gui/library/library_dialog.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view full_path_text = "Choose a folder by its full path.";

// Sets `dialog` to a confirmation or a refusal message; does nothing while
// `work` holds the library (library_busy.h). `mount_table` is the text of
// the mount table to judge network drives by; none: this process's own.
void check_library_folder_choice(std::optional<LibraryDialog>& dialog, const LibraryWork& work,
                                 const std::filesystem::path& chosen,
                                 std::optional<std::string_view> mount_table = std::nullopt);

// The folder that would become the library for a chosen folder: the folder
// itself when it is empty (or missing) or holds a library, else its
// subfolder "Ostrel".
std::filesystem::path library_target_for(const std::filesystem::path& chosen);

}  // namespace ostrel::gui
