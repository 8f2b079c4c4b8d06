/*
 * Two pure rules decide a switch from an optional text, and two cached readers feed them the
 * environment; unset or invalid text leaves the linter off and sharpening on.
 */
#include "base/switches.h"

#include "base/environment.h"
#include "base/text.h"

namespace ostrel {

bool linter_switch_from(const std::optional<std::string>& value) {
  return value && is_valid_utf8(*value) && *value == "1";
}

bool sharpen_switch_from(const std::optional<std::string>& value) {
  return !(value && is_valid_utf8(*value) && *value == "0");
}

bool linter_enabled() {
  static const bool on = linter_switch_from(env_var("OSTREL_LINTER"));
  return on;
}

bool sharpen_enabled() {
  static const bool on = sharpen_switch_from(env_var("OSTREL_SHARPEN"));
  return on;
}

}  // namespace ostrel
