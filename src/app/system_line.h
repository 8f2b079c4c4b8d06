// The start-up line that says what machine the program runs on:
// "system: Debian GNU/Linux 12 (bookworm), Linux 6.1.0-21-amd64 x86_64, 8 threads, 15.5 GiB memory".
#pragma once

#include "base/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

// PRETTY_NAME of an os-release text, its double quotes at both ends removed;
// none without such a line.
std::optional<std::string> os_pretty_name_from(std::string_view os_release);

// The parts that are known, joined by ", ".
std::string system_description(const std::optional<std::string>& pretty_name, const std::string& os,
                               std::optional<unsigned> threads, const std::optional<HostMemory>& memory);

// Logs INFO "system: {}" with what this machine says; reads nothing when INFO
// does not pass the level limit.
void log_system_line();

}  // namespace ostrel::app
