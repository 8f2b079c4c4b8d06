/*
 * Decides folder by folder whether a walk may go down, keeping the chain of open folders as a
 * stack that enter pushes and leave pops.
 */
#include "library/walk_guard.h"

#include "base/log.h"
#include "library/library_folders.h"

#include <algorithm>

namespace ostrel::library {

namespace fs = std::filesystem;

FolderWalk::FolderWalk(const fs::path& boundary, bool warn) : warn_(warn) {
  std::error_code ec;
  fs::path resolved = fs::canonical(boundary, ec);
  if (!ec) boundary_ = std::move(resolved);
}

bool FolderWalk::enter(const fs::path& path, const struct stat& st) {
  struct stat own {};
  // `st` describes the link's target, so only lstat can tell that `path` is a link.
  if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    // Without a resolved boundary every link is refused, while plain folders still pass.
    if (ec || !boundary_ || !is_within(target, *boundary_)) {
      if (warn_)
        OSTREL_WARN("ostrel::library_move", "[library] not following {}: the link leads out of the library",
                    log::escape_outside_text(path.native()));
      return false;
    }
  }
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  // Only folders still open count, so one already left may be entered again.
  if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
    if (warn_)
      OSTREL_WARN("ostrel::library_move", "[library] not following {}: it leads back into a folder above it",
                  log::escape_outside_text(path.native()));
    return false;
  }
  // Pushed only on yes: a leave() after a refusal would drop the parent.
  open_.push_back(id);
  return true;
}

}  // namespace ostrel::library
