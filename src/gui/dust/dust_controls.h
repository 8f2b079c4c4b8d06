// The controls the dust panel is built from: a defect kind's legend line,
// the "Remove" and "Show mask" switches per group of kinds (the linter's
// dust and scratches, the infrared dust), the four repair presets, the
// "Detecting defects…" line and the "Heal" toggle with its size. They only
// report what the user asked for: the dust panel applies the switch
// requests to its target frames and records the undo step. What a switch
// shows is worked out apart from its drawing (`defect_switch_state`).
#pragma once

#include "gui/roll/roll_session.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

enum class DefectKind : uint8_t { Dust = 0, Scratches = 1, Infrared = 2 };
enum class DefectFlag : uint8_t { Remove, Mask };

struct DefectKindLook {
  std::array<uint8_t, 3> colour{};
  const char* name = "";
  const char* tooltip = "";
};
DefectKindLook defect_kind_look(DefectKind kind);

// "· 1 defect", "· 0 defects".
std::string defect_count_text(uint64_t count);

// One switch's column: its label and the kinds it switches together.
struct DefectColumn {
  std::string label;
  std::vector<DefectKind> kinds;
};
// The columns of the panel: "Linter" (dust and scratches), "Infrared".
DefectColumn linter_column();
DefectColumn infrared_column();

// What the user asked of a switch: these kinds' flag set to `value`.
struct DefectSwitchRequest {
  std::vector<DefectKind> kinds;
  DefectFlag flag = DefectFlag::Remove;
  bool value = false;
  friend bool operator==(const DefectSwitchRequest&, const DefectSwitchRequest&) = default;
};

// What one switch shows: its value, whether the targets differ (drawn
// half-ticked), whether it can be used and its hover text.
struct DefectSwitchState {
  bool value = false;
  bool mixed = false;
  bool enabled = false;
  const char* tooltip = "";
};
DefectSwitchState defect_switch_state(const RollSession& roll, DefectFlag flag, const std::vector<DefectKind>& kinds,
                                      std::optional<uint32_t> current_frame, const std::vector<uint32_t>& targets);

// The preset buttons stand for the repair levels: "Off" (3), "Cautious"
// (0), "Moderate" (1), "Aggressive" (2).
inline constexpr std::array<const char*, 4> preset_choice_labels = {"Off", "Cautious", "Moderate", "Aggressive"};
// The choice shown for a frame's level (a level past "Off" shows
// "Moderate"), and the level a choice stands for.
int preset_choice_of_level(uint8_t level);
uint8_t level_of_preset_choice(int choice);

inline constexpr const char* detecting_label = "Detecting defects\u2026";
inline constexpr const char* heal_label = "Heal";
inline constexpr const char* heal_size_label = "size";
inline constexpr const char* heal_tooltip = "Click a circle onto a defect to heal it from the film beside it";
inline constexpr const char* heal_disabled_tooltip = "Double-click a frame to focus it, then heal its defects";
inline constexpr float heal_size_min = 4.0f;
inline constexpr float heal_size_max = 200.0f;

// The legend line of a kind: a dot in its colour, its name with its hover
// text and, with a count, "· {} defect{}".
void draw_defect_legend(DefectKind kind, std::optional<uint64_t> count);
// The same, taking the kind's count from the panel frame's three counts.
void draw_dust_kind_title(DefectKind kind, const std::array<std::optional<uint64_t>, 3>& counts);

// One checkbox for the column's kinds and flag; a change is appended to
// `requests` (a click on a half-ticked box switches the flag on).
void draw_dust_group_switch(const RollSession& roll, std::optional<uint32_t> current_frame,
                            const std::vector<uint32_t>& targets, const DefectColumn& column, DefectFlag flag,
                            std::vector<DefectSwitchRequest>& requests);

// Two rows of a grid: "Remove" with a remove switch per column, then
// "Show mask" with a mask switch per column.
void draw_defect_switch_rows(const std::vector<DefectColumn>& columns, std::optional<uint32_t> current_frame,
                             const RollSession& roll, const std::vector<uint32_t>& targets,
                             std::vector<DefectSwitchRequest>& requests);
// The grid of the two groups, "Linter" and "Infrared".
void draw_dust_switch_grid(std::optional<uint32_t> current_frame, const RollSession& roll,
                           const std::vector<uint32_t>& targets, std::vector<DefectSwitchRequest>& requests);

// Four selectable presets on one line. `choice` is the highlighted one
// unless `mixed`; a click on another one (any one while mixed) makes it the
// choice and raises `changed`.
void draw_dust_preset_choices(bool enabled, bool mixed, int& choice, bool& changed);

// A spinner and "Detecting defects…".
void draw_detecting_row();

// The "Heal" tick box over the roll's heal mode (switching it on ends the
// neutral pick) and the heal size slider, both usable when `enabled`.
void draw_heal_row(bool enabled, RollSession& roll);

}  // namespace ostrel::gui
