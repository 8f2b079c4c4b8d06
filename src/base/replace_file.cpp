#include "base/replace_file.h"

#include "base/file_io.h"
#include "base/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

std::atomic<unsigned> g_temp_counter{0};

Failure<Error> write_failure(const fs::path& path, int err) {
  return fail_fmt("could not write {}: {}", path.string(), os_error_text(err));
}

// Makes the rename itself durable.
void sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  const fs::path temp =
      path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), g_temp_counter++);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return write_failure(path, errno);
  int err = write_all(fd.get(), bytes);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    fd.reset();
    ::unlink(temp.c_str());
    return write_failure(path, err);
  }
  sync_folder(path.parent_path());
  return {};
}

Result<fs::path> keep_aside_unreadable(const fs::path& path) {
  const std::string base =
      fmt::format("{}.unreadable-{}", path.filename().string(), format_run_stamp(std::time(nullptr)));
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    // link + unlink refuses to overwrite an existing target, unlike rename.
    if (::link(path.c_str(), target.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return fail_fmt("could not move {} aside: {}", path.string(), os_error_text(err));
      }
      return target;
    }
    if (errno == EEXIST) continue;
    // File systems without hard links: fall back on a rename to a free name.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
      std::error_code ec;
      if (fs::exists(target, ec)) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
    }
    return fail_fmt("could not move {} aside: {}", path.string(), os_error_text(errno));
  }
  return fail_fmt("could not move {} aside: too many earlier copies", path.string());
}

}  // namespace ostrel
