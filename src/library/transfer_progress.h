// The progress of a long library transfer (a move, an archive export or
// import), shared between the dialog that shows it and the thread that does
// the work, with the error of a cancelled transfer and the free-space check.
#pragma once

#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace ostrel::library {

// Made by the dialog with everything zero and shared (std::shared_ptr) with
// the worker thread. The dialog may read the text and the counters from
// slightly different moments.
struct TransferProgress {
  std::mutex text_mutex;  // guards `text`
  std::string text;       // the item being handled
  std::atomic<uint64_t> done{0};   // bytes handled so far; only ever added to
  std::atomic<uint64_t> total{0};  // bytes expected, stored once before copying
  std::atomic<bool> cancel{false};  // set by the dialog; the worker stops with `cancelled`
};

void set_progress_text(TransferProgress& progress, std::string text);
std::string snapshot_progress_text(TransferProgress& progress);

// The kind of a transfer stopped through the cancel flag; its text is
// "cancelled". It may arrive wrapped ("copying {}: cancelled"), so callers
// ask is_cancelled, which looks through the whole chain.
extern const ErrorKind cancelled_kind;
Error cancelled_error();
bool is_cancelled(const Error& error);

// Passes when `bytes` fit into the free space of the file system that holds
// `folder`, or when that space cannot be measured; otherwise "Not enough
// free space in {}: {} needed, {} free.". No margin is added.
Result<void> ensure_free_space(const std::filesystem::path& folder, uint64_t bytes);
// The same verdict for a free space already asked for.
Result<void> free_space_verdict(const std::filesystem::path& folder, uint64_t bytes, const Result<uint64_t>& free);

}  // namespace ostrel::library
