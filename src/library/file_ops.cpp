#include "library/file_ops.h"

#include "base/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostrel::library {

int remove_library_entry(const std::filesystem::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(entry, ec);  // does not follow links inside
    return ec.value();
  }
  return ::unlink(entry.c_str()) == 0 ? 0 : errno;
}

const FileOps& system_file_ops() {
  static const FileOps& ops = *new FileOps{
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
      [](const std::filesystem::path& folder) { return free_disk_space(folder); },
      remove_library_entry,
  };
  return ops;
}

}  // namespace ostrel::library
