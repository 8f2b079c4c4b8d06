// Starting another program without a shell.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Starts argv[0] (looked up in PATH) with the given arguments, inheriting the
// standard streams and nothing else, with SIGPIPE at its default and no
// signal blocked. It is not waited for: a detached thread reaps it so that
// no zombie stays. Fails with the system's error text when it cannot start.
Result<void> start_program_detached(const std::vector<std::string>& argv);

// Where PATH finds a program of that name (a regular file this process may
// run), as posix_spawnp would look for it; none when it is not installed.
// An empty PATH entry is the current folder, as the shell takes it.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace ostrel
