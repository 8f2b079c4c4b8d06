// The user's log-sharing answer as the window starts with it: whether to ask
// the log-sharing question.
#pragma once

#include <optional>

namespace ostrel::app {

// No when sharing is off for this run (no endpoint), otherwise the stored
// answer of "log_upload.json" (none: not asked yet, so the window asks).
std::optional<bool> log_sharing_at_start();

}  // namespace ostrel::app
