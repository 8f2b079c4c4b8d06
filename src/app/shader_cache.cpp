/*
 * Sets the variables that turn the driver's shader cache off, then works out which folder that
 * cache would use and writes a trial file there. No failure on the way stops the program: the
 * outcome is gathered in a ShaderCacheStart, because this runs before logging does, and a later
 * call logs it.
 */
#include "app/shader_cache.h"

#include "base/environment.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace ostrel::app {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> set_folder(const char* variable) {
  auto value = env_var(variable);
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

// A full disk, a used-up quota and a file-size limit count as no room; another error, such as
// EACCES, is logged but gives no notice.
bool out_of_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Whether `path` lies inside `folder`, by their components as written.
bool lies_under(const fs::path& path, const fs::path& folder) {
  // Whole components are compared, so /home/a2 does not lie under /home/a, while a folder lies
  // under itself. Links are not resolved.
  const fs::path a = path.lexically_normal(), b = folder.lexically_normal();
  auto [end, at] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  // A trailing separator leaves an empty last component.
  return end == b.end() || (std::next(end) == b.end() && end->empty());
}

}  // namespace

Result<fs::path> driver_shader_cache_folder() {
  for (const char* variable : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"})
    if (auto folder = set_folder(variable)) return *folder;
  if (auto cache = set_folder("XDG_CACHE_HOME")) return *cache / "mesa_shader_cache";
  const fs::path home = OSTREL_TRY(home_folder());
  return home / ".cache" / "mesa_shader_cache";
}

int probe_room(const fs::path& folder, uint64_t bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value();
  const fs::path probe = folder / fmt::format(".ostrel-room-probe-{}", ::getpid());
  ::unlink(probe.c_str());  // one left by an earlier process of this id
  // O_EXCL and O_NOFOLLOW make the open fail rather than write into something that already stands
  // under this name.
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  // Real bytes are written because a file merely extended to the size could stay sparse and prove
  // nothing about free blocks.
  const std::vector<char> zeros(64 << 10, 0);
  int err = 0;
  // The last piece is cut to what remains: 100,000 bytes go out as 65,536 and then 34,464.
  for (uint64_t written = 0; written < bytes && err == 0; written += zeros.size())
    err = write_all(fd.get(), std::string_view(zeros.data(), std::min<uint64_t>(zeros.size(), bytes - written)));
  // Some file systems report missing space only at the close, so its errno counts unless a write
  // has already failed.
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  ::unlink(probe.c_str());
  return err;
}

ShaderCacheStart switch_off_shader_cache(const std::function<int(const fs::path&)>& probe) {
  ShaderCacheStart start;
  // Read by the driver when the GL context is made; no other thread runs yet.
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  ::setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
  start.cache_off = true;
  auto folder = driver_shader_cache_folder();
  // With no folder known, `probe_error` stays 0 and nothing is logged later.
  if (!folder.ok()) return start;
  start.folder = std::move(folder).value();
  start.probe_error = probe ? probe(start.folder) : probe_room(start.folder);
  if (start.probe_error == 0) return start;
  // The notice speaks of the home folder's disk, so a full cache folder elsewhere gives only the
  // log line.
  const auto home = home_folder();
  if (out_of_room(start.probe_error) && home.ok() && lies_under(start.folder, home.value()))
    start.notice = full_home_notice;
  return start;
}

void log_shader_cache_start(const ShaderCacheStart& start) {
  if (start.probe_error == 0) return;
  OSTREL_WARN("ostrel", "the graphics driver's shader cache folder {} cannot be written ({}){}",
              log::escape_outside_text(start.folder.string()), os_error_text(start.probe_error),
              start.notice ? "; the disk that holds the home folder is full" : "");
}

}  // namespace ostrel::app
