// Why the library folder cannot change now: the work that writes into the
// library or holds its files. The About window disables its library
// controls with the reason, the folder choice ignores a folder meanwhile,
// and the confirmation refuses its actions with it.
#pragma once

#include "gui/app/app_state.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view busy_scan_text = "Finish the scan and close it first.";
inline constexpr std::string_view busy_window_text = "Close the film or profile window first.";
inline constexpr std::string_view busy_export_text = "Wait for the export to finish first.";
inline constexpr std::string_view busy_trim_text = "Wait for the trim to finish first.";
inline constexpr std::string_view busy_scanner_text = "Wait for the scanner to finish first.";
inline constexpr std::string_view busy_transfer_text = "Close the Import / Export dialog first.";
inline constexpr std::string_view busy_scan_saving_text = "Wait for the scan to finish saving first.";

// The first that applies: a scan capturing; the film window; the profiles
// window; an export on an open roll; a trim; a calibration, an eject or a
// software update; the Import / Export dialog; a scan whose file is still
// being finished. A film-base search and a dust detection do not count.
// Whole state: the work it looks at belongs to every screen.
std::optional<std::string> library_busy_reason(const AppState& state);

}  // namespace ostrel::gui
