// A painted roll that every test of a program shares, made the first time
// one asks for it by its name; a roll that cannot be made fails the test
// that asked, and later ones get an empty roll that fails them too.
#pragma once

#include "test_roll.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::testing {

inline const TestRoll& shared_test_roll(const TestRollOptions& options) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<TestRoll>> made;
  std::lock_guard lock(guard);
  std::unique_ptr<TestRoll>& roll = made[options.name];
  if (!roll) {
    auto painted = make_test_roll(options);
    if (!painted.ok()) ADD_FAILURE() << painted.error().message;
    roll = std::make_unique<TestRoll>(painted.ok() ? painted.value() : TestRoll{});
  }
  return *roll;
}

}  // namespace ostrel::testing
