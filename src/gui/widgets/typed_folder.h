// A folder or file typed by its path, for a desktop that offers no chooser:
// the sentence that says so, the field, "Use folder" (or "Use file"), and
// the reason the last path typed was refused. The Export tab's folder, the
// library's place in the About window and the Import / Export dialog's
// archive and sources use it; and, where no file manager can be opened, the
// sentence that says where a folder is.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr const char* no_folder_chooser_text =
    "No folder chooser is installed (zenity); type the folder's path.";
inline constexpr const char* use_typed_folder_label = "Use folder";
inline constexpr const char* no_file_chooser_text = "No file chooser is installed (zenity); type the file's path.";
inline constexpr const char* use_typed_file_label = "Use file";

// What a typed folder row keeps between frames: the text in its field and
// why the last one was refused (empty: nothing to say).
struct TypedFolder {
  std::string text;
  std::string message;
};

// The typed text as a full, normalised path, or the sentence that says why
// it is not one; `when_empty` is what an empty field is told.
Result<std::filesystem::path> typed_full_path(std::string_view typed, std::string_view when_empty);

// Draws the row over the whole width left; true when "Use folder" was
// pressed or Enter ended the typing. Typing clears the message.
bool draw_typed_folder_row(const char* field_id, TypedFolder& typed, const char* hint);
// The same row for a file: its sentence and "Use file".
bool draw_typed_file_row(const char* field_id, TypedFolder& typed, const char* hint);

// "No file manager can be opened (xdg-open is not installed); the files
// are in {folder}."
std::string no_file_manager_text(const std::filesystem::path& folder);

// Hands the folder to the file manager through `open` where xdg-open is
// installed; else the sentence above, for the window to show.
std::optional<std::string> show_folder_or_say_where(const std::filesystem::path& folder,
                                                    const std::function<void(const std::filesystem::path&)>& open);

}  // namespace ostrel::gui
