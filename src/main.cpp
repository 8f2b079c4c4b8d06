/*
 * Passes the argument list to the program's entry and returns its status, by a quicker exit in
 * window mode.
 */
#include "app/process_entry.h"
#include "base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ostrel::install_process_panic_handling();
  const std::vector<std::string> args(argv, argv + argc);
  const bool window_mode = ostrel::app::mode_for(args) == ostrel::app::Mode::window;
  const int status = ostrel::app::process_entry(args);
  if (window_mode) {
    // Detached threads may still run: end without static destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit does not write out buffered output, hence both flushes first.
    std::_Exit(status);
  }
  return status;
}
