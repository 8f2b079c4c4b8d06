// Every test runs in a fresh home of its own: the test programs' main gives
// each test one and the launcher does it for the other tests; a passing
// test's folder goes, a failing one's stays for a look.
#include "support/fresh_home.h"
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path homes = fs::path(OSTREL_TEST_OUT) / "homes";

TEST(FreshHome, EachVariableNamesAnEmptyFolderOfTheTestsOwn) {
  const fs::path root = homes / "suite_tests" / "FreshHome.EachVariableNamesAnEmptyFolderOfTheTestsOwn";
  for (const FreshHomeVariable& variable : fresh_home_variables) {
    const char* value = std::getenv(variable.name);
    ASSERT_NE(value, nullptr) << variable.name;
    EXPECT_EQ(fs::path(value), root / variable.folder) << variable.name;
    EXPECT_TRUE(fs::is_directory(value)) << variable.name;
    EXPECT_TRUE(fs::is_empty(value)) << variable.name;
  }
}

// Two tests of the probe in one run, from a home of our own that must stay
// as it is. The passing run and the failing one run tests of their own, so
// that they can run side by side.
struct ProbeRun {
  ProgramRun run;
  fs::path started_home;
};

ProbeRun run_probe(const std::string& suite, bool fail) {
  const fs::path started_home = fs::path(OSTREL_TEST_OUT) / "fresh-home-probe" / suite;
  fs::remove_all(started_home);
  fs::create_directories(started_home);
  // Started as a photographer's shell would start it, not as a test's child.
  const std::string env = std::string("-u ") + fresh_home_root_variable +
                          (fail ? " FRESH_HOME_PROBE_FAIL=1" : " -u FRESH_HOME_PROBE_FAIL");
  return {run_program(fmt::format("env {0} HOME={1} XDG_CONFIG_HOME={1} TMPDIR={1} {2} --gtest_filter='{3}.*' 2>&1",
                                  env, started_home.string(), FRESH_HOME_PROBE, suite)),
          started_home};
}

// The line the probe prints for a test's variable that names an empty folder.
std::string empty_folder_line(const std::string& test, const FreshHomeVariable& variable) {
  const fs::path root = homes / "suite_fresh_home_probe" / test;
  return fmt::format("{} {}={} empty", test, variable.name, (root / variable.folder).string());
}

TEST(FreshHome, EachTestOfAProgramHasItsOwnAndThePassingOnesGo) {
  const ProbeRun probe = run_probe("Probe", false);
  EXPECT_EQ(probe.run.status, 0) << probe.run.output;
  const std::vector<std::string> lines = lines_of(probe.run.output);
  for (const char* test : {"Probe.First", "Probe.Second"}) {
    for (const FreshHomeVariable& variable : fresh_home_variables)
      EXPECT_NE(std::find(lines.begin(), lines.end(), empty_folder_line(test, variable)), lines.end())
          << test << " " << variable.name << " is not an empty folder of its own:\n" << probe.run.output;
    EXPECT_FALSE(fs::exists(homes / "suite_fresh_home_probe" / test)) << "a passed test's folder stays: " << test;
  }
  EXPECT_TRUE(fs::is_empty(probe.started_home)) << "the probe wrote in the home it was started with";
}

TEST(FreshHome, AFailingTestsFolderStaysWithWhatItWrote) {
  const ProbeRun probe = run_probe("FailingProbe", true);
  EXPECT_EQ(probe.run.status, 1) << probe.run.output;
  for (const char* test : {"FailingProbe.First", "FailingProbe.Second"}) {
    const fs::path root = homes / "suite_fresh_home_probe" / test;
    for (const FreshHomeVariable& variable : fresh_home_variables)
      EXPECT_TRUE(fs::exists(root / variable.folder / "left")) << root / variable.folder;
    fs::remove_all(root);
  }
  EXPECT_TRUE(fs::is_empty(probe.started_home)) << "the probe wrote in the home it was started with";
}

// A test that runs a test program again (one test of it, with a filter)
// while the suite runs that same test on its own beside it: the started
// program's homes lie inside the starting test's, so the two never empty
// each other's folder.
TEST(FreshHome, AProgramATestStartsLivesInsideThatTestsHome) {
  const char* own = std::getenv(fresh_home_root_variable);
  ASSERT_NE(own, nullptr);
  const fs::path root = own;
  EXPECT_EQ(root, homes / "suite_tests" / "FreshHome.AProgramATestStartsLivesInsideThatTestsHome");
  const ProgramRun run =
      run_program(fmt::format("env -u FRESH_HOME_PROBE_FAIL {} --gtest_filter=Probe.First 2>&1", FRESH_HOME_PROBE));
  EXPECT_EQ(run.status, 0) << run.output;
  size_t found = 0;
  for (const std::string& line : lines_of(run.output)) {
    for (const FreshHomeVariable& variable : fresh_home_variables) {
      const std::string start = fmt::format("Probe.First {}={}/started-", variable.name, root.string());
      const std::string end = fmt::format("/Probe.First/{} empty", variable.folder);
      if (line.starts_with(start) && line.ends_with(end)) ++found;
    }
  }
  EXPECT_EQ(found, fresh_home_variables.size()) << "the started program's homes are not inside this test's:\n"
                                                << run.output;
  EXPECT_FALSE(fs::exists(homes / "suite_fresh_home_probe" / "Probe.First"));
}

// The launcher, on commands that leave a file or not and end in each way.
TEST(FreshHome, TheLauncherKeepsTheFolderOfAFailedCommandThatWroteThere) {
  struct Case {
    const char* what;
    const char* script;  // run by sh in the fresh home
    int status;
    bool kept;
  };
  const Case cases[] = {
      {"passes, wrote", "touch \"$HOME/left\"; exit 0", 0, false},
      {"fails, wrote", "touch \"$XDG_STATE_HOME/left\"; exit 3", 3, true},
      {"fails, wrote nothing", "exit 3", 3, false},
      {"skips, wrote", "touch \"$TMPDIR/left\"; exit 77", 77, false},
      {"killed, wrote", "touch \"$XDG_CACHE_HOME/left\"; kill -KILL $$", 128 + 9, true},
  };
  for (const Case& c : cases) {
    const fs::path root = homes / "launcher-case";
    fs::create_directories(root / "home");
    std::ofstream(root / "home" / "stale") << "from an earlier run\n";
    const ProgramRun run = run_program(fmt::format(
        "{} {} sh -c 'for v in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME TMPDIR; do "
        "eval d=\\$$v; echo \"$v=$d $(ls -A \"$d\" | wc -l)\"; done; {}' 2>&1",
        FRESH_HOME_LAUNCHER, root.string(), c.script));
    EXPECT_EQ(run.status, c.status) << c.what << ":\n" << run.output;
    for (const FreshHomeVariable& variable : fresh_home_variables)
      EXPECT_NE(run.output.find(fmt::format("{}={} 0\n", variable.name, (root / variable.folder).string())),
                std::string::npos)
          << c.what << ", " << variable.name << " is not an empty folder of the fresh home:\n" << run.output;
    EXPECT_EQ(fs::exists(root), c.kept) << c.what;
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace ostrel::testing
