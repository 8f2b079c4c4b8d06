// Owned file descriptors and whole reads and writes of small files, for code
// that must write without buffering or needs the system's error number.
#pragma once

#include "base/result.h"

#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, retrying interrupted and partial writes. Returns 0,
// or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);
// The same over the file's bytes from `offset` on.
int write_all_at(int fd, uint64_t offset, std::string_view bytes);

// Creates or truncates `path` (bits 0666 less the umask, close-on-exec) and
// writes `bytes`, never through a link and only into a regular file of one
// name (see open_regular_for_writing). Returns 0, ELOOP for a link,
// FILE_HAS_ANOTHER_NAME for a file with another name, EINVAL for anything
// else that is not a regular file, or the errno of the failing step.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A file that comes from outside, open for reading, and its size when it
// was opened.
struct OpenedRegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens a file that comes from outside without waiting on a named pipe's
// writer, and keeps it only when it is a regular file (the descriptor then
// blocks as usual). The error is the errno of the failing step, or 0 when
// the path is no regular file.
Result<OpenedRegularFile, int> open_regular_file(const std::filesystem::path& path);

// What open_regular_for_writing gives a file that has more than one name
// (a hard link): a write into it would change the file under its other
// names as well, which may lie anywhere on the disk (a backup made with
// hard links, another roll).
inline constexpr int FILE_HAS_ANOTHER_NAME = EMLINK;

// Opens `path` for writing (`flags`: O_WRONLY or O_RDWR with any of O_CREAT,
// O_EXCL, O_TRUNC, O_APPEND; bits `mode` less the umask for a new file).
// The file may have been put there by someone else, so a link in its last
// component is never followed (ELOOP), only a regular file is kept (0 for
// anything else: a pipe, a device, a folder), and a file with another name
// is not written (FILE_HAS_ANOTHER_NAME); the open does not wait on a named
// pipe, and O_TRUNC cuts the file only once it is known to be a regular
// file of one name. The size is the file's after the open.
Result<OpenedRegularFile, int> open_regular_for_writing(const std::filesystem::path& path, int flags,
                                                        unsigned mode = 0666);

// open_regular_file, but a link in the last component is not followed
// (ELOOP): for a file of the program's own that is read to be replaced or
// written again.
Result<OpenedRegularFile, int> open_own_regular_file(const std::filesystem::path& path);

// The kind of the error for a file that is not written because it has
// another name.
inline constexpr ErrorKind another_name_kind{"another name"};

// "{path} has another name outside this {place}: it is not changed.", of
// another_name_kind: for a file that a write in place would change under
// its other names too. `place` names what the file belongs to ("roll").
Error another_name_error(const std::filesystem::path& path, std::string_view place);

// Why a file could not be opened for writing, naming it: "{path} is a link;
// nothing is written through it." for ELOOP, another_name_error in a
// "folder" for FILE_HAS_ANOTHER_NAME, "{path} is not a regular file." for 0,
// "Could not open {path}: {system text}" otherwise.
Error file_write_open_error(const std::filesystem::path& path, int errnum);

// Why a file could not be opened, naming it: "{path} is not a regular file."
// for an `errnum` of 0 (open_regular_file's word for anything else), and
// "Could not open {path}: {system text}" otherwise.
Error file_open_error(const std::filesystem::path& path, int errnum);

// open_regular_file, failing with file_open_error: for the files of a roll,
// whose every failure names the file.
Result<OpenedRegularFile> open_outside_file(const std::filesystem::path& path);

// Reads a file that comes from outside (the library, the scanner, a path named
// by a variable): only a regular file is read, never a pipe, device or folder
// (it is opened without blocking, then its type is checked), and a file larger
// than `max_bytes` is refused before anything is reserved. The error is a
// whole sentence naming the file ("{path} is not a regular file.", "{path} is
// {n} bytes, more than the {max} bytes allowed.") or the system's text.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same, for a file that may not be there: none when nothing is at the
// path (or a folder on the way is missing); every other failure is an error.
Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes);

// The system's own small files ("/proc/meminfo", "/etc/os-release", sysfs
// values) and files a test has just written: the whole content through
// read_regular_file, up to 16 MiB, or none on any failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace ostrel
