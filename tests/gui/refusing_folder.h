// A folder that refuses new entries and the removal of those it holds, as
// a folder made read-only does: for a user its permissions say so, and for
// root (who ignores them) it is marked immutable. The files it holds can
// still be written through what was open before; it takes writes again
// once the guard ends, or once `let_go` is called.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace ostrel::gui::testing {

class RefusingFolder {
 public:
  explicit RefusingFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    immutable_ = true;
    ok_ = set_immutable(true);
  }
  ~RefusingFolder() { let_go(); }
  RefusingFolder(const RefusingFolder&) = delete;
  RefusingFolder& operator=(const RefusingFolder&) = delete;

  // Whether the folder refuses writes now (false: this file system cannot).
  [[nodiscard]] bool ok() const { return ok_; }

  // The folder takes writes again.
  void let_go() {
    if (!ok_) return;
    ok_ = false;
    if (immutable_) (void)set_immutable(false);
    else ::chmod(folder_.c_str(), 0755);
  }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool ok_ = false;
  bool immutable_ = false;
};

}  // namespace ostrel::gui::testing
