/*
 * Checks by path text that the folder is a direct child of "scans", then by lstat that it is a
 * real folder, and only then removes it.
 */
#include "library/roll_delete.h"

#include "base/error.h"
#include "library/file_ops.h"

#include <sys/stat.h>

#include <cerrno>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Drops a trailing slash, which would leave the filename empty: "/l/scans/" becomes "/l/scans".
// Links are not resolved.
fs::path normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.empty() && n.filename().empty()) n = n.parent_path();
  return n;
}

}  // namespace

Result<void> remove_roll_folder(const fs::path& scans_folder, const fs::path& folder) {
  const fs::path roll = normal(folder);
  const fs::path name = roll.filename();
  // "/l/scans/../x" normalizes to "/l/x", whose parent is not "/l/scans", and is refused.
  if (scans_folder.empty() || name.empty() || name == "." || name == ".." || roll.parent_path() != normal(scans_folder))
    return fail("it is not a roll folder of this library");
  struct stat st {};
  if (::lstat(roll.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return fail("it is a link, not a folder");
  if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
  if (const int err = remove_library_entry(roll)) return fail(os_error_text(err));
  return {};
}

}  // namespace ostrel::library
