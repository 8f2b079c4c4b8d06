// Exporting the chosen part of the library into one library archive: the
// manifest first, then each chosen item of the library folder's inventory,
// in its order. The archive is written beside its destination as
// "{name}.part", synced, and renamed onto the destination only when whole,
// so a failed or cancelled export leaves neither a partial archive nor an
// earlier archive of that name changed.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "library/library_transfer.h"
#include "library/library_transfer_records.h"
#include "library/transfer_progress.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace ostrel::library {

// Writes the archive. The summary counts, in `added`: the distinct rolls
// written, the inventory's film and profile ids when their files were
// written, and the scanner, settings and log files written; `bytes` is the
// archive's size. Errors: "only a library folder can be exported" (an
// inventory read from an archive), ensure_free_space's, "cannot write {}"
// (the working file, or the destination when the final rename fails),
// "unsafe path in archive: {}", "cannot read {}", `cancelled`, and the
// archive writer's own errors.
Result<TransferSummary> export_library_archive(const std::filesystem::path& destination,
                                               const TransferChoice& choice, const TransferInventory& inventory,
                                               TransferProgress& progress);

// The export's thread body: runs the export, sends its one event (dropped
// when the dialog is gone), then asks for a repaint.
void library_archive_thread(chan::Sender<LibraryArchiveEvent> events, std::filesystem::path destination,
                            TransferChoice choice, std::shared_ptr<const TransferInventory> inventory,
                            std::shared_ptr<TransferProgress> progress, std::function<void()> repaint);

// Starts library_archive_thread on the thread "library-export". When no
// thread can be started, "could not start a thread: {}" is sent in its
// place and the handle is empty.
Thread start_library_archive_export(chan::Sender<LibraryArchiveEvent> events, std::filesystem::path destination,
                                    TransferChoice choice, std::shared_ptr<const TransferInventory> inventory,
                                    std::shared_ptr<TransferProgress> progress, std::function<void()> repaint);

}  // namespace ostrel::library
