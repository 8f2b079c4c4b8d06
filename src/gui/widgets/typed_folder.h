// A folder typed by its path, for a desktop that offers no folder chooser:
// the sentence that says so, the field, "Use folder", and the reason the
// last path typed was refused. The Export tab's folder and the library's
// place in the About window both use it.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr const char* no_folder_chooser_text = "No folder chooser is installed (zenity); type the folder's path.";
inline constexpr const char* use_typed_folder_label = "Use folder";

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

}  // namespace ostrel::gui
