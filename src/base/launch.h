// Starting another program without a shell.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace ostrel {

// Starts argv[0] (looked up in PATH) with the given arguments, inheriting the
// standard streams and nothing else, with SIGPIPE at its default and no
// signal blocked. It is not waited for: a detached thread reaps it so that
// no zombie stays. Fails with the system's error text when it cannot start.
Result<void> start_program_detached(const std::vector<std::string>& argv);

}  // namespace ostrel
