// A bare walk of a folder tree that reads every entry's status (opendir,
// readdir, fstatat): the reference the library
// benchmarks set beside the inventories. Returns the bytes of the regular
// files; the folder descriptor is taken over and closed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel::bench {

inline uint64_t walk_with_stat(int dir_fd) {
  uint64_t bytes = 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
    if (S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
    else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) bytes += walk_with_stat(sub);
    }
  }
  ::closedir(dir);
  return bytes;
}

}  // namespace ostrel::bench
