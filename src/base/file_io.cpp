#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ostrel {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  if (const int err = write_all(fd.get(), bytes)) return err;
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

std::optional<ReadFailure> read_file_into(const std::filesystem::path& path, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ReadFailure{errno, false};
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    out.reserve(static_cast<size_t>(info.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadFailure{errno, true};
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string text;
  if (read_file_into(path, text)) return std::nullopt;
  return text;
}

}  // namespace ostrel
