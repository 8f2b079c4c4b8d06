// The words of the scan history: the header's summary and what each roll's
// card says about it, worked out apart from the drawing.
#pragma once

#include "gui/roll/roll_title.h"
#include "library/roll_list.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// "{} roll{} · {}": the number of rolls and their total size.
std::string history_summary(const std::vector<library::RollListEntry>& rolls);

// "{manufacturer} {series} {speed}" trimmed, or "Unknown film".
std::string roll_card_film_line(const library::RollListEntry& entry);

// The camera (make and model) and the lens, "{}  •  {}" or the one there
// is; none without either, or without a record.
std::optional<std::string> roll_card_camera_line(const library::RollListEntry& entry);

// "{origin}  •  {} frames" with "  •  trimmed" once the scan file was
// compacted and "  •  unsaved" while the roll's last save failed. The origin: the scanner's first 8 characters, else
// "host:{machine}", else the folder name after its last "-".
std::string roll_card_origin_line(const library::RollListEntry& entry);

// For a roll this run recovered after its scan was cut short:
// "Recovered after its scan was cut short: 12 strips, 6,144 columns kept";
// for a finished scan whose smaller levels were damaged and made again,
// "Repaired: …"; for one cut short before its first strip, that it holds
// no picture.
std::optional<std::string> roll_card_recovery_line(const library::RollListEntry& entry);

// The card offers "Trim…": a record whose scan is not compacted and whose
// frame list is not empty, and a scan file that is or can be put right.
bool roll_card_offers_trim(const library::RollListEntry& entry);

// The word in place of the card's picture: "Cannot be opened yet" for a
// roll that can be put right once there is room, "Cannot be opened" for a
// damaged scan file, "No preview" when none could be made, else "Loading…".
const char* roll_card_placeholder_word(const library::RollListEntry& entry, bool preview_failed);

}  // namespace ostrel::gui
