#include "library/leftover_sweep.h"

#include "base/log.h"
#include "base/result.h"
#include "base/text.h"
#include "library/byte_size.h"
#include "library/file_ops.h"
#include "library/folder_walk.h"
#include "library/leftover_names.h"
#include "library/library_archive_import.h"
#include "library/library_transfer_records.h"
#include "library/walk_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr const char* sweep_log = "ostrel::library";
constexpr std::string_view part_suffix = ".part";

// An exported image's temporary ({name}.tiff, .jpg or .png) anywhere, or at
// the top of the library that of a settings file the writer was saving.
bool is_writer_temporary(std::string_view folder, std::string_view name) {
  const auto target = dead_writer_temporary(name);
  if (!target) return false;
  return folder.empty() || is_export_image_name(*target);
}

// "{file}.part" of a file an archive import brings into the library (a roll
// comes in whole through its staging folder instead), or "{name}.zip.part"
// of an archive export.
bool is_working_file(std::string_view path, std::string_view name) {
  if (!name.ends_with(part_suffix)) return false;
  const std::string_view archive = name.substr(0, name.size() - part_suffix.size());
  if (archive.size() > 4 && archive.ends_with(".zip")) return true;
  if (!is_valid_utf8(path)) return false;
  const auto kind = classify_library_path(path.substr(0, path.size() - part_suffix.size()));
  return kind.has_value() && kind->category != TransferCategory::roll;
}

// "scans/{roll}/image.tiff.trim": the trimmed copy a trim writes beside the
// roll's scan file and renames over it. No trim runs at the start, so one
// left there belongs to a trim that was killed.
bool is_trim_leftover(std::string_view folder, std::string_view name) {
  if (name != "image.tiff.trim" || !folder.starts_with("scans/")) return false;
  const std::string_view roll = folder.substr(6);
  return roll.size() > 1 && roll.find('/') == roll.size() - 1;
}

bool is_staging_name(std::string_view folder, std::string_view name) {
  return folder == "scans/" && name.starts_with(import_staging_prefix);
}

// The bytes of the regular files in a tree, and whether all of it (folders
// included) was last changed before the start; links are not followed.
struct Measure {
  uint64_t bytes = 0;
  bool older = true;
};

// A folder being walked: its entries, sorted or not, and the next one to look
// at. The walks keep these on a stack of their own rather than on the call
// stack, so a library of thousands of nested folders cannot overflow it.
struct OpenFolder {
  fs::path path;
  std::string prefix;  // its path inside the library, with a trailing "/"
  FolderId key;
  std::vector<std::string> names;
  size_t next = 0;
};

// The next name of the walk, depth first: of the folder on top of the
// stack, once the folders whose names are all taken are left (and taken
// out of `open`). None at the end of the walk.
std::optional<std::string> next_name(std::vector<OpenFolder>& stack, FolderSet& open) {
  while (!stack.empty()) {
    OpenFolder& top = stack.back();
    if (top.next < top.names.size()) return top.names[top.next++];
    open.erase(top.key);
    stack.pop_back();
  }
  return std::nullopt;
}

void measure(const fs::path& path, const struct stat& st, Clock::time_point started, FolderSet& open, Measure& m) {
  std::vector<OpenFolder> stack;
  const auto look_at = [&](const fs::path& at, const struct stat& s) {
    if (changed_at(s) >= started) m.older = false;
    if (S_ISREG(s.st_mode)) m.bytes += static_cast<uint64_t>(s.st_size);
    if (!S_ISDIR(s.st_mode) || !open.insert({s.st_dev, s.st_ino}).second) return;
    int err = 0;
    stack.push_back(OpenFolder{at, {}, {s.st_dev, s.st_ino}, raw_folder_names(at, err), 0});
  };
  look_at(path, st);
  while (const auto name = next_name(stack, open)) {
    const fs::path child_path = stack.back().path / *name;
    struct stat child {};
    if (::lstat(child_path.c_str(), &child) == 0) look_at(child_path, child);
  }
}

struct Sweeper {
  Clock::time_point started;
  LeftoverSweep& out;
  FolderSet open;  // the folders being walked, so a mount of a folder above cannot loop

  void remove(const fs::path& path, const std::string& shown, uint64_t bytes) {
    if (const int err = remove_library_entry(path)) {
      out.failed.push_back(fmt::format("{}: {}", shown, os_error_text(err)));
      return;
    }
    out.removed.push_back(shown);
    out.bytes += bytes;
  }

  void sweep(const fs::path& library, const struct stat& self) {
    std::vector<OpenFolder> stack;
    const auto enter = [&](const fs::path& folder, const std::string& prefix, const struct stat& st) {
      if (!open.insert({st.st_dev, st.st_ino}).second) return;
      int err = 0;
      std::vector<std::string> names = raw_folder_names(folder, err);
      std::sort(names.begin(), names.end());
      stack.push_back(OpenFolder{folder, prefix, {st.st_dev, st.st_ino}, std::move(names), 0});
    };
    enter(library, "", self);
    while (const auto next = next_name(stack, open)) {
      // Copied: entering a folder below moves the stack.
      const std::string& name = *next;
      const std::string prefix = stack.back().prefix;
      const fs::path folder = stack.back().path;
      const fs::path path = folder / name;
      const std::string inside = prefix + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode) && is_staging_name(prefix, name)) {
        FolderSet measured;
        Measure m;
        measure(path, st, started, measured, m);
        if (m.older) remove(path, utf8_lossy(inside), m.bytes);
      } else if (S_ISDIR(st.st_mode) && prefix == "scans/" && name.starts_with(replaced_roll_prefix)) {
        // A roll set aside by an import stopped mid-swap may be the only
        // copy of that roll: it goes back to its place, never away.
        if (changed_at(st) < started && put_back_set_aside_roll(folder, name))
          out.put_back.push_back(utf8_lossy("scans/" + name.substr(replaced_roll_prefix.size())));
      } else if (S_ISDIR(st.st_mode)) {
        enter(path, inside + "/", st);
      } else if (S_ISREG(st.st_mode) && changed_at(st) < started &&
                 (is_working_file(inside, name) || is_writer_temporary(prefix, name) || is_trim_leftover(prefix, name))) {
        remove(path, utf8_lossy(inside), static_cast<uint64_t>(st.st_size));
      }
    }
  }
};

}  // namespace

LeftoverSweep remove_killed_run_leftovers(const fs::path& library, Clock::time_point started) {
  LeftoverSweep sweep;
  // The library's own folder may be reached through a link; nothing below
  // it is.
  struct stat top {};
  if (::stat(library.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return sweep;
  Sweeper sweeper{started, sweep, {}};
  sweeper.sweep(library, top);
  return sweep;
}

std::optional<std::string> leftover_sweep_line(const LeftoverSweep& sweep) {
  if (sweep.removed.empty()) return std::nullopt;
  std::string paths;
  for (const std::string& path : sweep.removed) {
    if (!paths.empty()) paths += ", ";
    paths += log::escape_outside_text(path);
  }
  return fmt::format("[library] removed what interrupted runs left: {} ({}, {} bytes)", paths,
                     format_byte_size(sweep.bytes), sweep.bytes);
}

void log_leftover_sweep(const LeftoverSweep& sweep) {
  if (const auto line = leftover_sweep_line(sweep)) OSTREL_INFO(sweep_log, "{}", *line);
  for (const std::string& failure : sweep.failed)
    OSTREL_WARN(sweep_log, "[library] could not remove what an interrupted run left: {}",
                log::escape_outside_text(failure));
}

}  // namespace ostrel::library
