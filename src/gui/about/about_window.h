// The window "About Ostrel": the program and its version, the scanner's
// software, a newer release's download, the log-sharing switch and the
// keys. Drawing fills an outcome; the frame loop's step
// (gui/app/about_step.h) acts on it after the window, in the same frame.
#pragma once

#include "gui/about/about_state.h"
#include "gui/library/about_library.h"
#include "gui/library/library_busy.h"
#include "gui/update/release_manifest.h"
#include "library/location.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::gui {

enum class LibraryAction { Change, UseDefault, Show };

struct AboutWindowOutcome {
  bool download_requested = false;
  std::optional<bool> log_sharing_choice;  // the box was toggled to this
  std::optional<LibraryAction> library_action;
  LibraryRequest library_request = LibraryRequest::none;  // Change… or Use default
  bool privacy_requested = false;
  bool closed = false;  // the close button
};

// What the window shows, gathered from the state each frame.
struct AboutInputs {
  std::optional<uint32_t> scanner_software;  // of the selected scanner
  std::optional<Version> download;           // a newer release's version
  bool log_sharing_available = false;        // an upload endpoint exists
  std::optional<bool> log_sharing;           // yes, no, not asked yet
  std::optional<std::string> log_sharing_error;
  std::vector<std::pair<std::string, std::string>> shortcuts;
  std::optional<std::string> library_refusal;                // why the library cannot move now
  std::optional<library::LibraryLocation> library_location;  // where it is, when known
  bool library_marker_missing = false;                       // its drive is not connected
  TypedFolder* typed_library_folder = nullptr;               // the typed place's row, while it shows
  std::optional<std::string> show_library_note;              // "Show" could open no file manager
};

inline constexpr std::string_view about_title = "About Ostrel";
inline constexpr float about_min_width = 320.0f;

// Seven lower-case hex digits at least: 0x3f1 is "00003f1".
std::string scanner_software_text(uint32_t version);

// The first reason the library must not move now, or none: an open scan, the
// film or profiles window, a running export, a scanner job or software
// update.
std::optional<std::string> library_change_blocker(const LibraryWork& work);

// Reads where the library is into `library_location` when the window was
// not drawn in the frame before; keeps what it read otherwise.
void take_about_library_location(AboutWindowState& about);

AboutWindowOutcome draw_about_window(const AboutInputs& in);

}  // namespace ostrel::gui
