/*
 * Removes files that dead runs left outside the library, by testing names against a rule and
 * unlinking the matches. A folder is opened once and its entries are examined and removed relative
 * to that descriptor, so renaming the folder meanwhile does not redirect the work. One sweeper
 * carries the start time and the result through the per-user folder, the last export's folder and
 * the last archive's working file. A failed removal is noted in the result and does not stop the
 * sweep.
 */
#include "library/outside_leftovers.h"

#include "base/file_io.h"
#include "base/text.h"
#include "library/last_exports.h"
#include "library/leftover_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::string_view export_metadata_name = "metadata.json";
constexpr char zip_signature[4] = {'P', 'K', '\x03', '\x04'};

// The names in an open folder, sorted.
std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so it gets a duplicate and the caller's
  // stays open for the later calls on the entries.
  DIR* dir = ::fdopendir(::dup(folder));
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a regular file begins as a ZIP archive, or is empty: an archive's
// working file holds the manifest's entry first, once its buffer was
// written out at all.
bool begins_as_zip(int folder, const std::string& name, const struct stat& seen) {
  if (seen.st_size == 0) return true;
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the stat, and
  // O_NOFOLLOW refuses a link. The inode comparison then ties the descriptor to the file that
  // `consider` looked at.
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || !S_ISREG(st.st_mode)) return false;
  char head[sizeof zip_signature] = {};
  return ::pread(fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, zip_signature, sizeof head) == 0;
}

using Wanted = std::function<bool(int folder, const std::string& name, const struct stat& st)>;

struct OutsideSweeper {
  Clock::time_point started;
  LeftoverSweep& out;

  // Removes the entry `name` of the open `folder` when it is a regular file
  // last changed before the start that `wanted` takes.
  void consider(int dir, const fs::path& folder, const std::string& name, const Wanted& wanted) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    // The time is tested first because `wanted` may have to open the file. A change time equal to
    // the start already keeps the file.
    if (changed_at(st) >= started || !wanted(dir, name, st)) return;
    const std::string shown = utf8_lossy((folder / name).native());
    // A file that vanished in between (ENOENT) counts as removed, with the size seen before.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      out.failed.push_back(fmt::format("{}: {}", shown, os_error_text(errno)));
      return;
    }
    out.removed.push_back(shown);
    out.bytes += static_cast<uint64_t>(st.st_size);
  }

  // The folder itself is reached as named; nothing in it is followed.
  static UniqueFd open_folder(const fs::path& folder) {
    // A relative path would depend on the working directory, so it gives an invalid descriptor and
    // the callers do nothing.
    if (folder.empty() || !folder.is_absolute()) return UniqueFd();
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  void sweep(const fs::path& folder, const Wanted& wanted) {
    const UniqueFd dir = open_folder(folder);
    if (!dir.valid()) return;
    for (const std::string& name : names_in(dir.get())) consider(dir.get(), folder, name, wanted);
  }

  void sweep_one(const fs::path& path, const Wanted& wanted) {
    if (!path.has_filename()) return;
    const UniqueFd dir = open_folder(path.parent_path());
    if (dir.valid()) consider(dir.get(), path.parent_path(), path.filename().native(), wanted);
  }
};

// Narrower than the rule for the per-user folder: the temporary's target must also be a name that
// an export writes, so other programs' temporaries in that folder stay.
bool export_temporary(std::string_view name) {
  const auto target = dead_writer_temporary(name);
  return target && (is_export_image_name(*target) || *target == export_metadata_name);
}

}  // namespace

LeftoverSweep remove_leftovers_outside_library(const fs::path& user_dir, Clock::time_point started) {
  LeftoverSweep sweep;
  OutsideSweeper sweeper{started, sweep};
  sweeper.sweep(user_dir, [](int, const std::string& name, const struct stat&) {
    return dead_writer_temporary(name).has_value();
  });
  const LastExports last = load_last_exports(user_dir);
  if (!last.frames_folder.empty())
    sweeper.sweep(fs::path(last.frames_folder),
                  [](int, const std::string& name, const struct stat&) { return export_temporary(name); });
  // Tries one name instead of listing the folder: for "/b/lib.zip" it is "/b/lib.zip.part".
  if (!last.archive.empty())
    sweeper.sweep_one(fs::path(last.archive + ".part"), [](int folder, const std::string& name, const struct stat& st) {
      return begins_as_zip(folder, name, st);
    });
  return sweep;
}

}  // namespace ostrel::library
