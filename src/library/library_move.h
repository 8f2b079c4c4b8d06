// Moving the whole library to another folder. On one file system the
// entries are renamed; otherwise they are copied with progress, the new
// folder becomes the library, and only then are the old copies deleted.
// Until the switch any failure (a cancel included) puts everything back as
// it was; after it, only old copies can remain, and they are listed. A move
// keeps its record (move_record.h) in the per-user folder from before its
// first change until its end, so that the next start finishes or undoes a
// move that was killed (move_recovery.h).
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "library/file_ops.h"
#include "library/transfer_progress.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel::library {

// The one outcome of a move: the old paths that could not be deleted after
// the switch (empty in every other case), or the error, which is_cancelled
// tells when the user cancelled.
using LibraryMoveEvent = Result<std::vector<std::filesystem::path>>;

// Moves the library in `old_folder` to `new_folder` and makes it the
// library there. Blocks; the thread body below runs it.
LibraryMoveEvent move_library(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
                              TransferProgress& progress, const FileOps& ops = system_file_ops());

// The move's thread body: runs move_library, sends its outcome (dropped when
// the dialog is gone), then asks for a repaint.
void library_move_thread(chan::Sender<LibraryMoveEvent> events, std::filesystem::path old_folder,
                         std::filesystem::path new_folder, std::shared_ptr<TransferProgress> progress,
                         std::function<void()> repaint);

// Starts library_move_thread on the thread "library-move". When no thread
// can be started, "could not start a thread: {}" is sent in its place and
// the handle is empty.
Thread start_library_move(chan::Sender<LibraryMoveEvent> events, std::filesystem::path old_folder,
                          std::filesystem::path new_folder, std::shared_ptr<TransferProgress> progress,
                          std::function<void()> repaint);

}  // namespace ostrel::library
