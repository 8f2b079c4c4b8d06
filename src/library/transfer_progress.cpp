/*
 * Guards the progress text with its mutex, builds and recognises the cancel error, and compares
 * the bytes needed with the free space.
 */
#include "library/transfer_progress.h"

#include "base/platform.h"
#include "library/byte_size.h"

namespace ostrel::library {

const ErrorKind cancelled_kind{"cancelled"};

void set_progress_text(TransferProgress& progress, std::string text) {
  std::lock_guard lock(progress.text_mutex);
  progress.text = std::move(text);
}

std::string snapshot_progress_text(TransferProgress& progress) {
  std::lock_guard lock(progress.text_mutex);
  // The copy is made before the lock is released, so the caller's string is its own.
  return progress.text;
}

Error cancelled_error() {
  Error e("cancelled");
  // The kind, not the text, is what is_cancelled matches.
  e.kind = &cancelled_kind;
  return e;
}

bool is_cancelled(const Error& error) { return error.has_kind(cancelled_kind); }

Result<void> free_space_verdict(const std::filesystem::path& folder, uint64_t bytes, const Result<uint64_t>& free) {
  // An exact fit passes; the unmeasured case must be tested first, since *free has no value then.
  if (!free.ok() || bytes <= *free) return {};
  return fail_fmt("Not enough free space in {}: {} needed, {} free.", folder.string(), format_byte_size(bytes),
                  format_byte_size(*free));
}

Result<void> ensure_free_space(const std::filesystem::path& folder, uint64_t bytes) {
  return free_space_verdict(folder, bytes, free_disk_space(folder));
}

}  // namespace ostrel::library
