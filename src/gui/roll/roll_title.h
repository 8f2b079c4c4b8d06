// A roll's title as the window names it: on its card in the scan history
// and in the sentences about opening and recovering it.
#pragma once

#include "library/roll_list.h"

#include <cstddef>
#include <string>

namespace ostrel::gui {

// The characters of a scan name a card's title shows.
inline constexpr size_t roll_card_title_chars = 120;

// "{display name} - {scan name}" when the record has a scan name (blanks
// trimmed; its first roll_card_title_chars characters, then "…"), else the
// display name alone.
std::string roll_card_title(const library::RollListEntry& entry);

}  // namespace ostrel::gui
