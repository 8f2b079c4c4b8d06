// What the library's windows keep between frames: the library window (move
// or choose), the Import / Export dialog, and whether the library's drive is
// there.
#pragma once

#include "gui/library/library_dialog.h"
#include "gui/library/transfer_dialog.h"

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::gui {

struct LibraryWindowsState {
  std::optional<LibraryDialog> dialog;  // the library window in progress
  // The library lies elsewhere and its marker cannot be seen: its drive is
  // taken to be disconnected. Polled every 2 s (library_location.h).
  bool marker_missing = false;
  // The library folder has stood at its place in this run: once no folder
  // stands there, the library is as away as a drive unplugged.
  bool folder_seen = false;
  std::chrono::steady_clock::time_point last_marker_check{};
  bool transfer_open = false;
  std::optional<LibraryTransferDialog> transfer;     // the Import / Export dialog, while open
  std::optional<std::string> transfer_open_failure;  // the text a failed Import / Export opening put there
};

}  // namespace ostrel::gui
