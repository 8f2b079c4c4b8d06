// The lines that sum up a finished library import or export, one per kind
// of file that something happened to, and the contents of one row of the
// import and export choice list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

struct TransferCategory {
  std::string name;  // "Scans", "Film types", …
  uint64_t added = 0;
  uint64_t replaced = 0;
  uint64_t already_here = 0;
};

// "{}: {}" per category with a count that is not 0, its counts joined by
// ", " as "{} added", "{} replaced", "{} already here"; in list order.
std::vector<std::string> transfer_summary_lines(const std::vector<TransferCategory>& categories);

// One row of the choice list: a checkbox named after the category with its
// details joined by "  ·  ", then `extra` under it when `show_extra` holds
// and `hide_extra` does not. True when the checkbox was clicked.
bool transfer_choice_row_contents(std::string_view name, bool& chosen, const std::vector<std::string>& details,
                                  bool show_extra, bool hide_extra, std::string_view extra);

// The details joined as the row shows them.
std::string transfer_choice_label(std::string_view name, const std::vector<std::string>& details);

}  // namespace ostrel::gui
