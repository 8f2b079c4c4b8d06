// What the "About Ostrel" window keeps between frames.
#pragma once

#include "gui/widgets/typed_folder.h"
#include "library/location.h"

#include <optional>
#include <string>

namespace ostrel::gui {

struct AboutWindowState {
  bool open = false;
  // Where the library is, as the window shows it: read when the window is
  // drawn after a frame without it (just opened, or back from a window that
  // may have moved the library), then kept while it stays up.
  std::optional<library::LibraryLocation> library_location;
  int drawn_frame = -1;
  // The library's new place typed by its path: shown once "Change…" found
  // no folder chooser, until the window closes.
  std::optional<TypedFolder> typed_library_folder;
  // Where the library is, said once "Show" found no file manager to open.
  std::optional<std::string> show_library_note;
};

}  // namespace ostrel::gui
