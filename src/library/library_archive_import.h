// Importing the chosen part of another library (an archive or a folder)
// into this computer's library. Missing files are added and existing ones
// replaced only when asked; the film types and processing profiles are
// merged record by record; each roll is staged whole in "scans/.import-{}"
// and swapped in only when complete.
//
// Nothing is ever lost on the way: every file and merged record is on the
// disk before it is renamed into place (files are written in groups, one
// folder's at a time, and the group is brought to the disk at once; a roll
// is one group), and a roll that is replaced is first
// renamed aside to "scans/.replaced-{}", removed only once the new copy is
// in place, and renamed back when that fails. An import that was killed
// leaves at most such folders, which the next import puts right at its
// start: staging folders go, and a roll kept aside returns when its place
// is empty (otherwise the new copy is in place and the old one goes).
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "library/file_ops.h"
#include "library/library_transfer.h"
#include "library/library_transfer_records.h"
#include "library/transfer_progress.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::library {

inline constexpr std::string_view import_staging_prefix = ".import-";
inline constexpr std::string_view replaced_roll_prefix = ".replaced-";

// A roll an import set aside ("scans/.replaced-{roll}") while it swapped in
// the new copy. When the import was stopped before the new copy took its
// place, the set-aside folder is the only copy of the roll: it goes back
// to its place (with a WARN line) and true is returned. A folder of any
// other name, or one whose place is taken, is left alone.
bool put_back_set_aside_roll(const std::filesystem::path& scans, const std::string& name);

// Brings the chosen items of `inventory` into the library folder `library`.
// `open_roll` is the folder name of the roll open in the window, which is
// never replaced. The summary counts per category what was added, replaced
// or left as already here, and in `bytes` the sizes of the files copied.
// Errors: "That folder is this computer's own Ostrel library.";
// ensure_free_space's; "the imported {} is not valid"; "{} is damaged; not
// importing into it"; "cannot write {}"; "unexpected path {}"; "cannot
// replace {}"; "unsafe path in archive: {}"; `cancelled`; read errors of the
// source. Work finished before a failure stays.
Result<TransferSummary> import_library_archive(const TransferInventory& inventory, const TransferChoice& choice,
                                               bool replace, const std::optional<std::string>& open_roll,
                                               const std::filesystem::path& library, TransferProgress& progress);
// The same with the file operations a test watches or makes fail.
Result<TransferSummary> import_library_archive(const TransferInventory& inventory, const TransferChoice& choice,
                                               bool replace, const std::optional<std::string>& open_roll,
                                               const std::filesystem::path& library, TransferProgress& progress,
                                               const FileOps& ops);

// The import's thread body: runs the import, sends its one event (dropped
// when the dialog is gone), then asks for a repaint.
void library_archive_aux_thread(chan::Sender<LibraryArchiveEvent> events, std::filesystem::path library,
                                std::optional<std::string> open_roll, TransferChoice choice,
                                std::shared_ptr<const TransferInventory> inventory, bool replace,
                                std::shared_ptr<TransferProgress> progress, std::function<void()> repaint);

// Starts library_archive_aux_thread on the thread "library-import". When no
// thread can be started, "could not start a thread: {}" is sent in its
// place and the handle is empty.
Thread start_library_archive_import(chan::Sender<LibraryArchiveEvent> events, std::filesystem::path library,
                                    std::optional<std::string> open_roll, TransferChoice choice,
                                    std::shared_ptr<const TransferInventory> inventory, bool replace,
                                    std::shared_ptr<TransferProgress> progress, std::function<void()> repaint);

}  // namespace ostrel::library
