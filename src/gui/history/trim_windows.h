// The bodies of the trim's three windows: the confirmation "Trim scan to
// its frames" with what would be freed, the progress of the running trim,
// and the message that reports how it ended. They keep no state; the
// answers go into flags the caller owns.
#pragma once

#include "gui/history/history_state.h"

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view trim_confirmation_title = "Trim scan to its frames";
inline constexpr std::string_view trim_progress_title = "Trimming scan";
inline constexpr std::string_view trim_done_title = "Scan trimmed";
inline constexpr std::string_view trim_failed_title = "Trim";

struct TrimAnswer {
  bool confirm = false;
  bool cancel = false;
};

// "Only the {} detected frame{} and a margin around each are kept." with
// the sentence before it.
std::string trim_explanation(uint64_t frame_count);
// "Frees about {} of {} ({} of {} tiles)."; nothing freed when the plan is
// not smaller than the file.
std::string trim_freed_text(const TrimConfirmation& confirmation);

void draw_trim_confirmation(const TrimConfirmation& confirmation, ImVec4 error_colour, TrimAnswer& answer);
void draw_trim_confirmation_buttons(TrimAnswer& answer);
void draw_trim_progress(std::string_view label, float progress);
void draw_message_window(std::string_view text, std::optional<ImVec4> colour, bool& close);

}  // namespace ostrel::gui
