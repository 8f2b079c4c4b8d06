#include "base/switches.h"

#include "base/text.h"

#include <cstdlib>

namespace ostrel {
namespace {

std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool linter_switch_from(const std::optional<std::string>& value) {
  return value && is_valid_utf8(*value) && *value == "1";
}

bool sharpen_switch_from(const std::optional<std::string>& value) {
  return !(value && is_valid_utf8(*value) && *value == "0");
}

bool linter_enabled() {
  static const bool on = linter_switch_from(read_env("OSTREL_LINTER"));
  return on;
}

bool sharpen_enabled() {
  static const bool on = sharpen_switch_from(read_env("OSTREL_SHARPEN"));
  return on;
}

}  // namespace ostrel
