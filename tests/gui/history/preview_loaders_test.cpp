// The roll-preview loaders: a queue served by at most four threads, each
// roll loaded once, and a thread that cannot start retried rather than
// fatal.
#include "gui/previews/roll_previews.h"
#include "gui/services/background_threads.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace ostrel::gui {
namespace {

// Loads that wait until the test lets them go, counting who runs at once.
struct HeldLoads {
  // Guards every field below; the conditions given to `wait_for` read them with it held.
  std::mutex mutex;
  std::condition_variable changed;
  size_t inside = 0;
  size_t most_inside = 0;
  bool released = false;
  // A multiset, so that a roll loaded twice counts 2 instead of vanishing into one entry.
  std::multiset<std::string> loaded;

  void load(const RollPreviewInput& input) {
    std::unique_lock lock(mutex);
    ++inside;
    most_inside = std::max(most_inside, inside);
    changed.notify_all();
    // Waiting gives up the mutex, which lets further loads enter and `inside` climb; once
    // `released` is set, later loads pass straight through.
    changed.wait(lock, [&] { return released; });
    --inside;
    loaded.insert(input.name);
    changed.notify_all();
  }
  // `done` runs with the mutex held, so it must not lock it again. False means the condition still
  // did not hold after 60 seconds.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
};

RollPreviewInput roll(const std::string& name) {
  RollPreviewInput input;
  input.name = name;
  return input;
}

TEST(PreviewLoaders, AtMostFourLoadAtOnceAndEveryRollOnce) {
  // Shared with the load callback, so the state outlives a test that returns early from a failed
  // ASSERT while loads still run.
  auto held = std::make_shared<HeldLoads>();
  RollPreviewLoaders loaders(4, {}, [held](RollPreviewInput input) { held->load(input); });
  for (int i = 0; i < 10; ++i) loaders.enqueue(roll(fmt::format("roll {}", i)));
  EXPECT_TRUE(loaders.top_up());
  // With four loads held inside, the counts stand still: 10 rolls less the 4 taken leaves 6
  // queued.
  ASSERT_TRUE(held->wait_for([&] { return held->inside == 4; }));
  EXPECT_EQ(loaders.running(), 4u);
  EXPECT_EQ(loaders.queued(), 6u);
  // More calls start no more threads while four run.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(loaders.top_up());
  EXPECT_EQ(loaders.running(), 4u);
  {
    // Set under the mutex, so that no load can check `released`, find it false and then miss the
    // notification.
    std::lock_guard lock(held->mutex);
    held->released = true;
  }
  held->changed.notify_all();
  ASSERT_TRUE(held->wait_for([&] { return held->loaded.size() == 10; }));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(held->loaded.count(fmt::format("roll {}", i)), 1u);
  EXPECT_EQ(held->most_inside, 4u);
  EXPECT_EQ(loaders.peak_running(), 4u);
  // A load records its roll before its thread ends, so ten loaded rolls do not yet mean that
  // `running()` is 0.
  ASSERT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(loaders.running(), 0u);
}

TEST(PreviewLoaders, ALoaderThatCannotStartIsLoggedAndTriedAgain) {
  auto held = std::make_shared<HeldLoads>();
  held->released = true;
  // One refusal for each of the first two `top_up` calls, 2 to 1 to 0; the third call starts a
  // thread. A call that used up both would make the second succeed and fail the test.
  int refusals = 2;
  RollPreviewLoaders loaders(
      4,
      [&](ThreadSpec spec, std::function<void()> body) -> Result<void> {
        if (refusals > 0) {
          --refusals;
          return fail("Resource temporarily unavailable (os error 11)");
        }
        return spawn_background(std::move(spec), std::move(body));
      },
      [held](RollPreviewInput input) { held->load(input); });
  ostrel::testing::LogCapture log;
  loaders.enqueue(roll("a"));
  loaders.enqueue(roll("b"));
  EXPECT_FALSE(loaders.top_up()) << "the caller hears to come back";
  EXPECT_EQ(loaders.running(), 0u);
  EXPECT_EQ(loaders.queued(), 2u) << "the rolls wait";
  EXPECT_FALSE(loaders.top_up());
  EXPECT_EQ(log.matching("[history] a preview loader could not start").size(), 1u) << "logged once, not per try";
  EXPECT_TRUE(loaders.top_up());
  ASSERT_TRUE(held->wait_for([&] { return held->loaded.size() == 2; }));
  ASSERT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
}

// A roll queued after the loaders have left finds new ones.
TEST(PreviewLoaders, RollsQueuedLaterAreLoadedToo) {
  auto held = std::make_shared<HeldLoads>();
  held->released = true;
  RollPreviewLoaders loaders(2, {}, [held](RollPreviewInput input) { held->load(input); });
  loaders.enqueue(roll("first"));
  loaders.top_up();
  ASSERT_TRUE(held->wait_for([&] { return held->loaded.size() == 1; }));
  // Without this wait the first loader could still be running when "second" is queued, and the
  // test would not show that a new one starts.
  ASSERT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  loaders.enqueue(roll("second"));
  loaders.top_up();
  ASSERT_TRUE(held->wait_for([&] { return held->loaded.size() == 2; }));
  EXPECT_LE(loaders.peak_running(), 1u) << "one roll at a time needs one loader";
  ASSERT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
}

}  // namespace
}  // namespace ostrel::gui
