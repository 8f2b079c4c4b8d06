// The window's update on a fresh copy of the fixture library, without
// scanners, for the tests that open its rolls and move between them.
#pragma once

#include "gui/app/library_roll_open.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace ostrel::gui::testing {

struct LibraryWindow {
  explicit LibraryWindow(std::string_view name, StartupInputs inputs = ostrel::testing::no_scanners())
      : home(ostrel::testing::use_fixture_copy(name)), ui(std::move(inputs)) {}
  // A roll folder of the copy's library.
  std::filesystem::path folder(std::string_view name) const { return ostrel::testing::fixture_scans(home) / name; }
  AppState& state() { return ui.state(); }
  RollSession* find(uint64_t id) {
    for (RollSession& r : state().rolls)
      if (r.id == id) return &r;
    return nullptr;
  }
  // The current roll; without one the test fails, and ends there when no
  // roll is open at all.
  RollSession& current() {
    if (RollSession* r = state().current_roll ? find(*state().current_roll) : nullptr) return *r;
    ADD_FAILURE() << "no current roll";
    if (state().rolls.empty()) throw std::runtime_error("no roll is open");
    return state().rolls.front();
  }

  std::filesystem::path home;
  HeadlessUi ui;
};

// Roll A of the copy, opened from `folder` (its place in the library unless
// the test moved it first): the tests of the Export tab and of its exports.
struct RollAWindow : LibraryWindow {
  explicit RollAWindow(std::string_view name, StartupInputs inputs = ostrel::testing::no_scanners())
      : LibraryWindow(name, std::move(inputs)) {}
  // Opens the roll; the check records a failure to open it.
  void open_roll_a(const std::filesystem::path& folder) {
    roll_folder = folder;
    open_library_roll(ui.state(), roll_folder);
    EXPECT_EQ(ui.state().rolls.size(), 1u);
  }
  // Roll A, open: when it is not, the exception ends the test there (the
  // failure to open it is already recorded).
  RollSession& roll() {
    if (ui.state().rolls.empty()) throw std::runtime_error("roll A is not open");
    return ui.state().rolls.front();
  }

  std::filesystem::path roll_folder;
};

}  // namespace ostrel::gui::testing
