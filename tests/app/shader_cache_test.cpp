// A full disk under the graphics driver's shader cache: the window mode's
// start finds it before the GL context is made, turns the driver's cache
// off for the run and says on the screen that the home's disk is full.
#include "app/shader_cache.h"
#include "app/process_entry.h"
#include "base/environment.h"
#include "gui/headless_ui.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

// The driver's own variables as the test's start found them, put back
// afterwards: the switch sets them for the whole process.
class DriverVariables {
 public:
  DriverVariables() {
    for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                             "MESA_GLSL_CACHE_DISABLE", "XDG_CACHE_HOME"})
      env_.set(name, std::nullopt);
  }
  void set(const char* name, const std::string& value) { env_.set(name, value); }

 private:
  ostrel::testing::ScopedEnv env_;
};

bool cache_switched_off() {
  return env_var("MESA_SHADER_CACHE_DISABLE") == "true" && env_var("MESA_GLSL_CACHE_DISABLE") == "true";
}

size_t entries_in(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// The whole start of the window mode, as `ostrel` makes it, on a home whose
// disk takes no file of 2 MB: the cache is off before the window exists,
// and the window's first frame says why the home's files are not saved.
TEST(ShaderCache, AStartOnAFullHomeTurnsTheCacheOffAndSaysSo) {
  ostrel::testing::TempHome home("shader_cache_full_home");
  DriverVariables driver;
  const ostrel::testing::ScopedEnv no_release_check("OSTREL_UPDATE_URL", "");
  const fs::path cache = home.path() / ".cache" / "mesa_shader_cache";
  ostrel::testing::FileSizeLimit full(256 << 10);
  gui::StartupInputs inputs = start_window_program({"ostrel"});
  full.end();
  EXPECT_TRUE(cache_switched_off()) << "the driver's cache is still on";
  EXPECT_EQ(entries_in(cache), 0u) << "the probe left its file behind";
  ASSERT_EQ(inputs.start_notice, std::optional<std::string>(full_home_notice));

  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  gui::testing::HeadlessUi ui(std::move(inputs));
  ui.frame();
  EXPECT_TRUE(ui.widgets().find(full_home_notice)) << "the window does not say that the home's disk is full";
}

// With room, nothing is said, and the cache is off all the same: the
// disk may fill while the window runs (a scan's library beside the home),
// and the driver's next write into its mapped index would then kill it.
TEST(ShaderCache, AStartWithRoomSaysNothingAndStillTurnsTheCacheOff) {
  ostrel::testing::TempHome home("shader_cache_room");
  DriverVariables driver;
  const ShaderCacheStart start = switch_off_shader_cache();
  EXPECT_EQ(start.folder, home.path() / ".cache" / "mesa_shader_cache");
  EXPECT_EQ(start.probe_error, 0);
  EXPECT_TRUE(cache_switched_off()) << "a disk that fills during the run would end the window";
  EXPECT_FALSE(start.notice.has_value());
  EXPECT_EQ(entries_in(start.folder), 0u) << "the probe left its file behind";
}

// Where the driver's cache lies and what a failed probe there means.
TEST(ShaderCache, AFailedProbeTurnsTheCacheOffAndOnlyAFullHomeIsSaid) {
  struct Case {
    const char* name;
    const char* variable;  // names the cache's folder; none: the home's ".cache"
    std::string value;
    fs::path folder;  // under the home when relative
    int probe_error;
    bool said;
  };
  const fs::path elsewhere = fs::path(OSTREL_TEST_OUT) / "shader_cache_elsewhere";
  const Case cases[] = {
      {"the home's cache, disk full", nullptr, "", ".cache/mesa_shader_cache", ENOSPC, true},
      {"the home's cache, quota used up", nullptr, "", ".cache/mesa_shader_cache", EDQUOT, true},
      {"XDG_CACHE_HOME in the home, disk full", "XDG_CACHE_HOME", "{home}/cache", "cache/mesa_shader_cache", ENOSPC,
       true},
      {"the home's cache, not writable", nullptr, "", ".cache/mesa_shader_cache", EACCES, false},
      {"the driver's own folder elsewhere, disk full", "MESA_SHADER_CACHE_DIR", elsewhere.string(), elsewhere, ENOSPC,
       false},
      {"the driver's older variable", "MESA_GLSL_CACHE_DIR", elsewhere.string(), elsewhere, ENOSPC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempHome home("shader_cache_cases");
    DriverVariables driver;
    std::string value = c.value;
    if (const size_t at = value.find("{home}"); at != std::string::npos) value.replace(at, 6, home.path().string());
    if (c.variable != nullptr) driver.set(c.variable, value);
    fs::path probed;
    const ShaderCacheStart start = switch_off_shader_cache([&](const fs::path& folder) {
      probed = folder;
      return c.probe_error;
    });
    const fs::path expected = c.folder.is_absolute() ? c.folder : home.path() / c.folder;
    EXPECT_EQ(probed, expected);
    EXPECT_TRUE(start.cache_off);
    EXPECT_TRUE(cache_switched_off());
    EXPECT_EQ(start.notice.has_value(), c.said);
  }
}

// The probe itself: a folder that takes the file, a missing one (made), and
// one on a disk that takes no more.
TEST(ShaderCache, TheProbeWritesItsFileAndRemovesIt) {
  ostrel::testing::TempHome home("shader_cache_probe");
  const fs::path folder = home.path() / "made" / "here";
  EXPECT_EQ(probe_room(folder), 0);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(entries_in(folder), 0u);
  {
    ostrel::testing::FileSizeLimit full(64 << 10);
    EXPECT_EQ(probe_room(folder), EFBIG);
  }
  EXPECT_EQ(entries_in(folder), 0u) << "a failed probe left its file behind";
  EXPECT_EQ(probe_room(folder, 64 << 10), 0);
}

}  // namespace
}  // namespace ostrel::app
