/*
 * Keeps this computer's copy of each scanner's calibration in a library folder named after the
 * scanner's identifier: the record and its flat-field images. Reads go through
 * load_cached_calibration, which holds parsed records in memory and trusts one only while the
 * file's stamp is unchanged, so a change on disk is noticed at the next call without any notice
 * from the writer. The stamps and the flat-field path build on that same load. Writes go through
 * write_file_replacing, which moves an unreadable file aside before putting a new one in its
 * place. A rotation left by earlier releases is read separately and turned into a current
 * Rotation.
 */
#include "pipeline/control/calibration_copy.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "pipeline/control/calibration_record.h"
#include "records/record.h"
#include "scanners/firmware_log.h"
#include "scanners/velket_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

namespace {

// The copy of the record is the scanner's record, which the scanner's own
// reader caps at the same size.
constexpr uint64_t cached_record_max_bytes = scanners::calibration_record_max_bytes;
constexpr uint64_t legacy_rotation_max_bytes = 64 * 1024;

constexpr std::string_view legacy_rotation_note =
    "carried over from rotation.json in this computer's library, where Ostrel kept it before the scanner did";

// "rotation.json" of earlier releases.
struct LegacyRotationFile {
  double degrees = 0;
};

inline const auto& describe(records::RecordTag<LegacyRotationFile>) {
  static const auto desc =
      records::record<LegacyRotationFile>("Legacy", records::required("degrees", &LegacyRotationFile::degrees));
  return desc;
}

using UuidKey = std::array<uint32_t, 3>;
// std::array brings the ordering that std::map needs of its keys.
UuidKey key_of(const scanners::ScannerUuid& uuid) { return {uuid.w0, uuid.w1, uuid.w2}; }

// What one load found. No stamp means the file was missing; a stamp with a null record means it
// was there but could not be read or parsed.
struct CacheEntry {
  std::optional<FileStamp> stamp;
  std::shared_ptr<const Calibration> record;
};

// The mutex guards the map only; the records are const and shared, so callers go on using them
// after it is released.
struct CalibrationCache {
  std::mutex mutex;
  std::map<UuidKey, CacheEntry> entries;
};

CalibrationCache& cached_calibrations() {
  // Allocated once and never destroyed, so a thread still running while the process exits does not
  // meet a dead mutex.
  static CalibrationCache& cache = *new CalibrationCache;
  return cache;
}

// The file exists (as a link, too) but cannot be opened for reading or is
// not a regular file. A missing file is not unreadable.
bool exists_but_unreadable(const fs::path& path) {
  struct stat link_info {};
  // lstat looks at the link itself, so a dangling link gets past this line; opening it then fails
  // with ENOENT and it counts as missing.
  if (::lstat(path.c_str(), &link_info) != 0) return false;
  // Without O_NONBLOCK, opening a named pipe for reading would wait until something opened it for
  // writing.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno != ENOENT;
  struct stat info {};
  // A directory can be opened read-only, so the type has to be checked on the descriptor as well.
  return ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode);
}

}  // namespace

Result<fs::path> scanner_folder_path(const scanners::ScannerUuid& uuid) {
  auto library = scanners::library_folder();
  if (!library.ok()) return fail(library.error());
  return scanner_folder_path_in(*library, uuid);
}

fs::path scanner_folder_path_in(const fs::path& library, const scanners::ScannerUuid& uuid) {
  return library / scanners::uuid_hex24(uuid);
}

namespace {

// `when` in UTC through a strftime pattern; the fraction of a second is cut
// off. An instant the calendar cannot hold reads as the epoch.
std::string utc_text(std::chrono::system_clock::time_point when, const char* pattern) {
  // floor rounds towards the past on both sides of the epoch: 1.9 s becomes 1 s and −0.5 s becomes
  // −1 s.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  // gmtime_r writes to the caller's buffer, unlike gmtime, whose shared one other threads could
  // overwrite. It returns null when the year does not fit.
  if (::gmtime_r(&t, &tm) == nullptr) {
    const std::time_t epoch = 0;
    ::gmtime_r(&epoch, &tm);
  }
  char text[64];
  const size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  return utc_text(when, "%Y-%m-%dT%H:%M:%SZ");
}

// Noon on 31 January 2024 gives "uniformity-20240131T120000Z.tiff". The name resolves whole
// seconds, so two images made within the same second get the same name.
std::string flat_field_image_name(std::chrono::system_clock::time_point when) {
  return "uniformity-" + utc_text(when, "%Y%m%dT%H%M%SZ") + ".tiff";
}

// Creates the folder if needed, sets an unreadable file aside, then replaces the contents. A
// failure at any step returns before the next, so nothing is written unless the old file was
// readable, absent or kept.
Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  // Refuses a bare file name such as "a.json", which has no parent, and a path that ends in a
  // slash.
  if (folder.empty() || !path.has_filename()) return fail_fmt("{} has no folder", path.string());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("could not create {}", folder.string())));
  if (exists_but_unreadable(path)) {
    // Never replace what cannot be read without keeping it: it may be the
    // only copy of something the user wants back.
    auto aside = keep_aside_unreadable(path);
    if (!aside.ok()) return fail(aside.error().context(fmt::format("writing {}", path.string())));
    OSTREL_WARN(calibration_log_target, "calibration: {} could not be read and was moved to {}",
                log::escape_outside_text(path.string()), log::escape_outside_text(aside->string()));
  }
  auto written = replace_file_contents(path, bytes);
  if (!written.ok()) return fail(written.error().context(fmt::format("writing {}", path.string())));
  return {};
}

// A folder that cannot be opened gives an empty list, and an error part-way gives the names
// gathered so far. The order is whatever the file system returns.
std::vector<std::string> list_flat_field_images(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The rule admits ASCII only, so every name that passes is valid UTF-8.
    std::string name = it->path().filename().string();
    if (is_flat_field_image_name(name)) names.push_back(std::move(name));
  }
  return names;
}

// True when at least one file was removed; a file that was already missing is no error and does
// not count. The folder and its other files stay. The entry in memory is left alone, but the next
// load finds no stamp and drops its record.
bool remove_cached_calibration(const fs::path& folder) {
  bool removed = false;
  std::error_code ec;
  if (fs::remove(folder / calibration_file_name, ec) && !ec) removed = true;
  // The names are collected before the first removal, so the folder does not change while it is
  // being walked.
  for (const std::string& name : list_flat_field_images(folder)) {
    if (fs::remove(folder / name, ec) && !ec) removed = true;
  }
  return removed;
}

// Returns null when there is no usable record, whether the file is missing, too large, unreadable
// or malformed. That result is cached too, so a bad file is parsed and logged once, and not again
// until its stamp changes or the entry is forgotten.
std::shared_ptr<const Calibration> load_cached_calibration(const scanners::ScannerUuid& uuid) {
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) return nullptr;
  const fs::path path = *folder / calibration_file_name;
  // Taken before the file is read. If the file is replaced in between, the newer contents are
  // stored under the older stamp and the next call reloads them; the other order could keep old
  // contents under a new stamp.
  const std::optional<FileStamp> stamp = file_stamp(path);

  CalibrationCache& cache = cached_calibrations();
  // Held through the read and the parse, so threads asking at the same time do not load the file
  // twice. The mutex is not recursive: nothing called below may come back into this cache.
  std::lock_guard lock(cache.mutex);
  auto found = cache.entries.find(key_of(uuid));
  if (found != cache.entries.end() && found->second.stamp == stamp) return found->second.record;

  std::shared_ptr<const Calibration> record;
  if (stamp) {
    auto text = read_regular_file(path, cached_record_max_bytes);
    if (text.ok()) {
      auto parsed = parse_calibration_record(*text, uuid);
      if (parsed.ok()) {
        record = std::make_shared<const Calibration>(std::move(parsed).value());
      } else {
        OSTREL_WARN(calibration_log_target, "calibration: {} cannot be used: {}",
                    log::escape_outside_text(path.string()), log::escape_outside_text(parsed.error()));
      }
    }
  }
  cache.entries[key_of(uuid)] = CacheEntry{stamp, record};
  return record;
}

// Forces the next load to read the file even if its stamp is unchanged. Records already handed out
// stay valid through their shared pointers.
void forget_cached_calibration(const scanners::ScannerUuid& uuid) {
  CalibrationCache& cache = cached_calibrations();
  std::lock_guard lock(cache.mutex);
  cache.entries.erase(key_of(uuid));
}

// Modification time to the nanosecond, size and inode together: a different file put under the
// same name can be told by its inode even when time and size agree. stat follows links, so the
// stamp is the target's.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<uint64_t>(info.st_size),
                   static_cast<uint64_t>(info.st_ino)};
}

// Stamps the record and the image it names, for comparison with an earlier pair. The image's stamp
// stays empty when the record cannot be used or has no uniformity part.
CalibrationFilesStamp calibration_files_stamp(const scanners::ScannerUuid& uuid) {
  CalibrationFilesStamp stamp;
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) return stamp;
  stamp.record = file_stamp(*folder / calibration_file_name);
  const auto record = load_cached_calibration(uuid);
  if (record && record->uniformity) stamp.flat_field = file_stamp(*folder / record->uniformity->image);
  return stamp;
}

std::optional<fs::path> cached_flat_field_file(const scanners::ScannerUuid& uuid) {
  const auto record = load_cached_calibration(uuid);
  if (!record || !record->uniformity) return std::nullopt;
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) return std::nullopt;
  fs::path path = *folder / record->uniformity->image;
  std::error_code ec;
  // Says only that the file was there at this moment; the caller must still cope with a failure to
  // open it.
  if (!fs::exists(path, ec) || ec) return std::nullopt;
  return path;
}

// Builds a full Rotation from the single number in the old file. The file holds no date, so its
// modification time stands in for the time of measurement, or the present time if stat fails.
std::optional<Rotation> read_legacy_rotation_file(const fs::path& path) {
  auto text = read_regular_file(path, legacy_rotation_max_bytes);
  if (!text.ok()) return std::nullopt;
  auto legacy = records::read_json<LegacyRotationFile>(*text);
  // A rotation that is not a number would turn every capture into nothing.
  if (!legacy.ok() || !std::isfinite(legacy->degrees)) return std::nullopt;

  std::chrono::system_clock::time_point measured = std::chrono::system_clock::now();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    measured = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec)));
  }
  Rotation rotation;
  rotation.degrees = legacy->degrees;
  rotation.measured = utc_timestamp(measured);
  rotation.writer = make_writer_record();
  rotation.note = std::string(legacy_rotation_note);
  return rotation;
}

std::optional<Rotation> read_cached_rotation(const scanners::ScannerUuid& uuid) {
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) return std::nullopt;
  return read_legacy_rotation_file(*folder / legacy_rotation_file_name);
}

}  // namespace ostrel::pipeline
