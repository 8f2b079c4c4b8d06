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

class SystemWriteCalls final : public DurableWriteCalls {
 public:
  int create_new(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : -errno;
  }
  int write_all(int fd, std::string_view bytes) override { return ostrel::write_all(fd, bytes); }
  int sync(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }
  int close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }
  int rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  void remove(const fs::path& path) override { ::unlink(path.c_str()); }
  int open_folder(const fs::path& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
};

// A fresh name beside `path`; a name that is taken (left by an earlier
// process with the same id, or put there by someone else) is passed over.
int create_temporary(const fs::path& path, DurableWriteCalls& calls, fs::path& temp) {
  int fd = -EEXIST;
  for (int attempt = 0; attempt < 100 && fd == -EEXIST; ++attempt) {
    temp = path.parent_path() /
           fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), g_temp_counter++);
    fd = calls.create_new(temp);
  }
  return fd;
}

}  // namespace

DurableWriteCalls& system_write_calls() {
  static SystemWriteCalls& calls = *new SystemWriteCalls;
  return calls;
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  return replace_file_contents(path, bytes, system_write_calls());
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes, DurableWriteCalls& calls) {
  fs::path temp;
  const int fd = create_temporary(path, calls, temp);
  if (fd < 0) return write_failure(path, -fd);
  int err = calls.write_all(fd, bytes);
  // The data must be on the disk before the rename makes it the file's.
  if (err == 0) err = calls.sync(fd);
  const int close_err = calls.close(fd);
  if (err == 0) err = close_err;
  if (err == 0) err = calls.rename(temp, path);
  if (err != 0) {
    calls.remove(temp);
    return write_failure(path, err);
  }
  // Makes the rename itself durable.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int dir = calls.open_folder(folder);
  if (dir >= 0) {
    calls.sync(dir);
    calls.close(dir);
  }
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
