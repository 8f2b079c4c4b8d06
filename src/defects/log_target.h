// The log target of the defect masks and the repair operations.
#pragma once

namespace ostrel::defects {

inline constexpr const char* kLogTarget = "ostrel::defects";

}  // namespace ostrel::defects
