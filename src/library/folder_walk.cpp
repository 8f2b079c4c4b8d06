/*
 * Lists folders and walks trees through links, with device and inode pairs as the guard against
 * loops. list_folder adds a folder to the shared set and leaves it there; walk_files recurses
 * while it is in, then takes it out. The set thus holds just the current branch, so a folder
 * reached through two sibling links is walked twice.
 */
#include "library/folder_walk.h"

#include "base/file_io.h"
#include "base/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace ostrel::library {

std::optional<FolderId> list_folder(const std::filesystem::path& folder, FolderSet& inside,
                                    const std::function<void(const FolderEntry&)>& visit) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat self {};
  if (::fstat(fd.get(), &self) != 0) return std::nullopt;
  const FolderId id{self.st_dev, self.st_ino};
  if (inside.contains(id)) return std::nullopt;
  // The stream owns the descriptor only on success: until release(), UniqueFd closes it, and a
  // failure here leaves `inside` unchanged.
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return std::nullopt;
  inside.insert(id);
  const int dir_fd = fd.release();
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    struct stat info {};
    // Flags 0 follow a link to its target, so a dangling link fails here and is passed over.
    if (::fstatat(dir_fd, e->d_name, &info, 0) != 0) continue;
    FolderEntry entry;
    entry.name = name;
    entry.is_folder = S_ISDIR(info.st_mode);
    entry.is_file = S_ISREG(info.st_mode);
    if (entry.is_file) entry.size = static_cast<uint64_t>(info.st_size);
    visit(entry);
  }
  ::closedir(dir);
  return id;
}

void walk_files(const std::filesystem::path& folder, const std::string& prefix, FolderSet& inside,
                const std::function<void(const std::string& path, uint64_t size)>& file) {
  // Subfolders are walked after the listing is closed, so that a deep tree
  // holds one open folder at a time.
  std::vector<std::string> subfolders;
  const auto id = list_folder(folder, inside, [&](const FolderEntry& e) {
    if (e.is_file) file(prefix + std::string(e.name), e.size);
    else if (e.is_folder) subfolders.emplace_back(e.name);
  });
  if (!id) return;
  for (const auto& sub : subfolders) walk_files(folder / sub, prefix + sub + "/", inside, file);
  inside.erase(*id);
}

}  // namespace ostrel::library
