// The two drop-down choosers of the Processing tab: the conversion (the
// program's own levels or the automatic Legacy conversion) and the saved
// processing profiles. Both only report or show; the Processing panel
// applies what was chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::gui {

// Shown states of the conversion chooser.
inline constexpr uint8_t conversion_levels = 0;
inline constexpr uint8_t conversion_legacy = 1;
inline constexpr uint8_t conversion_mixed = 2;
inline constexpr uint8_t conversion_no_choice = 2;  // the choice slot before a pick

inline constexpr const char* levels_description = "ostrel's levels and print curve, calibrated per frame";
inline constexpr const char* legacy_description = "Automatic colour conversion, decided across the whole roll";

// "{description}. Sets {target}."
std::string conversion_entry_hover(const char* description, const std::string& target);

// Writes 0 or 1 into `choice` when an entry is clicked.
void draw_conversion_chooser(uint8_t shown, const std::string& target, uint8_t& choice);

// Disabled (greyed, not opening) unless `enabled`; `menu` draws the list.
void draw_profile_chooser(const std::string& shown, float width, bool enabled, const std::function<void()>& menu);

}  // namespace ostrel::gui
