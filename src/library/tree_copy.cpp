#include "library/tree_copy.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "library/file_errors.h"
#include "library/transfer_copy.h"
#include "library/walk_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

struct TreeCopier::State {
  State(TransferProgress& progress, const FileOps& ops, FolderWalk& walk)
      : progress_(progress), ops_(ops), walk_(walk) {}

  // One flush of each file system written to. A descriptor opened before
  // the first write there reports every write-back failure since (Linux 5.8
  // and later), so no failed file goes unnoticed.
  Result<void> flush() {
    for (Written& w : written_) {
      if (progress_.cancel) return fail(cancelled_error());
      if (::syncfs(w.fd.get()) != 0) return fail(path_error(fmt::format("cannot write {}", w.top.string()), errno));
    }
    written_.clear();
    return {};
  }

  Result<void> copy(const fs::path& source, const fs::path& destination, const std::string& name) {
    if (progress_.cancel) return fail(cancelled_error());
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
      return fail(path_error(fmt::format("cannot read {}", source.string()), errno));
    if (S_ISDIR(st.st_mode)) {
      if (!walk_.enter(source, st)) return keep_link(source, destination);
      auto copied = copy_folder(source, destination, name);
      walk_.leave();
      return copied;
    }
    if (S_ISREG(st.st_mode)) return copy_file(source, destination, name, st);
    // A pipe, socket or device holds nothing of the library's, and opening a
    // pipe would wait for a writer that never comes.
    OSTREL_WARN("ostrel::library_move", "[library] skipped {}: not a file or a folder",
                log::escape_outside_text(source.native()));
    return {};
  }

  // A folder link that is not followed is kept as the same link, as a move
  // by renaming would keep it; a mount met twice is already being copied.
  Result<void> keep_link(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(source, ec))) return {};
    const fs::path target = fs::read_symlink(source, ec);
    if (ec) return fail(path_error(fmt::format("cannot read {}", source.string()), ec.value()));
    fs::create_symlink(target, destination, ec);
    if (ec) return fail(path_error(fmt::format("cannot write {}", destination.string()), ec.value()));
    return {};
  }

  Result<void> copy_folder(const fs::path& source, const fs::path& destination, const std::string& name) {
    OSTREL_TRY(create_folder(destination));
    int err = 0;
    const std::vector<std::string> names = raw_folder_names(source, err);
    if (err != 0) return fail(path_error(fmt::format("cannot read {}", source.string()), err));
    for (const std::string& child : names) {
      OSTREL_TRY(copy(source / child, destination / child, name + "/" + utf8_lossy(child)));
    }
    // Its list of names is flushed with its file system.
    struct stat folder {};
    if (::stat(destination.c_str(), &folder) == 0 && !knows(folder.st_dev)) {
      UniqueFd fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.valid()) note_written(folder.st_dev, fd.get());
    }
    return {};
  }

  Result<void> copy_file(const fs::path& source, const fs::path& destination, const std::string& name,
                         const struct stat& st) {
    set_progress_text(progress_, name);
    // Without blocking, in case the file was swapped for a pipe since its status was taken.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid()) return fail(path_error(fmt::format("cannot read {}", source.string()), errno));
    auto opened = open_regular_for_writing(destination, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened.ok()) return fail(write_open_error(destination, opened.error()));
    UniqueFd out = std::move(opened.value().fd);
    const auto read = [&](char* buffer, size_t size) -> Result<size_t> {
      for (;;) {
        const ssize_t n = ops_.read(in.get(), buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return fail(os_error_text(errno));
      }
    };
    const auto write = [&](std::string_view bytes) -> Result<void> {
      if (const int e = write_all(out.get(), bytes)) return fail(os_error_text(e));
      return {};
    };
    if (auto copied = copy_with_progress(read, write, progress_); !copied)
      return fail(Error(fmt::format("copying {}", name), std::move(copied).error()));
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      ::futimens(out.get(), times);  // a lost time stamp is no reason to fail
    }
    struct stat written {};
    const auto size = ::fstat(out.get(), &written) == 0 ? written.st_size : 0;
    // Start writing to the disk now; flush() waits for it.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    note_written(written.st_dev, out.get());
    if (size != st.st_size) return fail_fmt("{}: copied {} of {} bytes", name, size, st.st_size);
    return {};
  }

  TransferProgress& progress_;
  const FileOps& ops_;
  FolderWalk& walk_;
  // Remembers the file system of something just written, by a descriptor
  // of its own opened now, the first time it is met.
  bool knows(dev_t device) const {
    return std::any_of(written_.begin(), written_.end(), [&](const Written& w) { return w.device == device; });
  }
  void note_written(dev_t device, int fd) {
    if (!knows(device)) written_.push_back({device, UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), top_});
  }

  struct Written {
    dev_t device;
    UniqueFd fd;
    fs::path top;  // the destination named when its flush fails
  };
  std::vector<Written> written_;
  fs::path top_;  // the destination of the copy under way
};

TreeCopier::TreeCopier(TransferProgress& progress, const FileOps& ops, FolderWalk& walk)
    : state_(std::make_unique<State>(progress, ops, walk)) {}
TreeCopier::~TreeCopier() = default;

Result<void> TreeCopier::copy(const fs::path& source, const fs::path& destination, const std::string& name) {
  state_->top_ = destination;
  return state_->copy(source, destination, name);
}

Result<void> TreeCopier::flush() { return state_->flush(); }

int sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return fsync_retrying(fd.get());
}

Result<void> copy_tree_with_progress(const fs::path& source, const fs::path& destination, const std::string& name,
                                     TransferProgress& progress, const FileOps& ops) {
  FolderWalk walk(source, true);
  TreeCopier copier(progress, ops, walk);
  OSTREL_TRY(copier.copy(source, destination, name));
  return copier.flush();
}

}  // namespace ostrel::library
