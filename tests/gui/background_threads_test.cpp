// The count of the window's background threads: a thread is counted from
// before it starts until its body returns, whether it was started here or
// by a lower layer and handed over, and a wait ends as soon as none runs.
#include "gui/services/background_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;

bool named(const std::string& name) {
  const auto names = background_thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(BackgroundThreads, AThreadCountsUntilItsBodyReturns) {
  struct Case {
    const char* name;
    bool adopted;  // started by a lower layer and handed over
  };
  for (const Case c : {Case{"counted-here", false}, Case{"handed-over", true}}) {
    SCOPED_TRACE(c.name);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    const size_t before = background_threads_running();
    if (c.adopted) {
      auto thread = spawn_named(ThreadSpec{}, [released] { released.wait(); });
      ASSERT_TRUE(thread.ok());
      ASSERT_TRUE(adopt_background(std::move(thread).value(), c.name).ok());
    } else {
      ASSERT_TRUE(spawn_background(ThreadSpec{c.name}, [released] { released.wait(); }).ok());
    }
    EXPECT_EQ(background_threads_running(), before + 1);
    EXPECT_TRUE(named(c.name));
    EXPECT_FALSE(wait_for_background_threads(std::chrono::steady_clock::now() + 20ms)) << "it still runs";
    release->set_value();
    EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(background_threads_running(), 0u);
    EXPECT_FALSE(named(c.name));
  }
}

TEST(BackgroundThreads, AnUnnamedThreadIsKnownByWhereItStarted) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  ASSERT_TRUE(spawn_background(ThreadSpec{}, [released] { released.wait(); }).ok());
  const auto names = background_thread_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("background_threads_test.cpp:", 0), 0u) << names[0];
  release->set_value();
  EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + 10s));
}

TEST(BackgroundThreads, AThreadThatThrowsStillLeavesTheCount) {
  ASSERT_TRUE(spawn_background(ThreadSpec{"throws"}, [] { throw std::runtime_error("the body failed"); }).ok());
  EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(background_threads_running(), 0u);
}

}  // namespace
}  // namespace ostrel::gui
