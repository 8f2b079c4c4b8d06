// The desktop's file and folder choosers, opened from the interface thread
// and waited for (the window does not redraw meanwhile). Each call tries,
// in order: the answer a test installed, zenity, and otherwise behaves as
// cancelled after one warning. None means cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui::native_dialog {

// A filter: its name and its patterns ("Zip archive", {"*.zip"}).
using FileFilter = std::pair<std::string, std::vector<std::string>>;

enum class DialogKind : uint8_t { pick_folder, pick_file, save_file };

struct DialogRequest {
  DialogKind kind = DialogKind::pick_folder;
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested;
};

using TestAnswer = std::function<std::optional<std::filesystem::path>(const DialogRequest&)>;

// Installs (or, with an empty function, removes) the hook that answers
// every request in place of the desktop; the requests are recorded.
void set_test_answer(TestAnswer answer);
// The requests the hook has answered since it was installed.
std::vector<DialogRequest> test_requests();

std::optional<std::filesystem::path> pick_folder(const std::string& title);
std::optional<std::filesystem::path> pick_file(const std::string& title, const std::vector<FileFilter>& filters);
std::optional<std::filesystem::path> save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                               const std::string& suggested_name);

// Whether a folder chooser can be shown: a test's answer is installed, or
// zenity is on PATH (looked up again whenever PATH changes). Where none is,
// the screens offer a typed path instead.
bool folder_chooser_available();

// zenity's arguments for a request (without the program name).
std::vector<std::string> zenity_arguments(const DialogRequest& request);

}  // namespace ostrel::gui::native_dialog
