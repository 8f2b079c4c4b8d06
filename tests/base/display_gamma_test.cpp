/*
 * Checks the 65536-entry display table by sample entries, by its order and by the one address that
 * two threads and the main one are given.
 */
#include "base/display_gamma.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

TEST(DisplayGamma, TellingEntries) {
  const auto& t = display_gamma_table();
  const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {256, 21}, {4096, 72}, {32768, 186}, {65535, 255}};
  for (auto [i, v] : cases) EXPECT_EQ(t[i], v) << "entry " << i;
}

TEST(DisplayGamma, NeverDecreasesAndSkipsOne) {
  const auto& t = display_gamma_table();
  for (size_t i = 1; i < t.size(); ++i) {
    ASSERT_GE(t[i], t[i - 1]) << "entry " << i;
    // Entry 0 is 0 and entry 1 is already 2, so in a rising table no entry can be 1.
    ASSERT_NE(t[i], 1) << "entry " << i;
  }
}

TEST(DisplayGamma, EveryCallerSeesOneTable) {
  const DisplayGammaTable* a = nullptr;
  const DisplayGammaTable* b = nullptr;
  std::thread t1([&] { a = &display_gamma_table(); });
  std::thread t2([&] { b = &display_gamma_table(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, &display_gamma_table());
}

}  // namespace
}  // namespace ostrel
