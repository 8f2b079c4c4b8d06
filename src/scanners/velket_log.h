// The log target of the scanner driver: its session, stream, frames,
// identity, factory record and firmware log all report under this one name,
// so a user filtering the log for the scanner sees all of it.
#pragma once

#include <string_view>

namespace ostrel::scanners {

inline constexpr std::string_view velket_log_target = "ostrel::scanners::velket";

}  // namespace ostrel::scanners
