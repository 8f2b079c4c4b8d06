// Background jobs: one result per job through its own channel, polled
// without waiting.
#include "gui/services/job.h"
#include "gui/app/app_state.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;

// Polls until the job is done, however long a busy machine takes to run
// it; a job that never ends is ended by the test's time limit.
template <class T>
void poll_until_done(GuiJob<T>& job) {
  while (!poll_job(job)) std::this_thread::sleep_for(5ms);
}

TEST(Job, AJobSendsItsValueAndAsksForARepaint) {
  auto repaint = std::make_shared<RepaintState>();
  GuiJob<int> job;
  EXPECT_FALSE(poll_job(job)) << "an idle slot has nothing to take";
  ASSERT_TRUE(start_job<int>(job, RepaintHandle(repaint), [] { return Result<int>(42); }).ok());
  // A job counts as running until a poll takes its result, not until its thread ends, so this
  // holds however fast the thread is.
  EXPECT_TRUE(job.running());
  poll_until_done(job);
  EXPECT_FALSE(job.running());
  ASSERT_NE(job.value(), nullptr);
  EXPECT_EQ(*job.value(), 42);
  EXPECT_EQ(job.error_text(), nullptr);
  EXPECT_GE(repaint->requests(), 1u);
}

TEST(Job, AFailedJobStoresItsErrorWithItsCauses) {
  GuiJob<std::string> job;
  ASSERT_TRUE(start_job<std::string>(job, RepaintHandle(), [] {
                return Result<std::string>(fail(Error("the zip is damaged").context("could not list backup.zip")));
              }).ok());
  poll_until_done(job);
  EXPECT_EQ(job.value(), nullptr);
  ASSERT_NE(job.error_text(), nullptr);
  // The context goes in front of the error it wraps, so the text runs from what was attempted to
  // the root cause.
  EXPECT_EQ(*job.error_text(), "could not list backup.zip: the zip is damaged");
}

TEST(Job, ASecondStartDropsTheFirstResult) {
  GuiJob<std::string> job;
  // The promise holds the first job back until the second one's result has been taken, which fixes
  // the order without relying on timing. The future is a shared one because the job's function
  // captures a copy.
  std::promise<void> release_first;
  std::shared_future<void> first_may_end = release_first.get_future().share();
  // The first job asks for its repaint only after its send.
  auto first_repaint = std::make_shared<RepaintState>();
  ASSERT_TRUE(start_job<std::string>(job, RepaintHandle(first_repaint), [first_may_end] {
                first_may_end.wait();
                return Result<std::string>("first listing");
              }).ok());
  ASSERT_TRUE(start_job<std::string>(job, RepaintHandle(), [] { return Result<std::string>("second listing"); }).ok());
  poll_until_done(job);
  release_first.set_value();  // its send now finds no receiver
  while (first_repaint->requests() == 0) std::this_thread::sleep_for(5ms);
  // The repaint request follows the send, so once it is counted the first job has certainly tried
  // to deliver, and the poll below shows that nothing arrived.
  ASSERT_EQ(first_repaint->requests(), 1u);
  EXPECT_FALSE(poll_job(job));
  ASSERT_NE(job.value(), nullptr);
  EXPECT_EQ(*job.value(), "second listing");
}

TEST(Job, DeferredDropDestroysOffTheCallingThread) {
  struct Slow {
    std::shared_ptr<std::promise<std::thread::id>> where;
    ~Slow() {
      // Only the object that still holds the promise reports. The move constructor leaves its
      // source with a null pointer, so the temporary that dies on the calling thread stays silent
      // and set_value runs once.
      if (where) where->set_value(std::this_thread::get_id());
    }
    Slow(std::shared_ptr<std::promise<std::thread::id>> w) : where(std::move(w)) {}
    Slow(Slow&& o) noexcept : where(std::move(o.where)) {}
  };
  auto where = std::make_shared<std::promise<std::thread::id>>();
  auto dropped_on = where->get_future();
  deferred_drop(Slow(where));
  // The bounded wait comes before get(), which would block for good if the object were never
  // destroyed.
  ASSERT_EQ(dropped_on.wait_for(2s), std::future_status::ready);
  EXPECT_NE(dropped_on.get(), std::this_thread::get_id());
}

TEST(Job, DroppingTheStateWaitsForItsScanFinishingThreads) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto file_completed = std::make_shared<std::atomic<bool>>(false);
  ostrel::testing::TempHome home("job_scan_finish");
  library::reset_library_location_cache();
  {
    AppState state(CreationContext{}, StartupInputs{});
    state.running.scans.emplace_back();
    // The scan's own flag is held through a shared pointer, so it can still be read after the
    // state that held the scan is gone.
    finished = state.running.scans.back().finished;
    ASSERT_TRUE(start_scan_finish(
                    state.running.scans.back(),
                    [file_completed] {
                      // The 200 ms keep the work going past the end of the block, so the state's
                      // destructor has something to wait for. If it did not wait, file_completed
                      // would still be false at the check below.
                      std::this_thread::sleep_for(200ms);
                      file_completed->store(true);
                    },
                    RepaintHandle())
                    .ok());
    EXPECT_FALSE(file_completed->load());
  }
  EXPECT_TRUE(file_completed->load()) << "the state went away before the scan file was complete";
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace ostrel::gui
