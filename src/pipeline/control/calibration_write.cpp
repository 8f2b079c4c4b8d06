/*
 * Replaces one part of the record a scanner holds, then checks the result by synchronising the
 * library from that scanner. The record is read before anything is written, so an unreadable
 * record or one from a later release ends the run with the scanner's files untouched. The image is
 * stored first, the merged record next under a second name, and the rename is the moment the new
 * calibration takes effect. Pruning is told which image the record in force names, before the
 * rename the old one and after it the new one. The closing synchronisation decides whether the
 * scanner list's mark is set or dropped.
 */
#include "pipeline/control/calibration_write.h"

#include "base/log.h"
#include "base/platform.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_prune.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/control/calibration_sync.h"
#include "records/json_value.h"
#include "scanners/velket_fs.h"
#include "scanners/velket_fs_write.h"

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace ostrel::pipeline {

using scanners::VelketSession;

namespace {

// Borrows the text without copying, so the string must outlive the call that uses the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A record whose "schema_version" is written as a plain whole number of 2
// or more comes from a later release: it must not be overwritten, because
// this release cannot carry over what it does not understand.
bool written_by_later_release(std::string_view text) {
  // Exceptions are off: malformed text yields a value that is no object, so it counts as not later
  // and is left to the full check in working_record.
  const records::Value v = records::Value::parse(text, nullptr, false);
  if (!v.is_object()) return false;
  const auto found = v.find("schema_version");
  // The number 2 matches; 1, 2.0 and "2" do not, and such records go on to
  // parse_calibration_record.
  return found != v.end() && found->is_number_unsigned() && found->get<uint64_t>() >= 2;
}

// Sets just the version and the scanner's identity; merge_part adds the new part afterwards.
Calibration empty_record(const scanners::ScannerUuid& uuid) {
  Calibration record;
  record.schema_version = calibration_schema_version;
  record.scanner = scanners::uuid_hex24(uuid);
  return record;
}

// Step 1: the record the scanner holds, or a new one for it.
Result<Calibration> working_record(VelketSession& scanner, const scanners::ScannerUuid& uuid) {
  auto read = scanners::read_scanner_file_blocking(scanner.runtime, scanner.interface,
                                                   std::string(calibration_file_name),
                                                   scanners::calibration_record_max_bytes);
  if (!read.ok()) {
    // A missing file alone means a fresh scanner. Starting empty after another read error would
    // overwrite a record whose other part may still be good.
    if (is_missing(read.error())) return empty_record(uuid);
    return fail_fmt("the scanner's calibration could not be read: {}", read.error().text());
  }
  const std::string_view text(reinterpret_cast<const char*>(read->data()), read->size());
  // This test must precede the full check, because a record that fails the check is replaced, and
  // a later release's record would be lost that way.
  if (written_by_later_release(text)) {
    return fail("the scanner was calibrated by a later Ostrel; update Ostrel to calibrate it");
  }
  auto parsed = parse_calibration_record(text, uuid);
  if (parsed.ok()) return std::move(parsed).value();
  OSTREL_WARN(calibration_log_target, "calibration: the scanner's record is replaced: {}", parsed.error());
  return empty_record(uuid);
}

// Step 2: room for the image, pruning older images only when it is short.
Result<void> make_room(VelketSession& scanner, const std::optional<std::string>& current, uint64_t image_bytes) {
  const uint64_t first = OSTREL_TRY(scanners::velket_fs_stat(scanner.runtime, scanner.interface));
  // Older images are given up just when space is short. The free space is then asked for again,
  // and that second reading alone decides, since pruning may not have freed enough.
  if (flat_field_space_shortfall(first, image_bytes)) prune_scanner_flat_fields(scanner, current);
  const uint64_t second = OSTREL_TRY(scanners::velket_fs_stat(scanner.runtime, scanner.interface));
  if (auto shortfall = flat_field_space_shortfall(second, image_bytes)) return fail(std::move(*shortfall));
  return {};
}

// The part that was not passed in stays as the scanner's record had it, so a new flat field keeps
// the rotation and the other way round.
void merge_part(Calibration& record, CalibrationPart part, const scanners::ScannerUuid& uuid) {
  if (auto* u = std::get_if<Uniformity>(&part)) {
    record.uniformity = std::move(*u);
  } else {
    record.rotation = std::move(std::get<Rotation>(part));
  }
  record.schema_version = calibration_schema_version;
  // Matters for a Uniformity part on a record without rotation: the library's cached rotation is
  // carried into the scanner. A rotation already in the record wins over the cached one.
  if (!record.rotation) record.rotation = read_cached_rotation(uuid);
}

// Calling an empty std::function throws, so an absent status is skipped here once for the callers.
void post(const ControlStatus& status, std::string_view text) {
  if (status) status(text);
}

// Whether `path`, or the nearest folder above it that exists, lies on the
// disk that holds the home folder.
bool on_home_disk(const std::filesystem::path& path) {
  auto home = home_folder();
  struct stat home_info {};
  if (!home.ok() || ::stat(home->c_str(), &home_info) != 0) return false;
  // The library folder may not have been created yet, so the walk climbs until a path can be
  // examined; its device number is then compared with the home folder's.
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) return info.st_dev == home_info.st_dev;
    // The parent of a root folder is the root itself, so without this test an absolute path would
    // loop for ever.
    if (at == at.parent_path()) break;
  }
  return false;
}

// The scanner holds the new calibration; only the library's copy of it is
// missing or old. A calibration once there is room brings it; so does the
// scanner list's look at a scanner of its own identity.
Error copy_not_kept(const scanners::ScannerUuid& uuid, const Error& cause) {
  auto folder = scanner_folder_path(uuid);
  // When the library's folder cannot be determined, the message names the library's disk rather
  // than claim it is the home disk.
  const char* disk =
      folder.ok() && on_home_disk(*folder) ? "the disk that holds your home folder" : "the disk that holds the library";
  Error error(fmt::format("The calibration is saved in the scanner, but {} is full, so Ostrel could not keep its copy "
                          "of it: free some space, then calibrate again",
                          disk),
              cause);
  // Callers can tell this failure by its kind, without comparing message text.
  error.kind = &calibration_copy_not_kept_kind;
  return error;
}

}  // namespace

std::optional<std::string> flat_field_space_shortfall(uint64_t free_bytes, uint64_t image_bytes) {
  // An image of 1,000,000 bytes needs 1,065,536 free; exactly that many is enough. The comparison
  // is in bytes, and the division to KB, which rounds down, serves the message alone.
  const uint64_t needed = image_bytes + flat_field_space_margin;
  if (free_bytes >= needed) return std::nullopt;
  return fmt::format("the scanner's storage has {} KB free and the flat field needs {} KB", free_bytes / 1024,
                     needed / 1024);
}

Result<Calibration> write_calibration_to_scanner(VelketSession& scanner, const scanners::ScannerUuid& uuid,
                                                 const std::optional<FlatFieldFile>& image, CalibrationPart part,
                                                 const ControlStatus& status) {
  Calibration record = OSTREL_TRY(working_record(scanner, uuid));
  // Copied before merge_part can replace the uniformity: until the rename, the old record still
  // refers to this image.
  const std::optional<std::string> current =
      record.uniformity ? std::optional<std::string>(record.uniformity->image) : std::nullopt;

  if (image) {
    OSTREL_TRY(make_room(scanner, current, image->bytes.size()));
    post(status, "Saving to the scanner…");
    auto written = scanners::velket_fs_write_file_progress(
        scanner, image->name, bytes_of(image->bytes), [&](const std::string& text) { post(status, text); });
    // What was written of the image is removed so that it does not take up space. The removal's
    // own result is ignored, because the write error is the one worth reporting.
    if (!written.ok()) {
      (void)scanners::velket_fs_remove(scanner, image->name);
      return fail_fmt("the flat field could not be written to the scanner: {}", written.error().text());
    }
  }

  merge_part(record, std::move(part), uuid);
  const std::string text = OSTREL_TRY(serialize_calibration(record));

  // The old record stays in force until the rename replaces it whole.
  const std::string new_name(new_calibration_file_name);
  auto replaced = scanners::velket_fs_write_file(scanner, new_name, bytes_of(text));
  // The rename is tried only after a complete write, so a partial record cannot replace the old
  // one.
  if (replaced.ok()) replaced = scanners::velket_fs_rename(scanner, new_name, std::string(calibration_file_name));
  if (!replaced.ok()) {
    (void)scanners::velket_fs_remove(scanner, new_name);
    if (image) (void)scanners::velket_fs_remove(scanner, image->name);
    return fail_fmt("the calibration record could not be written to the scanner: {}", replaced.error().text());
  }

  // The merged record is in force now, so its image is the one to keep and the image of the former
  // record may go. After a Rotation part this is the same image as before.
  prune_scanner_flat_fields(scanner,
                            record.uniformity ? std::optional<std::string>(record.uniformity->image) : std::nullopt);

  post(status, "Checking what the scanner holds…");
  auto synced = sync_calibration_from_scanner(uuid, scanner_file_reader(scanner.runtime, scanner.interface));
  if (!synced.ok()) {
    // The scanner already has the new calibration here, so nothing on it is undone. Dropping the
    // mark makes the scanner list try the copy again, while the special error tells the user about
    // the disk.
    if (is_out_of_space(synced.error())) {
      forget_calibration_sync_mark(uuid);
      return fail(copy_not_kept(uuid, synced.error()));
    }
    return fail(Error("the calibration was written to the scanner but did not read back", synced.error()));
  }
  mark_calibration_synced(uuid);

  // Deleted last, once a record that carries a rotation is stored and synchronised; until then the
  // old file stays. A failed deletion does not turn the finished calibration into a failure.
  if (record.rotation) {
    if (auto folder = scanner_folder_path(uuid); folder.ok()) {
      std::error_code ignored;
      std::filesystem::remove(*folder / legacy_rotation_file_name, ignored);
    }
  }
  return record;
}

}  // namespace ostrel::pipeline
