/*
 * Opens, reads and writes files while accepting only regular ones, and turns the failures into
 * messages. Every open goes through open_checked_regular, which reports an errno, 0 for something
 * that is not a regular file, or FILE_HAS_ANOTHER_NAME. The error functions for opens expect these
 * same codes, so a new code needs a case there too. Writing refuses links and shared files before
 * it cuts anything, and reading is held to a byte limit throughout.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

namespace ostrel {

// Gives 0 or the errno. A write may take only part of the bytes, so the loop drops what was taken
// and goes on with the rest.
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

// Leaves the descriptor's own position alone. If 4 of 10 bytes are taken at offset 100, the other
// 6 go to offset 104.
int write_all_at(int fd, uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

namespace {

// Opens with `flags` and O_NONBLOCK, so that the open itself never waits on
// a named pipe's other end, and keeps the descriptor only for a regular
// file (which then blocks as usual) and, with `one_name`, only for a file
// no other name shares.
Result<OpenedRegularFile, int> open_checked_regular(const std::filesystem::path& path, int flags, unsigned mode,
                                                    bool one_name = false) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode)));
  if (!fd.valid()) return Failure<int>{errno};
  // Asks about the open descriptor and not the path, so the file checked is the file used even if
  // the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Failure<int>{errno};
  if (!S_ISREG(info.st_mode)) return Failure<int>{0};
  if (one_name && info.st_nlink > 1) return Failure<int>{FILE_HAS_ANOTHER_NAME};
  const int now = ::fcntl(fd.get(), F_GETFL);
  if (now >= 0) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
  return OpenedRegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

int write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto opened = open_regular_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC);
  // The open's 0 means "not a regular file", but here 0 would mean success, so it becomes EINVAL.
  if (!opened.ok()) return opened.error() == 0 ? EINVAL : opened.error();
  UniqueFd fd = std::move(opened.value().fd);
  if (const int err = write_all(fd.get(), bytes)) return err;
  // Closed by hand because some file systems report a failed write only at close; release() gives
  // up ownership so that the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

// O_TRUNC is held back from the open and done by ftruncate after the checks, so a file that is
// refused keeps its contents. O_NOFOLLOW covers only the last part of the path; links among the
// folders above it are still followed.
Result<OpenedRegularFile, int> open_regular_for_writing(const std::filesystem::path& path, int flags, unsigned mode) {
  const bool cut = (flags & O_TRUNC) != 0;
  auto opened = open_checked_regular(path, (flags & ~O_TRUNC) | O_NOFOLLOW, mode, true);
  if (!opened.ok() || !cut) return opened;
  while (::ftruncate(opened.value().fd.get(), 0) != 0)
    if (errno != EINTR) return Failure<int>{errno};
  // The size was read before the cut.
  opened.value().size = 0;
  return opened;
}

Result<OpenedRegularFile, int> open_regular_file(const std::filesystem::path& path) {
  return open_checked_regular(path, O_RDONLY, 0);
}

// Unlike open_regular_file, fails with ELOOP when the path itself is a symbolic link.
Result<OpenedRegularFile, int> open_own_regular_file(const std::filesystem::path& path) {
  return open_checked_regular(path, O_RDONLY | O_NOFOLLOW, 0);
}

Error another_name_error(const std::filesystem::path& path, std::string_view place) {
  Error error(fmt::format("{} has another name outside this {}: it is not changed.", path.string(), place));
  error.kind = &another_name_kind;
  return error;
}

Error file_write_open_error(const std::filesystem::path& path, int errnum) {
  if (errnum == ELOOP) return Error(fmt::format("{} is a link; nothing is written through it.", path.string()));
  if (errnum == FILE_HAS_ANOTHER_NAME) return another_name_error(path, "folder");
  return file_open_error(path, errnum);
}

Error file_open_error(const std::filesystem::path& path, int errnum) {
  if (errnum == 0) return Error(fmt::format("{} is not a regular file.", path.string()));
  return Error(fmt::format("Could not open {}: {}", path.string(), os_error_text(errnum)));
}

Result<OpenedRegularFile> open_outside_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) return fail(file_open_error(path, opened.error()));
  return std::move(opened).value();
}

namespace {

// read_regular_file, with the errno of an open that failed in `open_errno`.
Result<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes, int& open_errno) {
  // Stays 0 for a file that is not regular, is too large or fails while being read, so callers can
  // tell a failed open from the rest.
  open_errno = 0;
  auto opened = open_regular_file(path);
  if (!opened.ok()) {
    if (opened.error() == 0) return fail(file_open_error(path, 0));
    open_errno = opened.error();
    // The system's text alone: callers put the file they were reading in
    // front of it ("reading {path}: ...").
    return fail(os_error_text(open_errno));
  }
  const UniqueFd fd = std::move(opened.value().fd);
  const std::uint64_t size = opened.value().size;
  if (size > max_bytes)
    return fail_fmt("{} is {} bytes, more than the {} bytes allowed.", path.string(), size, max_bytes);

  std::string out;
  // Reserved only after the limit check, so a huge file cannot cause a huge allocation. The size
  // is just a hint: the loop reads to the end, which also suits files that report size 0, such as
  // those in /proc.
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // The file may grow while it is read; the limit holds all the same.
    if (out.size() + static_cast<size_t>(n) > max_bytes)
      return fail_fmt("{} grew beyond the {} bytes allowed while it was read.", path.string(), max_bytes);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int open_errno = 0;
  return read_bounded(path, max_bytes, open_errno);
}

Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes) {
  int open_errno = 0;
  auto text = read_bounded(path, max_bytes, open_errno);
  if (text.ok()) return std::optional<std::string>(std::move(text).value());
  // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
  // Other failures, such as a denied open or a file over the limit, remain errors.
  if (open_errno == ENOENT || open_errno == ENOTDIR) return std::optional<std::string>();
  return fail(std::move(text).error());
}

// Any failure gives none, including a file above the limit of 16 MiB (16 << 20 = 16,777,216
// bytes); callers that need the reason use read_regular_file.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = read_regular_file(path, std::uint64_t{16} << 20);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace ostrel
