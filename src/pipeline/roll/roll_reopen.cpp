/*
 * Readies a roll's folder for opening by inspecting "image.tiff", having the scan file recovered,
 * then dealing with the dust map. The order matters: links and unwritable files are turned away
 * before recovery, and the map's rebuild takes its width and height from the recovery's result.
 * The helpers find the library around the folder and word the refusals, so that they name the
 * other file where it can be found. A failed recovery ends the reopening, whereas a failed rebuild
 * is only logged.
 */
#include "pipeline/roll/roll_reopen.h"

#include "base/error.h"
#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/scan_file/scan_file_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

// A missing file and a regular file both make read_symlink fail, so both give nothing. The target
// comes back as the link stores it: it may be relative, and it may name a file that does not
// exist.
std::optional<fs::path> roll_scan_link(const fs::path& folder) {
  std::error_code ec;
  fs::path target = fs::read_symlink(folder / "image.tiff", ec);
  if (ec) return std::nullopt;
  return target;
}

namespace {

// The library a roll folder belongs to: the folder that holds its "scans".
std::optional<fs::path> library_of(const fs::path& folder) {
  // Goes by the path's text alone: "/a/lib/scans/r1" gives "/a/lib".
  const fs::path scans = folder.parent_path();
  if (scans.filename() != "scans") return std::nullopt;
  return scans.parent_path();
}

// `path` from `root` when it lies inside it (both resolved already).
std::optional<fs::path> inside(const fs::path& path, const fs::path& root) {
  // Compares whole path components, so "/a/lib2/x" is not inside "/a/lib", while
  // "/a/lib/scans/r2/image.tiff" gives "scans/r2/image.tiff".
  const auto [end, at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // All of root must be matched and something must remain, so root itself does not count as
  // inside.
  if (end != root.end() || at == path.end()) return std::nullopt;
  fs::path rest;
  for (auto it = at; it != path.end(); ++it) rest /= *it;
  return rest;
}

Error another_name_words(const fs::path& folder) {
  const auto other = scan_name_in_library(folder);
  // Putting it right in place would change the file under its other name
  // too; a copy of the roll's folder has a scan file of its own.
  Error error(other ? fmt::format("Not opened: its scan needs putting right, but its image.tiff is also {}, which "
                                  "putting it right would change too, so it is left as it is. To open this roll, copy "
                                  "its folder within the library's scans folder and open the copy, whose files are "
                                  "its own.",
                                  other->string())
                    : std::string("Not opened: its scan needs putting right, but its image.tiff has another name "
                                  "outside this roll (a backup made with hard links, say), which putting it right "
                                  "would change too, so it is left as it is. To open this roll, remove that other "
                                  "name, or copy the roll's folder within the library's scans folder and open the "
                                  "copy, whose files are its own."));
  // The recovery's error is replaced by this one, so the kind is set again for callers that tell
  // this refusal from other failures.
  error.kind = &another_name_kind;
  return error;
}

}  // namespace

std::string linked_scan_words(const fs::path& folder) {
  constexpr std::string_view way_on =
      "and a roll opens only a scan file of its own. To open this roll, put a copy of that file in its folder in "
      "place of the link.";
  std::error_code ec;
  // canonical follows the whole chain of links and fails when the end of it does not exist.
  fs::path target = fs::canonical(folder / "image.tiff", ec);
  if (ec) {
    // A link to nothing: named as it reads, from the roll's folder.
    target = roll_scan_link(folder).value_or(fs::path());
    if (target.is_relative()) target = folder / target;
  }
  const auto library = library_of(folder);
  // The root is resolved too, since inside compares components as written. A successful call
  // clears ec, so an error left by a dangling link does not rule out the library below.
  const fs::path root = library ? fs::canonical(*library, ec) : fs::path();
  if (library && !ec) {
    if (const auto within = inside(target, root))
      return fmt::format("Not opened: its image.tiff is a link to {} inside the library, {}", within->string(), way_on);
  }
  return fmt::format("Not opened: its image.tiff is a link to {}, outside the library, {}", target.string(), way_on);
}

std::optional<fs::path> scan_name_in_library(const fs::path& folder) {
  const auto library = library_of(folder);
  struct stat own {};
  // Device and inode together identify a file; inode numbers alone can repeat on another file
  // system.
  if (!library || ::stat((folder / "image.tiff").c_str(), &own) != 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The roll's own entry would match itself.
    if (it->path().filename() == folder.filename()) continue;
    struct stat other {};
    const fs::path scan = it->path() / "image.tiff";
    // lstat keeps a symbolic link in another roll from matching, as the link has an inode of its
    // own; only a hard link counts. A match in roll "r2" gives "scans/r2/image.tiff".
    if (::lstat(scan.c_str(), &other) == 0 && other.st_dev == own.st_dev && other.st_ino == own.st_ino)
      return fs::path("scans") / it->path().filename() / "image.tiff";
  }
  return std::nullopt;
}

Result<ReopenedRoll> reopen_roll_after_kill(const fs::path& folder, uint32_t infrared_pulse_us,
                                            const RecoveryWatch& watch, const ScanWriteFault& fault) {
  ReopenedRoll out;
  const std::string shown = log::escape_outside_text(folder.string());
  struct stat st {};
  const fs::path scan = folder / "image.tiff";
  // lstat sees a link itself, so a dangling one is refused below instead of passing for a folder
  // without a scan.
  if (::lstat(scan.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return fail_fmt("Could not look at {}: {}", scan.string(), os_error_text(errno));
  }
  // Has to come before access, which follows links and would answer for the file at the other end.
  if (S_ISLNK(st.st_mode)) return fail(linked_scan_words(folder));
  // A roll the user may not write (a read-only copy) opens as it is.
  if (::access(scan.c_str(), W_OK) != 0) return out;
  auto attempt = recover_unfinalised_scan(scan, fault, watch);
  // Checked before the error is passed on, because only this kind gets new words that say how to
  // open the roll.
  if (!attempt.ok() && attempt.error().has_kind(another_name_kind)) return fail(another_name_words(folder));
  const RecoveredScan recovered = OSTREL_TRY(std::move(attempt));
  out.scan_recovered = recovered.recovered;
  out.levels_repaired = recovered.damaged_levels;
  out.strips = recovered.tile_columns;
  out.width_px = recovered.width_px;
  if (recovered.damaged_levels)
    OSTREL_WARN(ROLL_LOG,
                "the scan file of the roll in {} had damaged reduced levels, made again; all its {} strips "
                "were kept",
                shown, recovered.tile_columns);
  else if (recovered.recovered)
    OSTREL_WARN(ROLL_LOG, "the scan of the roll in {} was cut short; all its {} whole strips were kept", shown,
                recovered.tile_columns);

  // Only the infrared sink writes this name, and it renames it once the map
  // is whole: a file left under it belongs to a scan that never ended.
  const fs::path part = folder / "heatmap_ir.raw.part", map = folder / "heatmap_ir.raw", raw = folder / "ir.raw";
  // Runs before the rebuild, which writes under the same name. The size is taken from this lstat,
  // as it cannot be read after the unlink.
  if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::unlink(part.c_str()) != 0)
      return fail_fmt("Could not remove the unfinished dust map {}: {}", part.string(), os_error_text(errno));
    out.unfinished_map_removed = true;
    out.unfinished_map_bytes = static_cast<uint64_t>(st.st_size);
    OSTREL_WARN(ROLL_LOG,
                "removed the unfinished dust map \"heatmap_ir.raw.part\" ({} bytes) of the roll in {}, left by a scan "
                "that did not end",
                out.unfinished_map_bytes, shown);
  }

  // The sink kept every strip it received in "ir.raw": the map is built
  // again from it, as far as the scan file reaches.
  const bool raw_kept = ::lstat(raw.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // Only ENOENT proves that there is no map; after any other error the rebuild is skipped. errno
  // is read straight after the call that set it.
  const bool no_map = ::lstat(map.c_str(), &st) != 0 && errno == ENOENT;
  if (raw_kept && no_map && recovered.width_px > 0) {
    if (watch) watch(RecoveryStep::infrared_map, 0, 1);
    auto rebuilt = rebuild_infrared_map(folder, recovered.width_px, recovered.height_px, infrared_pulse_us);
    // Not returned as a failure, since the scan opens without a map. "heatmap_ir.raw" is then
    // still absent, so a later opening tries again.
    if (!rebuilt.ok()) {
      OSTREL_WARN(ROLL_LOG, "the infrared dust map of the roll in {} could not be built again: {}", shown,
                  rebuilt.error());
      (void)::unlink(part.c_str());
    } else {
      out.infrared_map_rebuilt = true;
      // Can be less than the scan's width when "ir.raw" holds fewer columns.
      out.infrared_columns = rebuilt->width;
      OSTREL_WARN(ROLL_LOG, "built the infrared dust map of the roll in {} again from \"ir.raw\": {} columns", shown,
                  rebuilt->width);
    }
  }
  return out;
}

}  // namespace ostrel::pipeline
