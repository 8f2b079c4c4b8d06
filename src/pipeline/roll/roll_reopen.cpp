#include "pipeline/roll/roll_reopen.h"

#include "base/error.h"
#include "base/log.h"
#include "pipeline/scan_file/scan_file_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

Result<ReopenedRoll> reopen_roll_after_kill(const fs::path& folder) {
  ReopenedRoll out;
  const std::string shown = log::escape_outside_text(folder.string());
  struct stat st {};
  const fs::path scan = folder / "image.tiff";
  if (::lstat(scan.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return fail_fmt("Could not look at {}: {}", scan.string(), os_error_text(errno));
  }
  // A roll the user may not write (a read-only copy) opens as it is.
  if (::access(scan.c_str(), W_OK) != 0) return out;
  const RecoveredScan recovered = OSTREL_TRY(recover_unfinalised_scan(scan));
  out.scan_recovered = recovered.recovered;
  out.strips = recovered.tile_columns;
  if (recovered.recovered)
    OSTREL_WARN(ROLL_LOG, "the scan of the roll in {} was cut short; all its {} whole strips were kept", shown,
                recovered.tile_columns);

  // Only the infrared sink writes this name, and it renames it once the map
  // is whole: a file left under it belongs to a scan that never ended.
  const fs::path part = folder / "heatmap_ir.raw.part";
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
  return out;
}

}  // namespace ostrel::pipeline
