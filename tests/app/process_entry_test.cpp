/*
 * Checks how the command line picks the program's mode, with a table of argument lists that
 * includes near misses.
 */
#include "app/process_entry.h"

#include <gtest/gtest.h>

namespace ostrel::app {
namespace {

// Only the argument after the program name counts, and it must match exactly: other capitals, a
// trailing blank or an extra letter fall back to the window. Arguments after a matching one do not
// change the mode.
TEST(Dispatch, OnlyTheWholeFirstArgumentChoosesTheMode) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {{"ostrel"}, Mode::window},
      {{"ostrel", "__legacy", "scan"}, Mode::legacy},
      {{"ostrel", "__autolevels"}, Mode::autolevels},
      {{"ostrel", "__selfcheck"}, Mode::selfcheck},
      {{"ostrel", "__selfcheck", "extra"}, Mode::selfcheck},
      {{"ostrel", "__lint-worker"}, Mode::lint_worker},
      {{"ostrel", "__first-frame"}, Mode::first_frame},
      {{"ostrel", "__first-frame", "/tmp/first.png"}, Mode::first_frame},
      {{"ostrel", "__first-frames"}, Mode::window},
      {{"ostrel", "__LEGACY"}, Mode::window},
      {{"ostrel", "__legacy "}, Mode::window},
      {{"ostrel", "__selfchecks"}, Mode::window},
      {{"ostrel", "__x"}, Mode::window},
      {{"ostrel", "/some/roll", "__selfcheck"}, Mode::window},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_for(c.args), c.mode) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

}  // namespace
}  // namespace ostrel::app
