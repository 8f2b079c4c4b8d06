// What a folder the user picked for the library means, before anything is
// changed: which folder would become the library, or why the choice is
// refused. Runs on the interface thread and reads the file system directly
// (the size of the current library is measured here, once per choice).
#pragma once

#include "gui/app/app_state.h"

#include <filesystem>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view full_path_text = "Choose a folder by its full path.";

// Sets `library_dialog` to a confirmation or a refusal message; does nothing
// while the library is busy (library_busy.h). `mount_table` is the text of
// the mount table to judge network drives by; none: this process's own.
// Whole state: whether the library is busy depends on the work of every screen.
void check_library_folder_choice(AppState& state, const std::filesystem::path& chosen,
                                 std::optional<std::string_view> mount_table = std::nullopt);

// The folder that would become the library for a chosen folder: the folder
// itself when it is empty (or missing) or holds a library, else its
// subfolder "Ostrel".
std::filesystem::path library_target_for(const std::filesystem::path& chosen);

}  // namespace ostrel::gui
