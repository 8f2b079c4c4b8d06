// The modal notices of the frame loop that need nothing but the state: the
// scanner that was disconnected and the dust detection that cannot run here.
// Each draw function reports what the user did; the caller acts on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

struct NoticeOutcome {
  bool ok = false;  // "OK" was clicked
};

inline constexpr std::string_view scanner_disconnected_title = "Scanner disconnected";
inline constexpr std::string_view reconnect_text = "Reconnect the scanner with a USB 3.0 cable and port to continue.";
inline constexpr std::string_view dust_unavailable_title = "Dust detection unavailable";

NoticeOutcome draw_scanner_disconnected(const std::string& detail);

// The "Reason: {}" line, with the general reason when none is known.
std::string dust_unavailable_reason_line(const std::optional<std::string>& reason);
NoticeOutcome draw_dust_unavailable(const std::optional<std::string>& reason);

}  // namespace ostrel::gui
