// The desktop's folder chooser. A call runs to completion on the interface
// thread; the window does not redraw meanwhile. Tests install an answer in
// place of the desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::gui::native_dialog {

enum class DialogKind { pick_folder };

struct DialogRequest {
  DialogKind kind = DialogKind::pick_folder;
  std::string title;
};

using TestAnswer = std::function<std::optional<std::filesystem::path>(const DialogRequest&)>;

// Replaces the desktop's chooser by `answer` (an empty function puts the
// desktop back). For tests only.
void set_test_answer(TestAnswer answer);

// A folder chosen by the user, or none when the chooser was closed or no
// chooser could be started ("zenity" is looked for on the PATH; without it
// a warning is logged once).
std::optional<std::filesystem::path> pick_folder(const std::string& title);

}  // namespace ostrel::gui::native_dialog
