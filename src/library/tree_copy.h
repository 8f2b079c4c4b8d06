// Copies a file or a folder tree with progress and a cancel that is noticed
// within one 1 MiB chunk. Everything written is on the disk before the copy
// counts as done: the disk is asked to start writing each file as soon as it
// is complete, and one flush of each file system written to is waited for at
// the end, so the copy does not stall at every file.
#pragma once

#include "base/result.h"
#include "library/file_ops.h"
#include "library/transfer_progress.h"

#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::library {

class FolderWalk;

// Copies `source` (a file, or what a link leads to; a folder with all it
// holds, where a link to a folder outside `source` or round a loop is kept
// as a link) to `destination`, adding the bytes copied to progress.done and
// showing `name` (and "name/child" below it) as the progress text. Fails
// with `cancelled` when the flag is seen, wrapped in "copying {}" when seen
// inside a file; with "{}: copied {} of {} bytes" when a file changed size;
// otherwise with the failing step naming its path.
Result<void> copy_tree_with_progress(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const std::string& name, TransferProgress& progress,
                                     const FileOps& ops = system_file_ops());

// Copies several trees in one walk (the whole library), with one flush at
// the end.
class TreeCopier {
 public:
  TreeCopier(TransferProgress& progress, const FileOps& ops, FolderWalk& walk);
  ~TreeCopier();
  TreeCopier(const TreeCopier&) = delete;
  TreeCopier& operator=(const TreeCopier&) = delete;

  // As copy_tree_with_progress, except that nothing is flushed yet.
  Result<void> copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::string& name);
  // Flushes everything written so far to the disk, one file system at a
  // time; fails with "cannot write {}" naming the destination of the copy
  // that first wrote there, or with `cancelled` between two file systems.
  Result<void> flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Flushes a folder's list of names to the disk; 0 or the errno.
int sync_folder(const std::filesystem::path& folder);

}  // namespace ostrel::library
