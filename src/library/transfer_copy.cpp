/*
 * Pumps bytes from a reader callback to a writer callback through one buffer, adding each chunk to
 * the shared progress once it is written. An archive entry runs through the same loop by way of an
 * adapter. WrittenFile takes bytes in order between create and close, and after each write tells
 * WriteBehind the new length.
 */
#include "library/transfer_copy.h"

#include "library/file_errors.h"
#include "library/library_archive_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace ostrel::library {

namespace {

// One buffer per thread: a transfer copies file after file, and threads
// have 2 MiB stacks.
char* chunk_buffer() {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique<char[]>(transfer_chunk_bytes);
  return buffer.get();
}

}  // namespace

Result<void> count_transfer_chunk(TransferProgress& progress, uint64_t bytes) {
  progress.done += bytes;
  // Counted before the flag is looked at, so a cancel after the last chunk still fails a copy
  // whose bytes are all written.
  if (progress.cancel) return fail(cancelled_error());
  return {};
}

Result<uint64_t> copy_with_progress(const ByteReader& read, const ByteWriter& write, TransferProgress& progress) {
  if (progress.cancel) return fail(cancelled_error());
  // Shared by all copies on this thread, so `read` and `write` must not start another copy.
  char* buffer = chunk_buffer();
  uint64_t copied = 0;
  for (;;) {
    const size_t n = OSTREL_TRY(read(buffer, transfer_chunk_bytes));
    if (n == 0) return copied;
    OSTREL_TRY(write(std::string_view(buffer, n)));
    copied += n;
    OSTREL_TRY(count_transfer_chunk(progress, n));
  }
}

Result<uint64_t> copy_with_progress(EntryReader& reader, const ByteWriter& write, TransferProgress& progress) {
  return copy_with_progress([&](char* buffer, size_t size) { return reader.read(buffer, size); }, write, progress);
}

void WriteBehind::written_up_to(int fd, uint64_t end) {
  constexpr uint64_t window = 8 * transfer_chunk_bytes;
  // With 1 MiB writes, the call at 8 MiB starts 0-8; the one at 16 MiB waits for 0-8, then starts
  // 8-16.
  if (end < started_ + window) return;
  // Skipped for the first window: a length of zero would mean up to the end of the file.
  if (started_ > waited_)
    ::sync_file_range(fd, static_cast<off64_t>(waited_), static_cast<off64_t>(started_ - waited_),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  waited_ = started_;
  ::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(end - started_), SYNC_FILE_RANGE_WRITE);
  started_ = end;
}

Result<WrittenFile> WrittenFile::create(const std::filesystem::path& path, const std::filesystem::path& shown) {
  WrittenFile f;
  auto opened = open_regular_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened.ok()) return fail(write_open_error(shown, opened.error(), path));
  f.fd_ = std::move(opened.value().fd);
  f.shown_ = shown;
  return f;
}

Result<void> WrittenFile::write(std::string_view bytes) {
  if (const int err = write_all(fd_.get(), bytes)) return fail(os_error_text(err));
  written_ += bytes.size();
  behind_.written_up_to(fd_.get(), written_);
  return {};
}

Result<void> WrittenFile::close() {
  // Released first so that the destructor cannot close the number again; on Linux it is gone even
  // after EINTR, so there is no retry.
  const int fd = fd_.release();
  if (::close(fd) != 0 && errno != EINTR)
    return fail(path_error(fmt::format("cannot write {}", shown_.string()), errno));
  return {};
}

}  // namespace ostrel::library
