// The program's own window as the tests that start the program see it: a
// fresh home for the run, and grabs of its window until one shows what the
// test waits for.
#pragma once

#include "program_run.h"
#include "support/hang_guard.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui::testing {

// An empty home under the test output, made anew for each run.
inline std::filesystem::path fresh_program_home(std::string_view name) {
  const std::filesystem::path home = std::filesystem::path(OSTREL_TEST_OUT) / name;
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  return home;
}

// The last grab of the program's window, and what `accept` said of it.
struct ProgramShot {
  std::optional<RgbaImage> shot;
  FrameCheck check{false, "the window was never found"};
};

// Grabs the program's window, `pause` apart, until `accept` passes a grab:
// the window may not be mapped or drawn yet. `limit` only stops a program
// that never gets there.
inline ProgramShot grab_program_window(const RunningProgram& program, std::chrono::seconds limit,
                                       std::chrono::milliseconds pause,
                                       const std::function<FrameCheck(const RgbaImage&)>& accept) {
  ProgramShot result;
  std::string refused;
  Display* display = open_display(ProgramClock::now() + limit, &refused);
  if (display == nullptr) {
    result.check = {false, refused};
    return result;
  }
  ostrel::testing::holds_within(
      [&] {
        const Window w = find_window(display, DefaultRootWindow(display), "ostrel", program.pid());
        if (!w) return false;
        result.shot = grab(display, w);
        result.check = result.shot ? accept(*result.shot) : FrameCheck{false, "the window is not viewable"};
        return result.check.ok;
      },
      limit, pause);
  XCloseDisplay(display);
  return result;
}

}  // namespace ostrel::gui::testing
