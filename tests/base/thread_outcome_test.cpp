// What a worker thread ended with, as its owner asks while it may still run:
// nothing until the body is over, then its error, or the owner's own
// sentence when the body ended without a result (a panic).
#include "base/thread_outcome.h"

#include "base/panic.h"
#include "base/thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {
namespace {

TEST(ThreadOutcome, AFailureIsToldOnceTheBodyIsOverAndABodyWithoutAResultFailed) {
  const struct {
    const char* name;
    std::function<void(ThreadOutcome<int>&)> body;
    std::optional<std::string> failure;
  } cases[] = {
      {"a result", [](ThreadOutcome<int>& o) { o.store(7); }, std::nullopt},
      {"an error", [](ThreadOutcome<int>& o) { o.store(fail("the disk is full")); }, "the disk is full"},
      {"a panic", [](ThreadOutcome<int>&) { ostrel::panic("the driver gave way"); }, "the worker stopped"},
  };
  const PanicHook previous = take_panic_hook();
  set_panic_hook([](const PanicInfo&) {});  // the panic is the case, not news
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = std::make_shared<ThreadOutcome<int>>();
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    auto thread = spawn_named({.name = "outcome-test"}, [outcome, body = c.body, going] {
      ThreadOutcome<int>::EndMark end{*outcome};
      going.wait();
      body(*outcome);
    });
    ASSERT_TRUE(thread.ok());
    EXPECT_FALSE(outcome->failure("the worker stopped")) << "nothing while the body runs";
    go.set_value();
    thread->join();
    const std::optional<Error> failed = outcome->failure("the worker stopped");
    EXPECT_EQ(failed ? std::optional<std::string>(failed->message) : std::nullopt, c.failure);
  }
  set_panic_hook(previous);
}

}  // namespace
}  // namespace ostrel
