// The few file operations of the library move and the archive import that
// tests replace to make them fail on purpose (a root user cannot be refused
// by permissions, and a disk cannot be filled on demand) or to watch their
// order. Everything else calls the system directly.
#pragma once

#include "base/replace_file.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace ostrel::library {

// The points of a library move that its record must survive: the record
// written, the marker written into the new folder, the library switched to
// it, and everything done but the record's removal.
enum class MoveStep : uint8_t { recorded, marked, switched, cleared };

struct FileOps {
  // rename(2): 0 or the errno.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // read(2) of one chunk of a file being copied.
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  // Free bytes on the file system holding the folder.
  std::function<Result<uint64_t>(const std::filesystem::path& folder)> free_space;
  // Deletes one entry: a folder with everything in it, anything else (a
  // file, a link) as a single file, links never followed. 0 or the errno.
  std::function<int(const std::filesystem::path& entry)> remove_entry;
  // The pause between two attempts to rename an entry.
  std::chrono::milliseconds retry_delay{200};
  // Makes a group of files written without a sync of their own durable
  // (GroupSync::sync); 0 or the errno.
  std::function<int(GroupSync& group)> sync_group = [](GroupSync& group) { return group.sync(); };
  // Called when a library move has reached a step; tests end the process
  // there to see what the next start finds.
  std::function<void(MoveStep step)> after_step = [](MoveStep) {};
};

// The real operations.
const FileOps& system_file_ops();

// Deletes one entry as FileOps::remove_entry describes; 0 or the errno.
int remove_library_entry(const std::filesystem::path& entry);

}  // namespace ostrel::library
