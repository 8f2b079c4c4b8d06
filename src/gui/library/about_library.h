// The About window's header, which names the program, and its row of
// library buttons, which only reports which one was pressed. The About
// window hands the request to act_on_library_request (library_location.h).
#pragma once

#include "gui/widgets/typed_folder.h"
#include "library/location.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view about_tagline = "Film scanning & processing for the Velket scanner.";
inline constexpr const char* change_library_label = "Change…";
inline constexpr const char* change_library_hover =
    "Move the library to another folder or disk, or start a new one there.";
inline constexpr const char* use_default_label = "Use default";
inline constexpr const char* use_default_hover = "Back to the .ostrel folder in your home folder.";
inline constexpr const char* show_library_label = "Show";
inline constexpr std::string_view library_purpose_text =
    "Where Ostrel keeps scans, films, profiles, calibration and logs.";
inline constexpr std::string_view library_missing_text = "Not available: is its drive connected?";
inline constexpr std::string_view library_disk_text =
    "Needs a fast disk that is always connected: an internal SSD, or an external SSD on USB 3 or Thunderbolt. "
    "Network drives are not suitable.";

inline constexpr const char* typed_library_hint = "/media/you/Photos/Ostrel";
inline constexpr std::string_view typed_library_missing_text = "Type the path of the folder the library should go to.";

// `use_typed`: "Use folder" of the typed path, where no folder chooser is
// installed and "Change…" showed the field instead.
enum class LibraryRequest { none, change, use_default, show, use_typed };

// A 4-point gap, "Ostrel" in the heading style, the tagline, a 4-point gap.
void draw_about_header();

// "Change…" and, for a library resolved elsewhere than the default folder,
// "Use default". With a refusal reason (library_busy_reason) both are
// disabled and show the reason as their hover text. Then "Show", unless the
// library's drive is missing. A press sets `request`.
void draw_library_location_row(const std::optional<std::string>& refusal, LibraryRequest& request,
                               const std::optional<library::LibraryLocation>& location, bool marker_missing);

// The About window's library section: what the library holds, where it is
// (and whether its drive is there), its buttons, the typed folder's row
// when `typed` is given, and what disk it needs.
void draw_library_section(const std::optional<std::string>& refusal, LibraryRequest& request,
                          const std::optional<library::LibraryLocation>& location, bool marker_missing,
                          TypedFolder* typed = nullptr, const std::optional<std::string>& show_note = std::nullopt);

}  // namespace ostrel::gui
