// The one place the program reads its environment variables. Every switch
// and setting taken from the environment goes through here, so the README's
// table of variables can be checked against a single caller list.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The variable's value as it stands now, or none when it is unset. The bytes
// are given as they are; callers that show or compare text check it.
std::optional<std::string> env_var(const char* name);

}  // namespace ostrel
