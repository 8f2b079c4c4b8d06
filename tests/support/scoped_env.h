// Environment variables set (or, with none, unset) for one test and put back
// as they were afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// Each set() notes a variable's present value before changing it, and the destructor replays the
// notes to undo them all.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const char* name, const std::optional<std::string>& value) { set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first, so a name set twice ends at its oldest value: "a" set to "b", then "c",
    // returns to "b", then "a".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
  }

  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // Copied before apply() runs, since setenv may invalidate getenv's pointer.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ostrel::testing
