// Start-up switches, each read from the environment once at its first use and
// fixed for the rest of the run.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// OSTREL_LINTER: on only when exactly "1".
bool linter_enabled();
// OSTREL_SHARPEN: off only when exactly "0".
bool sharpen_enabled();

// The rules themselves, for a value as read (none: unset).
bool linter_switch_from(const std::optional<std::string>& value);
bool sharpen_switch_from(const std::optional<std::string>& value);

}  // namespace ostrel
