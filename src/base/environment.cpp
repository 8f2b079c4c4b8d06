/*
 * Copies the value out of the environment; set but empty differs from unset.
 */
#include "base/environment.h"

#include <cstdlib>

namespace ostrel {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace ostrel
