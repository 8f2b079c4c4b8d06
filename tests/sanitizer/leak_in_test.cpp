// A test program whose one test passes and loses a block on the way: run by
// leak_check_in_main.sh, which holds the test programs' main to finding it.
#include <gtest/gtest.h>

#include <cstring>

namespace {

int* volatile g_last = nullptr;

// Not inlined, so that the report names it.
[[gnu::noinline]] void lose_a_block() {
  g_last = new int[64];
  std::memset(g_last, 0, 64 * sizeof(int));
  g_last = nullptr;  // the only pointer to it goes
}

}  // namespace

TEST(LeakInTest, PassesAndLosesABlock) {
  lose_a_block();
  EXPECT_EQ(g_last, nullptr);
}
