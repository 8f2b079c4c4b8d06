// find_program_on_path: what a program's name finds along PATH, as a spawn
// by name would, so that a screen can tell beforehand that a helper program
// is not installed.
#include "base/launch.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  ::chmod(path.c_str(), mode);
}

TEST(ProgramLookup, FindsTheFirstRunnableFileAlongPath) {
  const fs::path base = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "program-lookup";
  fs::remove_all(base);
  for (const char* d : {"empty", "plain", "folder", "runnable", "second"}) fs::create_directories(base / d);
  write_file(base / "plain" / "helper", 0644);     // not runnable
  fs::create_directories(base / "folder" / "helper");  // a folder of that name
  write_file(base / "runnable" / "helper", 0755);
  write_file(base / "second" / "helper", 0755);
  const std::string path = (base / "empty").string() + ":" + (base / "plain").string() + ":" +
                           (base / "folder").string() + ":" + (base / "runnable").string() + ":" +
                           (base / "second").string();
  testing::ScopedEnv env("PATH", path);
  const struct {
    const char* name;
    std::optional<fs::path> found;
  } cases[] = {
      {"helper", base / "runnable" / "helper"},
      {"absent", std::nullopt},
      {"", std::nullopt},
      {"runnable/helper", std::nullopt},  // a name, never a path
      {"../runnable/helper", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_program_on_path(c.name), c.found) << c.name;
}

TEST(ProgramLookup, AnEmptyPathFindsNothingInstalled) {
  testing::ScopedEnv env("PATH", std::string());
  EXPECT_EQ(find_program_on_path("sh"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
