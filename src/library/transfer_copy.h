// The byte copies of the archive export and import: one 1 MiB chunk at a
// time, with the progress counted and the cancel flag looked at before the
// first chunk and after each one, and the files the import writes, which
// appear under their final names only when they are whole and on the disk.
#pragma once

#include "base/file_io.h"
#include "base/result.h"
#include "library/transfer_progress.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace ostrel::library {

class EntryReader;

inline constexpr size_t transfer_chunk_bytes = size_t{1} << 20;

// Counts one chunk of `bytes` into progress.done and fails with `cancelled`
// when the flag is set now. Export and import copies both go through it.
Result<void> count_transfer_chunk(TransferProgress& progress, uint64_t bytes);

// Reads to the end (a read of 0 bytes), handing each chunk of up to 1 MiB
// to `write`. Read and write errors come back unchanged; `cancelled` when
// the flag is set before the first read or after a chunk. Returns the
// bytes copied.
using ByteReader = std::function<Result<size_t>(char* buffer, size_t size)>;
using ByteWriter = std::function<Result<void>(std::string_view)>;
Result<uint64_t> copy_with_progress(const ByteReader& read, const ByteWriter& write, TransferProgress& progress);
Result<uint64_t> copy_with_progress(EntryReader& reader, const ByteWriter& write, TransferProgress& progress);

// Hands a file being written to the disk as it grows, 8 MiB at a time,
// and waits for the window before the one just started: at most two
// windows are ever in flight or dirty, so the sync before a rename waits for
// little, and a cancelled file is removed without waiting for a disk queue
// full of pages nobody wants any more.
class WriteBehind {
 public:
  // The file `fd` now holds `end` bytes written in order.
  void written_up_to(int fd, uint64_t end);

 private:
  uint64_t started_ = 0;  // handed to the disk before this offset
  uint64_t waited_ = 0;   // on the disk before this offset
};

// A new file being written: created (or truncated) for writing with bits
// 0666 less the umask, never through a link, and written behind. It is
// closed without a sync of its own: the group it belongs to is made durable
// at once (GroupSync) before any of it takes its name or is counted.
class WrittenFile {
 public:
  // Error: "cannot write {}" with `shown` (the name the user knows the file
  // by), caused by the system's error.
  static Result<WrittenFile> create(const std::filesystem::path& path, const std::filesystem::path& shown);

  Result<void> write(std::string_view bytes);
  // Closes the file; its content is not on the disk yet.
  Result<void> close();
  [[nodiscard]] uint64_t size() const { return written_; }

 private:
  UniqueFd fd_;
  std::filesystem::path shown_;
  uint64_t written_ = 0;
  WriteBehind behind_;
};

}  // namespace ostrel::library
