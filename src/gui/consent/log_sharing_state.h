// The log-sharing answer of this run, and why storing it failed.
#pragma once

#include <optional>
#include <string>

namespace ostrel::gui {

struct LogSharingState {
  std::optional<bool> answer;  // yes, no, or not asked yet
  // Why the last answer could not be stored, shown until seen.
  std::optional<std::string> store_error;
};

}  // namespace ostrel::gui
