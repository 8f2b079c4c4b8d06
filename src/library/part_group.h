// The files an import writes into one folder of the library, each under its
// working name ("{name}.part") without a sync of its own, and renamed onto
// their names together once the whole group is on the disk: one flush for
// the group where a sync per file would cost one each.
#pragma once

#include "base/replace_file.h"
#include "base/result.h"
#include "library/file_ops.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel::library {

// The largest group: what a crash can cost at most, and how long a cancel
// may wait for the group's flush.
inline constexpr size_t part_group_files = 1000;
inline constexpr uint64_t part_group_bytes = uint64_t{256} << 20;

// The working name of a file being written: `destination` with ".part"
// appended.
std::filesystem::path part_path(const std::filesystem::path& destination);

class PartGroup {
 public:
  // `folder` holds the group's files; it must exist before the first of them
  // is written.
  PartGroup(std::filesystem::path folder, const FileOps& ops);
  PartGroup(const PartGroup&) = delete;
  PartGroup& operator=(const PartGroup&) = delete;
  // Removes the working files of a group that was not committed.
  ~PartGroup();

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] bool full() const { return files_.size() >= part_group_files || bytes_ >= part_group_bytes; }

  // A file written whole and closed under part_path(destination).
  void add(const std::filesystem::path& destination, uint64_t bytes);

  // Makes the group durable, renames each file onto its name and makes the
  // names durable. Error: "cannot write {}" with the folder (the flush) or
  // the file (its rename), caused by the system's error; the files not yet
  // renamed are removed.
  Result<void> commit();

 private:
  void remove_parts(size_t from);

  std::filesystem::path folder_;
  const FileOps& ops_;
  GroupSync sync_;
  std::vector<std::filesystem::path> files_;  // destinations, in order
  uint64_t bytes_ = 0;
  size_t renamed_ = 0;
};

}  // namespace ostrel::library
