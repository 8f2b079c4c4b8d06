/*
 * Checks what a panic prints before the process dies, for a direct panic and for an exception
 * escaping a noexcept function.
 */
#include "base/panic.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Kept out of line so that the exception really leaves a noexcept frame.
[[gnu::noinline]] void throws_through_noexcept() noexcept { ostrel::panic("the strip is {} px high", -1); }

[[gnu::noinline]] void throw_runtime_error() { throw std::runtime_error("late failure"); }
[[gnu::noinline]] void throws_through_noexcept_runtime_error() noexcept { throw_runtime_error(); }

// EXPECT_DEATH runs its block in a child process, so the installed handling and the abort do not
// reach the test program itself.
TEST(PanicDeathTest, MainThreadPanicRunsTheChainThenAborts) {
  EXPECT_DEATH(
      {
        install_process_panic_handling();
        throws_through_noexcept();
      },
      "thread 'main' panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\nthe strip is -1 px high");
}

TEST(PanicDeathTest, HooksInstalledLaterWrapTheEarlierOnes) {
  EXPECT_DEATH(
      {
        install_process_panic_handling();
        PanicHook previous = take_panic_hook();
        set_panic_hook([previous](const PanicInfo& info) {
          std::fputs("[outer hook]\n", stderr);
          // The earlier hook runs after the new line is printed, which gives the order the pattern
          // expects.
          previous(info);
        });
        throws_through_noexcept_runtime_error();
      },
      "\\[outer hook\\]\nthread 'main' panicked at .*:\nlate failure");
}

}  // namespace
}  // namespace ostrel
