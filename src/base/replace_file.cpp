/*
 * Replaces a file by writing a temporary beside it and renaming that over the target, and also
 * clears old temporaries, syncs groups of files and sets unreadable files aside. A PreparedFile
 * carries one write from its constructor through append and write_at to flush and commit. It holds
 * the open descriptor, the temporary's name and the first error. An error removes the temporary
 * and turns the later steps into no-ops until commit reports it. File operations of a PreparedFile
 * go through its DurableWriteCalls, apart from the clearing of old temporaries.
 */
#include "base/replace_file.h"

#include "base/file_io.h"
#include "base/log_files.h"
#include "base/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// Shared by all threads, so two saves of the same path at one time get different names.
std::atomic<unsigned> g_temp_counter{0};

Failure<Error> write_failure(const fs::path& path, int err) {
  return fail_fmt("could not write {}: {}", path.string(), os_error_text(err));
}

class SystemWriteCalls final : public DurableWriteCalls {
 public:
  int create_new(const fs::path& path) override {
    // O_EXCL makes the open fail on any existing name, a symbolic link included; the umask still
    // narrows the 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : -errno;
  }
  int write_all(int fd, std::string_view bytes) override { return ostrel::write_all(fd, bytes); }
  int sync(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }
  // Not to be repeated after a failure: Linux has released the descriptor by then, and another
  // thread may already own the number.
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
  // This start value lets the loop begin. Any error other than a taken name ends it at once, and
  // after 100 taken names -EEXIST itself is returned.
  int fd = -EEXIST;
  for (int attempt = 0; attempt < 100 && fd == -EEXIST; ++attempt) {
    // For "a.json" in process 4321 the first name is ".a.json.tmp-4321-0"; temporary_owner must be
    // changed along with this format.
    temp = path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), g_temp_counter++);
    fd = calls.create_new(temp);
  }
  return fd;
}

// The process id in a name of the form ".{name}.tmp-{pid}-{n}" that
// `create_temporary` gives, or none for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
  // The last mark counts, since the target's own name may contain one: ".x.tmp-1.tmp-4321-7"
  // belongs to 4321.
  const size_t mark = name.rfind(".tmp-");
  if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view rest = name.substr(mark + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash), count = rest.substr(dash + 1);
  const auto digits = [](std::string_view t) {
    // Ten digits hold any 32-bit count and keep std::stoll below from overflowing; the limit of
    // pid_t is tested separately.
    return !t.empty() && t.size() <= 10 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid_text) || !digits(count)) return std::nullopt;
  const long long pid = std::stoll(std::string(pid_text));
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

void remove_stale_temporaries(const fs::path& folder) {
  UniqueFd dir_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  // closedir closes the descriptor given to fdopendir, so it gets a duplicate and `dir_fd` stays
  // open for the unlinkat calls.
  DIR* dir = ::fdopendir(::dup(dir_fd.get()));
  if (dir == nullptr) return;
  // Names are copied here and removed after the listing, because readdir may reuse its entry and
  // the folder should not change while it is read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto pid = temporary_owner(name);
    // Files with this process's id may belong to a save under way in another thread.
    if (!pid || *pid == ::getpid()) continue;
    // Signal 0 only tests for existence. ESRCH alone proves the owner gone; EPERM means it runs
    // under another user, so its file stays.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlinkat(dir_fd.get(), name.c_str(), 0);
}

int DurableWriteCalls::write_all_at(int fd, uint64_t offset, std::string_view bytes) {
  return ostrel::write_all_at(fd, offset, bytes);
}

DurableWriteCalls& system_write_calls() {
  // Never destroyed, so a PreparedFile that is torn down during program exit can still call
  // through it.
  static SystemWriteCalls& calls = *new SystemWriteCalls;
  return calls;
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  return replace_file_contents(path, bytes, system_write_calls());
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes, DurableWriteCalls& calls) {
  // Errors of the constructor surface here too, as commit returns whatever was kept.
  return PreparedFile(path, bytes, calls).commit(path);
}

// Only the address of `calls` is kept, so the object behind it must outlive this one.
PreparedFile::PreparedFile(const fs::path& near, std::string_view bytes, DurableWriteCalls& calls) : calls_(&calls) {
  remove_stale_temporaries(near.parent_path());
  fs::path temp;
  const int fd = create_temporary(near, calls, temp);
  if (fd < 0) {
    error_ = -fd;
    return;
  }
  // Set only once the file has been created, so drop cannot remove a name that belongs to someone
  // else.
  temp_ = std::move(temp);
  fd_ = fd;
  if (const int err = calls.write_all(fd, bytes); err != 0) {
    error_ = err;
    drop();
  }
}

void PreparedFile::append(std::string_view bytes) {
  // Bytes count only before flush, which leaves `fd_` at -1.
  if (fd_ < 0 || error_ != 0 || bytes.empty()) return;
  if (const int err = calls_->write_all(fd_, bytes); err != 0) {
    error_ = err;
    drop();
  }
}

void PreparedFile::write_at(uint64_t offset, std::string_view bytes) {
  if (fd_ < 0 || error_ != 0 || bytes.empty()) return;
  if (const int err = calls_->write_all_at(fd_, offset, bytes); err != 0) {
    error_ = err;
    drop();
  }
}

void PreparedFile::flush() {
  if (fd_ < 0) return;
  // The data must be on the disk before the rename makes it the file's.
  int err = error_ == 0 ? calls_->sync(fd_) : 0;
  // The descriptor is closed even when the sync failed, and `fd_` is cleared first so that drop
  // cannot close it again.
  const int close_err = calls_->close(std::exchange(fd_, -1));
  // The sync's error takes precedence over the close's.
  if (err == 0) err = close_err;
  if (err != 0 && error_ == 0) {
    error_ = err;
    drop();
  }
}

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : calls_(other.calls_),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::exchange(other.temp_, {})),
      error_(other.error_) {}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    // The temporary held so far is removed before the other's is taken over; otherwise nothing
    // would own it.
    drop();
    calls_ = other.calls_;
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::exchange(other.temp_, {});
    error_ = other.error_;
  }
  return *this;
}

PreparedFile::~PreparedFile() { drop(); }

// Leaves `fd_` at -1 and `temp_` empty, so repeated calls and the destructor after a commit do
// nothing.
void PreparedFile::drop() {
  if (fd_ >= 0) calls_->close(std::exchange(fd_, -1));
  if (temp_.empty()) return;
  calls_->remove(temp_);
  temp_.clear();
}

Result<void> PreparedFile::commit(const fs::path& path) {
  flush();
  if (error_ == 0 && temp_.empty()) error_ = EINVAL;  // committed already
  if (error_ != 0) return write_failure(path, error_);
  if (const int err = calls_->rename(temp_, path); err != 0) {
    drop();
    return write_failure(path, err);
  }
  // The temporary's name is gone after the rename; clearing it keeps the destructor from unlinking
  // it.
  temp_.clear();
  // Makes the rename itself durable.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int dir = calls_->open_folder(folder);
  if (dir >= 0) {
    calls_->sync(dir);
    calls_->close(dir);
  }
  return {};
}

GroupSync::GroupSync(const fs::path& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      open_error_(fd_.valid() ? 0 : errno) {}

int GroupSync::sync() {
  if (!fd_.valid()) return open_error_;
  // syncfs reports a failed write-back of the file system since the
  // descriptor was opened.
  while (::syncfs(fd_.get()) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

Result<fs::path> keep_aside_unreadable(const fs::path& path) {
  const std::string base =
      fmt::format("{}.unreadable-{}", path.filename().string(), format_run_stamp(std::time(nullptr)));
  // The first try uses the bare stamp and the next ones end in "-2" to "-999".
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    // link + unlink refuses to overwrite an existing target, unlike rename.
    if (::link(path.c_str(), target.c_str()) == 0) {
      // For a moment the file has both names. If the old one cannot be removed, the new one is
      // taken back, so the file stays where it was.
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
    // errno comes from the rename where that was tried, otherwise from the link.
    return fail_fmt("could not move {} aside: {}", path.string(), os_error_text(errno));
  }
  return fail_fmt("could not move {} aside: too many earlier copies", path.string());
}

}  // namespace ostrel
