// The first-start question about sharing logs with the maker: what a log
// holds and what stays private, side by side in two cards of equal height,
// and the answer. The frame loop's step draws it while no answer is on
// record and no update notice is up, and stores the answer.
#pragma once

#include "gui/consent/log_sharing_state.h"
#include "gui/services/repaint.h"
#include "gui/services/shell_hooks.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::gui {

struct ConsentOutcome {
  std::optional<bool> answer;  // true "Share logs", false "Don't share"
  bool privacy_requested = false;
  bool message_seen = false;  // "OK" under a storing failure
  bool repaint_requested = false;
};

struct ConsentGroup {
  std::string_view title;
  std::array<std::pair<std::string_view, std::string_view>, 3> items;  // heading, text
};

inline constexpr std::string_view consent_title = "Help us find problems in Ostrel";
inline constexpr float consent_width = 560.0f;
inline constexpr float consent_card_width = 274.0f;
inline constexpr float consent_card_gap = 12.0f;
inline constexpr float consent_card_margin = 14.0f;

const ConsentGroup& log_holds_group();
const ConsentGroup& stays_private_group();

// "Could not save your log-sharing choice: {}".
std::string log_sharing_store_failure(std::string_view error);

// A button in the theme's selection colours: the one answer a dialog offers
// first. False while disabled.
bool primary_button(bool enabled, const char* label);

// The title at 15 points, then each heading in strong text over its text.
void draw_consent_group(const ConsentGroup& group);
// One card's content: exactly `card_width` less its margins wide, and at
// least `card_height` tall once that is known (above 0).
void draw_consent_card_body(float card_width, float card_height, const ConsentGroup& group);
// Both cards in one row; their common height is measured in the first frame
// and kept in the toolkit's memory for the run. True when it was measured
// in this frame (the caller asks for a repaint).
bool draw_log_contents_columns(float gap, float card_width);
// Sets `privacy_page_requested` when clicked; never clears it.
void draw_privacy_policy_link(bool& privacy_page_requested);
void draw_consent_buttons(ConsentOutcome& out);

// The dialog's content inside its modal. With `message`, the answer is
// given already and could not be stored: the message line shows it above
// an "OK" in place of the answers.
ConsentOutcome draw_log_consent(const std::optional<std::string>& message);

// The frame loop's step: asks while no answer is on record and the update
// notice is not up; tells a storing failure while the About window (which
// shows it too) is not up.
void run_log_consent_step(LogSharingState& sharing, const ShellHooks& shell, const RepaintHandle& repaint,
                          bool update_notice_open, bool about_open);

// Takes the answer for this run and stores it through the shell; a failure
// to store it is kept in `store_error` for the user to see.
void store_log_sharing_answer(LogSharingState& sharing, const ShellHooks& shell, bool share);

}  // namespace ostrel::gui
