// Files that must never be left half-written, and damaged files that must
// never be silently replaced.
#pragma once

#include "base/file_io.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ostrel {

// The file operations of the durable writer. The program uses the system's
// own (`system_write_calls`); tests put a recording set in their place to
// see the order in which the writer makes them. Each returns 0 or an errno,
// or a descriptor or -errno.
class DurableWriteCalls {
 public:
  virtual ~DurableWriteCalls() = default;
  // Creates `path`, which must not exist yet (not even as a link), for
  // writing: a descriptor or -errno.
  virtual int create_new(const std::filesystem::path& path) = 0;
  virtual int write_all(int fd, std::string_view bytes) = 0;
  // Writes over the bytes of the file from `offset` on.
  virtual int write_all_at(int fd, uint64_t offset, std::string_view bytes);
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;
  // Opens a folder so that it can be synced: a descriptor or -errno.
  virtual int open_folder(const std::filesystem::path& folder) = 0;
};

DurableWriteCalls& system_write_calls();

// Writes `bytes` to a new file beside `path` (created exclusively under a
// fresh name, never through a link), flushes it to the disk, renames it over
// `path` and flushes the folder, so a crash or a full disk leaves either the
// old content or the new, never a mix. The temporary file is removed on
// failure. Temporaries that killed saves of processes no longer running left
// in the folder are removed first. The error reads "could not write {path}:
// {system text}".
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes, DurableWriteCalls& calls);

// replace_file_contents in two steps, so that several files can be written
// and flushed side by side and still take their names in an order of the
// caller's: the bytes go to a fresh temporary beside `near` (and may be let
// go then), `flush` brings them to the disk, `commit` (flushing first where
// that is still to do) renames the file over `path` (in the same folder)
// and flushes the folder. A file never committed is removed. The calls and
// their order are those of replace_file_contents.
class PreparedFile {
 public:
  PreparedFile(const std::filesystem::path& near, std::string_view bytes,
               DurableWriteCalls& calls = system_write_calls());
  PreparedFile(PreparedFile&& other) noexcept;
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();
  // More bytes after those written, for a file written as it is made: a
  // failure is kept for `commit` to say, and the temporary goes.
  void append(std::string_view bytes);
  // Bytes written over those from `offset` on (a head known only once the
  // rest is written), with the same failure.
  void write_at(uint64_t offset, std::string_view bytes);
  // Syncs and closes the temporary; again, nothing.
  void flush();
  // Once. Errors: the write's or the rename's, "could not write {path}:
  // {system text}".
  Result<void> commit(const std::filesystem::path& path);

 private:
  void drop();
  DurableWriteCalls* calls_;
  int fd_ = -1;                 // open until flushed
  std::filesystem::path temp_;  // empty once renamed or removed
  int error_ = 0;
};

// The durable form for many files at once. A sync per file costs one flush
// of the disk's cache each (some milliseconds: a few hundred small files a
// second at best), so files written in a group without a sync of their own
// are made durable together: `sync` brings every file written and every
// name made on the file system that holds the group's folder to the disk
// with one flush. Nothing of the group may be reported done, or renamed
// onto a name that must never show a partial file, before it has
// succeeded.
class GroupSync {
 public:
  // Opened before the group's first file is written, so that a write-back
  // of any of them that fails before `sync` is reported by it, not lost.
  explicit GroupSync(const std::filesystem::path& folder);
  // 0 or the errno (the folder's own when it could not be opened).
  int sync();

 private:
  UniqueFd fd_;
  int open_error_ = 0;
};

// Moves a file that exists but cannot be read out of the way, to
// "{name}.unreadable-{YYYYmmdd-HHMMSS}" beside it (with "-2", "-3", ... when
// that name is taken), so that a later save cannot destroy the only copy of
// the user's work. Returns the new path.
Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path);

}  // namespace ostrel
