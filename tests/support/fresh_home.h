// A fresh folder for one test to live in: HOME, the XDG folders and TMPDIR
// each point at a folder of their own inside it, so that the test neither
// reads nor writes the library, settings or caches of whoever runs the suite,
// nor sees another test's files. Every test program's main gives each of its
// tests one (test_main.cpp); the tests that are not test programs run through
// ostrel_fresh_home (run_in_fresh_home.cpp), which does the same.
#pragma once

#include "support/scoped_env.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::testing {

struct FreshHomeVariable {
  const char* name;
  std::string_view folder;  // inside the fresh folder
};

inline constexpr std::array<FreshHomeVariable, 5> fresh_home_variables{{
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_STATE_HOME", "state"},
    {"XDG_CACHE_HOME", "cache"},
    {"TMPDIR", "tmp"},
}};

// Names the fresh folder a test runs in, for the test programs a test starts
// (a program run again with a filter): theirs go inside it, never beside it
// under the same name, where two runs of one test would empty each other's.
inline constexpr const char* fresh_home_root_variable = "OSTREL_TEST_FRESH_HOME";

// Empties `root` (or makes it) and makes the folders of fresh_home_variables
// in it. Throws std::filesystem::filesystem_error when it cannot: no test may
// run in the home it came with.
void make_fresh_home(const std::filesystem::path& root);

// Points the variables at their folders in `root`, through `env`.
void point_at_fresh_home(ScopedEnv& env, const std::filesystem::path& root);

// Whether `root` holds nothing but its empty folders.
bool fresh_home_is_untouched(const std::filesystem::path& root);

// `name` as one folder name: a parameterised test's "/" would nest folders.
std::string folder_name_of(std::string_view name);

}  // namespace ostrel::testing
