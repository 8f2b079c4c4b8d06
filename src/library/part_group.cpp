#include "library/part_group.h"

#include "library/file_errors.h"
#include "library/tree_copy.h"

#include <unistd.h>

namespace ostrel::library {

namespace fs = std::filesystem;

fs::path part_path(const fs::path& destination) {
  fs::path part = destination;
  part += ".part";
  return part;
}

PartGroup::PartGroup(fs::path folder, const FileOps& ops) : folder_(std::move(folder)), ops_(ops), sync_(folder_) {}

PartGroup::~PartGroup() { remove_parts(renamed_); }

void PartGroup::add(const fs::path& destination, uint64_t bytes) {
  files_.push_back(destination);
  bytes_ += bytes;
}

void PartGroup::remove_parts(size_t from) {
  for (size_t i = from; i < files_.size(); ++i) ::unlink(part_path(files_[i]).c_str());
  files_.resize(from);
}

Result<void> PartGroup::commit() {
  // The content must be on the disk before a rename makes it a file's.
  if (const int err = ops_.sync_group(sync_)) {
    remove_parts(renamed_);
    return fail(path_error(fmt::format("cannot write {}", folder_.string()), err));
  }
  for (; renamed_ < files_.size(); ++renamed_) {
    // A copy: the clean-up below drops the list's entry before the message
    // names it.
    const fs::path destination = files_[renamed_];
    if (const int err = ops_.rename(part_path(destination), destination)) {
      remove_parts(renamed_);
      return fail(path_error(fmt::format("cannot write {}", destination.string()), err));
    }
  }
  // The renames themselves, on the disk.
  sync_folder(folder_);
  return {};
}

}  // namespace ostrel::library
