#include "base/pool_workers.h"

#include "support/pool_warm_up.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace ostrel {
namespace {

int this_threads_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

struct Seen {
  std::thread::id caller;
  std::set<std::thread::id> ran_on;  // the work's thread and its loop's
  int nice_of_work = 0;
  int value = 0;
};

// A caller lowered to nice 10, as a window job is: the work and the loop
// it starts run on the pool's workers at the program's own pace, and none
// of it on the caller.
TEST(PoolWorkers, TheWorkRunsOnTheWorkersAtTheirPaceAndNotOnTheCaller) {
  ostrel::testing::warm_shared_pool_on_this_thread();  // the workers take this thread's nice
  const int program_nice = this_threads_nice();
  Seen seen;
  std::thread([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), program_nice + 10);
    seen.caller = std::this_thread::get_id();
    std::mutex mutex;
    seen.value = on_pool_workers([&] {
      seen.nice_of_work = this_threads_nice();
      tbb::parallel_for(0, 256, [&](int) {
        std::lock_guard lock(mutex);
        seen.ran_on.insert(std::this_thread::get_id());
      });
      return 42;
    });
  }).join();
  EXPECT_EQ(seen.value, 42);
  EXPECT_FALSE(seen.ran_on.empty());
  EXPECT_EQ(seen.ran_on.count(seen.caller), 0u) << "the lowered caller took a share of the loop";
  EXPECT_EQ(seen.nice_of_work, program_nice) << "the work ran at the caller's lowered pace";
}

TEST(PoolWorkers, AnExceptionOfTheWorkReachesTheCaller) {
  try {
    (void)on_pool_workers([]() -> int { throw std::runtime_error("the work failed"); });
    FAIL() << "nothing was thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the work failed");
  }
}

}  // namespace
}  // namespace ostrel
