#include "gui/roll/roll_title.h"

#include "base/text.h"
#include "base/text_cut.h"
#include "gui/roll/roll_open.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string roll_card_title(const library::RollListEntry& entry) {
  if (entry.session) {
    const std::string_view name = trim_blanks(entry.session->scan.name);
    // A card shows one line of it: laying out more each frame costs the
    // window its answers.
    if (!name.empty()) return fmt::format("{} - {}", entry.display_name, first_chars(name, roll_card_title_chars));
  }
  return entry.display_name;
}

}  // namespace ostrel::gui
