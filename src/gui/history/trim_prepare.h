// Getting a roll ready to be trimmed: its record read fresh, the columns
// of its frames widened by a margin and merged, and the scan file planned
// with those spans. The result is either the confirmation to show or a
// failure for the "Trim" window; nothing on disk changes.
#pragma once

#include "gui/history/history_state.h"
#include "library/roll_list.h"
#include "records/session.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::gui {

// Columns from one frame to the next for the record's aspect: 3,840 ×
// width / height (5,760 without an aspect), held to 2,048 … 16,384.
uint32_t trim_frame_pitch(const AspectSettings& aspect);
// A quarter of the pitch, kept on each side of every frame.
uint32_t trim_frame_margin(uint32_t pitch);
// Every frame of the record widened by the margin, merged.
std::vector<pipeline::ColumnSpan> trim_spans(const SessionJson& record);

// The plan for the roll in `folder`: its record read fresh, else `cached`.
std::variant<TrimConfirmation, TrimOutcome> plan_roll_trim(const std::filesystem::path& folder,
                                                           const std::string& title,
                                                           const std::optional<SessionJson>& cached);

// "Trim…" on a card: sets `pending_trim`, or `trim_outcome` to the failure.
void prepare_scan_trim(HistoryState& history, const library::RollListEntry& entry);

}  // namespace ostrel::gui
