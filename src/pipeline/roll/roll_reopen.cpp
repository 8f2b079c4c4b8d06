#include "pipeline/roll/roll_reopen.h"

#include "base/error.h"
#include "base/log.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/scan_file/scan_file_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

std::optional<fs::path> roll_scan_link(const fs::path& folder) {
  std::error_code ec;
  fs::path target = fs::read_symlink(folder / "image.tiff", ec);
  if (ec) return std::nullopt;
  return target;
}

Result<ReopenedRoll> reopen_roll_after_kill(const fs::path& folder, uint32_t infrared_pulse_us,
                                            const RecoveryWatch& watch) {
  ReopenedRoll out;
  const std::string shown = log::escape_outside_text(folder.string());
  struct stat st {};
  const fs::path scan = folder / "image.tiff";
  if (::lstat(scan.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return fail_fmt("Could not look at {}: {}", scan.string(), os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(LINKED_SCAN_WORDS);
  // A roll the user may not write (a read-only copy) opens as it is.
  if (::access(scan.c_str(), W_OK) != 0) return out;
  const RecoveredScan recovered = OSTREL_TRY(recover_unfinalised_scan(scan, {}, watch));
  out.scan_recovered = recovered.recovered;
  out.strips = recovered.tile_columns;
  out.width_px = recovered.width_px;
  if (recovered.recovered)
    OSTREL_WARN(ROLL_LOG, "the scan of the roll in {} was cut short; all its {} whole strips were kept", shown,
                recovered.tile_columns);

  // Only the infrared sink writes this name, and it renames it once the map
  // is whole: a file left under it belongs to a scan that never ended.
  const fs::path part = folder / "heatmap_ir.raw.part", map = folder / "heatmap_ir.raw", raw = folder / "ir.raw";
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
  const bool no_map = ::lstat(map.c_str(), &st) != 0 && errno == ENOENT;
  if (raw_kept && no_map && recovered.width_px > 0) {
    if (watch) watch(RecoveryStep::infrared_map, 0, 1);
    auto rebuilt = rebuild_infrared_map(folder, recovered.width_px, recovered.height_px, infrared_pulse_us);
    if (!rebuilt.ok()) {
      OSTREL_WARN(ROLL_LOG, "the infrared dust map of the roll in {} could not be built again: {}", shown,
                  rebuilt.error());
      (void)::unlink(part.c_str());
    } else {
      out.infrared_map_rebuilt = true;
      out.infrared_columns = rebuilt->width;
      OSTREL_WARN(ROLL_LOG, "built the infrared dust map of the roll in {} again from \"ir.raw\": {} columns", shown,
                  rebuilt->width);
    }
  }
  return out;
}

}  // namespace ostrel::pipeline
