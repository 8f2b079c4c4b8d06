// The main of every test program: each test runs in a fresh home of its own
// (support/fresh_home.h) under <test output>/homes/<program>/<Suite>.<Test>
// (inside the starting test's home for a program a test starts),
// removed when the test passes and kept when it fails. What runs outside a
// test (a suite's set-up, the listing of the tests) has a fresh home of its
// own for the run, so that nothing at all sees the home the program was
// started with.
#include "support/fresh_home.h"
#include "support/passed_test_cleanup.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace ostrel::testing;

class FreshHomeForEachTest : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshHomeForEachTest(fs::path folder) : folder_(std::move(folder)) {}

  void OnTestStart(const ::testing::TestInfo& test) override {
    const fs::path root = folder_ / folder_name_of(std::string(test.test_suite_name()) + "." + test.name());
    make_fresh_home(root);
    env_.emplace();
    point_at_fresh_home(*env_, root);
    remove_after_passing(root);
  }

  // Runs before the cleanup's OnTestEnd (the runner calls the listeners of a
  // test's end in reverse order), which removes the folder of a passed test.
  void OnTestEnd(const ::testing::TestInfo&) override { env_.reset(); }

 private:
  fs::path folder_;
  std::optional<ScopedEnv> env_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child (the program run again for the one test) already
  // lives in the fresh home of the test that started it, whose folder it
  // must not empty.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();
  const std::string program = fs::path(argc > 0 ? argv[0] : "tests").filename().string();
  // A test program that a test started keeps its homes inside that test's:
  // beside it, it would share the folder of any run of the same test that
  // the suite has going at once.
  const char* parent = std::getenv(fresh_home_root_variable);
  const fs::path folder = parent != nullptr && *parent != '\0'
                              ? fs::path(parent) / ("started-" + std::to_string(::getpid()))
                              : fs::path(OSTREL_TEST_OUT) / "homes" / program;

  const fs::path outside = folder / ("outside-tests-" + std::to_string(::getpid()));
  make_fresh_home(outside);
  // Never put back: threads and static destructors that outlive main must
  // not see the home the program was started with either.
  static ScopedEnv* const env = new ScopedEnv;
  point_at_fresh_home(*env, outside);

  // The cleanup listener goes in first: it must not join the listeners while
  // the runner walks them, and it must see a test's end after the one below.
  detail::passed_test_cleanup();
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeForEachTest(folder));

  // The thread pool behind the parallel loops does not wait for its workers
  // at exit: they would still be ending (freeing their thread_local
  // buffers) while the leak checker stops every thread to look at it, which
  // crashes the checker. Waiting for them here ends them first.
  tbb::task_scheduler_handle pool_workers{tbb::attach{}};
  const int status = RUN_ALL_TESTS();
  tbb::finalize(pool_workers, std::nothrow);
  if (status == 0 || fresh_home_is_untouched(outside)) {
    std::error_code ec;
    fs::remove_all(outside, ec);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The leak check, here rather than at exit. Left to itself the checker
  // runs from its runtime's finaliser, whose turn among the libraries' the
  // loader picks from the order they were loaded in; in a program that has
  // opened a window and the image codec module it came after the GL
  // dispatch library's, which unloads the GL driver's vendor library, and
  // what the driver keeps for the display then read as lost. Here every
  // library is still loaded. A leak found ends the program with the
  // checker's own status; the check at exit is then skipped.
  __lsan_do_leak_check();
#endif
  return status;
}
