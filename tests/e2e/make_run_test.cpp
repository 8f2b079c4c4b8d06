// `make run` starts the program with the emulated scanner unless the caller
// set OSTREL_EMULATE_SCANNER: read from the command make would run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ostrel::e2e {
namespace {

// The line of `make -n run` that starts the program, with `assignment`
// ("NAME=value", or empty) in the caller's environment.
std::string run_line(const std::string& assignment) {
  const std::string command = "env -u OSTREL_EMULATE_SCANNER " + assignment + " make --no-print-directory -n -C '" +
                              std::string(OSTREL_SOURCE_DIR) + "' BUILD=build run 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(make did not start)";
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.find("build/ostrel") != std::string::npos) return line;
    start = end + 1;
  }
  return "(no line starts the program in:\n" + out + ")";
}

TEST(MakeRun, EmulatesTheScannerUnlessTheCallerSaysOtherwise) {
  const struct {
    const char* caller;
    const char* run;
  } cases[] = {
      {"", "OSTREL_EMULATE_SCANNER=1 ./build/ostrel"},
      {"OSTREL_EMULATE_SCANNER=0", "OSTREL_EMULATE_SCANNER=0 ./build/ostrel"},
      {"OSTREL_EMULATE_SCANNER=1", "OSTREL_EMULATE_SCANNER=1 ./build/ostrel"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_line(c.caller).rfind(c.run, 0), 0u) << c.caller << ": " << run_line(c.caller);
}

}  // namespace
}  // namespace ostrel::e2e
