#include "library/file_ops.h"

#include "base/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace ostrel::library {
namespace {

// Each pass over a folder that does not leave it empty met a name made
// under it since; what writes there writes a few files, or stops once its
// folder is gone.
constexpr int removal_passes = 64;
// Deeper than any path the system can name (each level holds a descriptor
// and a frame of the walk).
constexpr int deepest_folder = 2048;

int remove_folder_at(int parent, const char* name, int depth);

// One name inside a folder being removed. One that is gone already is what
// was wanted: something of the program may still write there (a preview
// stored, a record saved through a temporary renamed over it).
int remove_name_at(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;  // what Linux says of a folder
  return remove_folder_at(parent, name, depth);
}

// A folder with everything in it, walked through descriptors so that no
// link is followed, not even one put in place of a folder meanwhile.
int remove_folder_at(int parent, const char* name, int depth) {
  if (depth > deepest_folder) return ENAMETOOLONG;
  for (int pass = 0; pass < removal_passes; ++pass) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    int err = 0;
    while (err == 0) {
      errno = 0;
      const dirent* e = ::readdir(folder);
      if (!e) {
        err = errno;
        break;
      }
      const std::string_view inside = e->d_name;
      if (inside != "." && inside != "..") err = remove_name_at(::dirfd(folder), e->d_name, depth + 1);
    }
    ::closedir(folder);
    if (err != 0) return err;
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
  }
  return ENOTEMPTY;
}

}  // namespace

int remove_library_entry(const std::filesystem::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return remove_folder_at(AT_FDCWD, entry.c_str(), 0);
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
