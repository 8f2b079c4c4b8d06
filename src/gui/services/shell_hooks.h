// What the window asks of the program shell, which lives above it: the
// release manifest's transport and the log-sharing answer's store. Each
// hook may be empty (tests, hidden modes): the window then leaves that part
// out, so that nothing touches the network or the user's files unasked.
#pragma once

#include "base/launch.h"
#include "base/platform.h"
#include "base/result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// Fetches one address: the body's bytes, or the transport's error text.
using ManifestFetch = std::function<Result<std::string>(const std::string& url)>;

struct ShellHooks {
  // Fetches one manifest address; empty: no release check runs.
  ManifestFetch fetch_manifest;
  // Whether logs may be shared at all (an upload endpoint is configured),
  // asked at each use; empty: never.
  std::function<bool()> log_sharing_available;
  // Stores the answer and, for a yes, starts the upload; the error says why
  // the answer could not be kept.
  std::function<Result<void>(bool)> store_log_sharing;
  // Opens one of the maker's pages in the browser (tests watch it instead).
  std::function<void(std::string_view)> open_page = [](std::string_view url) { open_url(url); };
  // Opens a folder in the file manager (tests watch it instead); false
  // where none can be opened (xdg-open is not installed).
  std::function<bool(const std::filesystem::path&)> open_folder = [](const std::filesystem::path& folder) {
    if (!find_program_on_path("xdg-open")) return false;
    open_folder_in_file_manager(folder);
    return true;
  };
};

}  // namespace ostrel::gui
