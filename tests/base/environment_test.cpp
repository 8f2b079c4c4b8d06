// The program reads its environment in one place, so that the table
// of variables in docs/environment.md stays complete: a getenv anywhere else in the sources fails
// here with the file and line that added it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Environment, OnlyEnvironmentCppReadsVariables) {
  const fs::path src = fs::path(OSTREL_SOURCE_DIR) / "src";
  const fs::path reader = src / "base" / "environment.cpp";
  std::vector<std::string> found;
  size_t scanned = 0;
  // The worker stands beside src/ and keeps the same rule.
  std::vector<fs::directory_entry> entries;
  for (const fs::path& root : {src, fs::path(OSTREL_SOURCE_DIR) / "worker"})
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry);
  for (const auto& entry : entries) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    ++scanned;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const bool reads = line.find("getenv(") != std::string::npos || line.find("secure_getenv") != std::string::npos;
      if (reads && entry.path() != reader) found.push_back(entry.path().string() + ":" + std::to_string(n));
    }
  }
  EXPECT_GT(scanned, 50u);  // the walk really saw the sources
  EXPECT_TRUE(found.empty()) << "read the variable through env_var (base/environment.h) instead: "
                             << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace ostrel
