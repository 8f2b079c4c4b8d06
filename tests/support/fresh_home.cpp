/*
 * Makes, exports and checks a test's private folders, all three driven by the table
 * fresh_home_variables, so a row added there takes effect in each step.
 */
#include "support/fresh_home.h"

#include <algorithm>
#include <system_error>

namespace ostrel::testing {

void make_fresh_home(const std::filesystem::path& root) {
  std::filesystem::remove_all(root);
  for (const FreshHomeVariable& variable : fresh_home_variables)
    std::filesystem::create_directories(root / variable.folder);
}

void point_at_fresh_home(ScopedEnv& env, const std::filesystem::path& root) {
  for (const FreshHomeVariable& variable : fresh_home_variables)
    env.set(variable.name, (root / variable.folder).string());
  env.set(fresh_home_root_variable, root.string());
}

bool fresh_home_is_untouched(const std::filesystem::path& root) {
  std::error_code ec;
  // A root that cannot be listed sets ec instead of throwing, and the result is then false.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool own = std::any_of(fresh_home_variables.begin(), fresh_home_variables.end(),
                                 [&](const FreshHomeVariable& variable) { return variable.folder == name; });
    std::error_code empty_ec;
    // An entry that cannot be examined counts as touched, while a folder that has been removed
    // goes unnoticed.
    if (!own || !std::filesystem::is_empty(it->path(), empty_ec) || empty_ec) return false;
  }
  return !ec;
}

std::string folder_name_of(std::string_view name) {
  std::string folder(name);
  // "Suite/Case/0" becomes "Suite_Case_0", so "a/b" and "a_b" give the same folder.
  std::replace(folder.begin(), folder.end(), '/', '_');
  return folder;
}

}  // namespace ostrel::testing
