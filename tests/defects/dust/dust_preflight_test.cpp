// The detection pre-flight: the verdict read from the self-test's exit and
// its standard error, against the stand-in worker and the real program.
#include "dust_fixture.h"

#include "defects/dust_preflight.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace ostrel::defects {
namespace {

using ostrel::testing::FakeWorker;
using ostrel::testing::LogCapture;
using ostrel::testing::ScopedEnv;
using Kind = DustPreflightResult::Kind;

// Cleaning a line has an order: "[linter-worker]" prefixes at its very start go first, repeated
// ones included, and only then the white space at both ends. The needle stays in the returned
// line.
TEST(DustPreflight, FindWorkerLineTakesTheFirstMatchWithoutPrefixes) {
  struct Case {
    const char* text;
    const char* needle;
    std::optional<std::string> line;
  };
  // In the first row the match is on the text's second line, and two prefixes, the spaces around
  // the message and the carriage return are gone. In the last row two spaces stand before the
  // prefix, so it does not count as one and stays.
  for (const Case& c : {
           Case{"a\n[linter-worker] [linter-worker]  check: ok (12 ms) cpu \r\nb", "check: ok",
                "check: ok (12 ms) cpu"},
           Case{"x ✗ one\n✗ two", "✗", "x ✗ one"},
           Case{"nothing here", "✗", std::nullopt},
           Case{"", "ok", std::nullopt},
           Case{"[linter-worker] \tok\t", "ok", "ok"},
           Case{"  [linter-worker] ok", "ok", "[linter-worker] ok"},
       }) {
    EXPECT_EQ(find_worker_line(c.text, c.needle), c.line) << c.text;
  }
}

// Exit 3 gives unusable with the text behind the worker's ✗, or a fixed sentence when there is no
// mark. Exit 0 gives passed. Another exit code or a signal gives unusable, with the last lines of
// the output quoted.
TEST(DustPreflight, TheVerdictFollowsTheExitAndTheWorkersLines) {
  FakeWorker fake;
  struct Case {
    const char* name;
    const char* exit_code;
    const char* text;
    bool abort;
    DustPreflightResult result;
    const char* log_line;
  };
  for (const Case& c : {
           Case{"unusable with reason",
                "3",
                "[linter-worker] start\n[linter-worker] [linter-worker] ✗ ✗ reason\n",
                false,
                {Kind::unusable, "reason"},
                "[dust] pre-flight: linter UNSUPPORTED on this machine ("},
           Case{"unusable without mark",
                "3",
                "[linter-worker] cannot\n",
                false,
                {Kind::unusable, "the linter's runtime is unusable on this computer"},
                "[dust] pre-flight: linter UNSUPPORTED on this machine ("},
           Case{"passed",
                "0",
                "[linter-worker] devices: CPU\n[linter-worker] check: ok (12 ms) CPU fp32\n",
                false,
                {Kind::passed, "check: ok (12 ms) CPU fp32"},
                "[dust] pre-flight passed in "},
           Case{"passed without line", "0", "", false, {Kind::passed, "ok"}, "[dust] pre-flight passed in "},
           Case{"failed",
                "1",
                "l1\nl2\nl3\nl4\nl5\n",
                false,
                {Kind::unusable, "the detection worker failed its self-test (exit Some(1)): l3 | l4 | l5"},
                "[dust] pre-flight failed ("},
           Case{"signal",
                "0",
                "",
                true,
                {Kind::unusable, "the detection worker failed its self-test (exit None): "},
                "[dust] pre-flight failed ("},
           Case{"silent",
                "2",
                "",
                false,
                {Kind::unusable, "the detection worker failed its self-test (exit Some(2)): "},
                "[dust] pre-flight failed ("},
       }) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("FAKE_LINT_CHECK_EXIT", c.exit_code);
    env.set("FAKE_LINT_CHECK_TEXT", c.text);
    env.set("FAKE_LINT_CHECK_ABORT", c.abort ? std::optional<std::string>("1") : std::nullopt);
    LogCapture log;
    EXPECT_EQ(run_dust_preflight(), c.result);
    EXPECT_EQ(log.matching(fmt::format("[dust] pre-flight: {} __lint-worker --check", FAKE_LINT_WORKER)).size(), 1u);
    // Only the fixed beginning of the verdict line is matched here. Its end must equal the
    // returned text, which ties the log to the result.
    const auto verdict = log.matching(c.log_line);
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_TRUE(verdict[0].ends_with(c.result.text)) << verdict[0];
    // The worker's own lines reach the log once each, indented and with their prefixes kept, even
    // those the verdict leaves out, such as l1 and l2.
    for (const auto& line : ostrel::testing::lines_of_text(c.text))
      EXPECT_EQ(log.matching("    " + line).size(), 1u) << line;
  }
}

TEST(DustPreflight, ASelfTestThatNeverEndsIsStopped) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_CHECK_HANG", "1");
  LogCapture log;
  const auto result = run_dust_preflight({std::chrono::seconds(2)});
  EXPECT_EQ(result, (DustPreflightResult{Kind::unusable, "the detection worker did not finish its self-test in time"}));
  // The stand-in's process is gone: no child of this process is left.
  int status = 0;
  // With WNOHANG, waitpid gives 0 for a child still running and a pid for one that ended but was
  // not reaped. Only -1 with ECHILD shows that the worker was both stopped and waited for.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// More than the 64 KiB kept (an environment value of the stand-in stays
// under the kernel's 128 KiB for one).
TEST(DustPreflight, AHugeSelfTestOutputKeepsItsEnd) {
  FakeWorker fake;
  ScopedEnv env;
  // The text is 100,019 bytes long, so keeping the last 65,536 cuts 34,483 bytes out of the run of
  // y and leaves the three short lines whole.
  env.set("FAKE_LINT_CHECK_TEXT", std::string(100'000, 'y') + "\nfirst\nsecond\nlast\n");
  env.set("FAKE_LINT_CHECK_EXIT", "1");
  LogCapture log;
  EXPECT_EQ(run_dust_preflight().text,
            "the detection worker failed its self-test (exit Some(1)): first | second | last");
}

TEST(DustPreflight, TheRealProgramWithoutOpenVinoIsUnusable) {
  defects::set_lint_worker_program(OSTREL_BINARY);
  ScopedEnv env("OSTREL_OPENVINO_DIR", std::nullopt);
  LogCapture log;
  const auto result = run_dust_preflight();
  // The program set above is not tied to this test's scope, so it is cleared here for the tests
  // that run later in the same process.
  defects::set_lint_worker_program({});
  EXPECT_EQ(result.kind, Kind::unusable);
  // The text goes on with details of the places searched, so only its beginning and the advice
  // further on are compared. It can hold only where none of those places has the runtime.
  EXPECT_TRUE(result.text.starts_with("the OpenVINO runtime (2026.2.0) is not installed: none of the ")) << result.text;
  EXPECT_NE(result.text.find("Install OpenVINO 2026.2.0 in one of them, or set OSTREL_OPENVINO_DIR"), std::string::npos)
      << result.text;
}

TEST(DustPreflight, TheThreadSendsOneResultAndAsksForARepaint) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_CHECK_TEXT", "[linter-worker] check: ok (3 ms)\n");
  auto [tx, rx] = chan::unbounded<DustPreflightResult>();
  std::atomic<int> repaints{0};
  std::thread t(
      [tx = std::move(tx), &repaints]() mutable { dust_preflight_thread(std::move(tx), [&] { ++repaints; }); });
  // After the join the result is already in the channel and the repaint count is final, so
  // try_recv need not wait. The thread also holds a reference to the local counter and must end
  // before it.
  t.join();
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<DustPreflightResult>(got));
  EXPECT_EQ(std::get<DustPreflightResult>(got), (DustPreflightResult{Kind::passed, "check: ok (3 ms)"}));
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_TRUE(std::holds_alternative<chan::RecvError>(rx.try_recv()));
}

}  // namespace
}  // namespace ostrel::defects
