// The graphics driver keeps the shaders it compiles in a cache under the
// home folder and maps that cache's index into memory. On a full disk a
// write into the mapping cannot be given a block, and the kernel ends the
// process with SIGBUS: before a frame is drawn when the disk is full at the
// start, at the next new shader when it fills during the run (a scan's
// library on the home's disk fills it). The window's few shaders compile in
// moments, so the start turns the driver's cache off for every run; it also
// tries the cache's folder for room and, finding none, says that the home's
// disk is full.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::app {

// More than the driver's cache index (about 1.3 MB) and a first entry take.
inline constexpr uint64_t shader_cache_probe_bytes = uint64_t{2} << 20;

// What the window says once when the cache's folder lies under the home
// folder and has no room.
inline constexpr const char* full_home_notice =
    "The disk that holds your home folder is full: Ostrel cannot save its settings, the film list or its logs until "
    "you free some space.";

// Where the driver keeps its shader cache: MESA_SHADER_CACHE_DIR (or the
// older MESA_GLSL_CACHE_DIR) when set and not empty, else
// "mesa_shader_cache" under XDG_CACHE_HOME when that is set and not empty,
// else under ".cache" in the home folder.
Result<std::filesystem::path> driver_shader_cache_folder();

// Whether `folder` (made when missing) takes a file of `bytes`: a probe file
// of that size is written there under a name of this process and removed
// again. 0, or the errno of the step that failed.
int probe_room(const std::filesystem::path& folder, uint64_t bytes = shader_cache_probe_bytes);

struct ShaderCacheStart {
  std::filesystem::path folder;       // the cache's folder, empty when it is not known
  int probe_error = 0;                // probe_room's answer
  bool cache_off = false;             // MESA_SHADER_CACHE_DISABLE and MESA_GLSL_CACHE_DISABLE were set (always)
  std::optional<std::string> notice;  // full_home_notice, when the home's disk is full
};

// Run at the start of the window mode, before any other thread runs and
// before the GL context is made: sets MESA_SHADER_CACHE_DISABLE and
// MESA_GLSL_CACHE_DISABLE to "true" for this process and probes the cache's
// folder for the notice. `probe` stands in for probe_room in tests.
ShaderCacheStart switch_off_shader_cache(const std::function<int(const std::filesystem::path&)>& probe = {});

// Logs what the probe found, once logging runs: nothing when there was room.
void log_shader_cache_start(const ShaderCacheStart& start);

}  // namespace ostrel::app
