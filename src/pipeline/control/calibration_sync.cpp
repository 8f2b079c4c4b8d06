/*
 * Brings the library's copy of a scanner's calibration into line with what the scanner holds. The
 * record is read and checked first, then its image is fetched if needed, then the record is
 * written, and last the images it does not name are removed. File access to the scanner goes
 * through a reader function, so the folder-level sync does not depend on USB. For listed scanners,
 * a process-wide table of marks decides whether a sync is due; its mutex is released while the
 * scanner is being read.
 */
#include "pipeline/control/calibration_sync.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "scanners/velket_fs.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

namespace ostrel::pipeline {

namespace fs = std::filesystem;
using scanners::VelketError;

namespace {

// Used where the scanner's data itself is at fault; read failures get other wording, and in those
// cases the library's copy is kept.
Error unusable(const std::string& why) {
  return Error(fmt::format("the calibration in the scanner cannot be used: {}", why));
}

// A view into the vector's memory: the vector must outlive it and stay unchanged.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Steps 5: the flat-field image named by the record, checked against its
// digest; fetched from the scanner (twice at most) when the library's copy
// is missing or differs.
Result<SyncOutcome> sync_flat_field(const fs::path& folder, const std::string& id, const Uniformity& part,
                                    const ScannerFileReader& read) {
  const fs::path path = folder / part.image;
  // The held file is hashed on every sync, so an image damaged on disk is noticed and fetched
  // again. One that is missing, unreadable or over the size limit counts as not held.
  if (auto held = read_regular_file(path, scanners::flat_field_max_bytes);
      held.ok() && same_digest(sha256_hex(*held), part.sha256))
    return SyncOutcome{SyncOutcome::Kind::Current, 0};

  // Only a digest mismatch leads to the second attempt; a read error returns at once.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto bytes = read(part.image, scanners::flat_field_max_bytes);
    if (!bytes.ok()) {
      if (is_missing(bytes.error())) {
        // The record names an image the scanner does not have, so the older copy no longer
        // reflects the scanner and goes too. Other read errors leave it in place.
        remove_cached_calibration(folder);
        return fail(unusable(fmt::format("its flat-field image {} is not in the scanner", part.image)));
      }
      return fail_fmt("the scanner's flat field could not be read: {}", bytes.error().text());
    }
    if (same_digest(sha256_hex(*bytes), part.sha256)) {
      // Written only after the digest matched, so bytes that arrived wrong never replace a file in
      // the library.
      OSTREL_TRY(write_file_replacing(path, as_text(*bytes)));
      OSTREL_INFO(calibration_log_target, "calibration: flat field {} fetched from scanner {} ({} bytes)",
                  part.image, id, bytes->size());
      return SyncOutcome{SyncOutcome::Kind::FlatFieldFetched, bytes->size()};
    }
    OSTREL_WARN(calibration_log_target, "calibration: {} read from the scanner does not match its record (attempt {})",
                part.image, attempt);
  }
  // Both reads arrived but neither matched, so the record and image cannot be used together and
  // the copy is dropped.
  remove_cached_calibration(folder);
  return fail(unusable(fmt::format("its flat-field image {} does not match the record's hash", part.image)));
}

Result<SyncOutcome> sync_folder(const fs::path& folder, const scanners::ScannerUuid& uuid,
                                const ScannerFileReader& read) {
  const std::string id = scanners::uuid_hex24(uuid);
  auto text = read(std::string(calibration_file_name), scanners::calibration_record_max_bytes);
  if (!text.ok()) {
    // Only a definite "no such file" means the scanner has no calibration. Any other failure
    // returns before the removal below, so a broken transfer does not cost the library its copy.
    if (!is_missing(text.error()))
      return fail_fmt("the scanner's calibration could not be read: {}", text.error().text());
    if (remove_cached_calibration(folder))
      OSTREL_INFO(calibration_log_target, "calibration: scanner {} holds none; the copy in {} is removed", id,
                  log::escape_outside_text(folder.string()));
    return SyncOutcome{SyncOutcome::Kind::NoCalibration, 0};
  }
  const std::string_view record_text = as_text(*text);
  auto record = parse_calibration_record(record_text, uuid);
  if (!record.ok()) {
    remove_cached_calibration(folder);
    return fail(unusable(record.error()));
  }

  // The outcome tells of the image alone: when just the record is rewritten below, it is still
  // Current with 0 bytes.
  SyncOutcome outcome{SyncOutcome::Kind::Current, 0};
  // The image goes first, so the library's record never names an image
  // that is not there yet.
  if (record->uniformity) outcome = OSTREL_TRY(sync_flat_field(folder, id, *record->uniformity, read));

  const fs::path record_path = folder / calibration_file_name;
  auto held = read_regular_file(record_path, scanners::calibration_record_max_bytes);
  // Compared byte for byte, so an unchanged record is not rewritten and its file keeps its stamp.
  if (!held.ok() || *held != record_text) {
    OSTREL_TRY(write_file_replacing(record_path, record_text));
    OSTREL_INFO(calibration_log_target, "calibration: record of scanner {} copied to {}", id,
                log::escape_outside_text(record_path.string()));
  }

  std::error_code ec;
  // Runs after the record is in place, so an image is not removed while the library's old record
  // may still name it. A record without a flat field clears all of them. Failures go into `ec` and
  // are ignored: a leftover image does not fail the sync.
  for (const std::string& name : list_flat_field_images(folder)) {
    if (!record->uniformity || name != record->uniformity->image) fs::remove(folder / name, ec);
  }
  return outcome;
}

// ---- the scanner list's marks ----

struct Synced {};
// Taken from the steady clock, so setting the system time neither shortens nor stretches the wait.
struct RetryAt {
  std::chrono::steady_clock::time_point at;
};
using SyncMark = std::variant<Synced, RetryAt>;
using UuidKey = std::array<uint32_t, 3>;

// A scanner without an entry has not been tried since its mark was last dropped; `mutex` guards
// each access to `marks`.
struct SyncMarks {
  std::mutex mutex;
  std::map<UuidKey, SyncMark> marks;
};

SyncMarks& calibration_sync_marks() {
  // Allocated once and never destroyed, so a thread still running at process exit does not meet a
  // dead mutex or map.
  static SyncMarks& marks = *new SyncMarks;
  return marks;
}

UuidKey sync_key_of(const scanners::ScannerUuid& uuid) { return {uuid.w0, uuid.w1, uuid.w2}; }

}  // namespace

// True only for a file-system error with the "no entry" code; errors of other kinds give a null
// pointer here and count as not missing.
bool is_missing(const VelketError& e) {
  const auto* f = e.get_if<VelketError::Fs>();
  return f != nullptr && f->code == scanners::fs_noent;
}

Result<SyncOutcome> sync_calibration_from_scanner_in(const fs::path& folder, const scanners::ScannerUuid& uuid,
                                                     const ScannerFileReader& read) {
  auto outcome = sync_folder(folder, uuid, read);
  // Done after a failure as well, since the sync may have removed or replaced files before it
  // failed.
  forget_cached_calibration(uuid);
  return outcome;
}

Result<SyncOutcome> sync_calibration_from_scanner(const scanners::ScannerUuid& uuid, const ScannerFileReader& read) {
  auto folder = scanner_folder_path(uuid);
  if (!folder.ok()) {
    forget_cached_calibration(uuid);
    return fail(folder.error());
  }
  return sync_calibration_from_scanner_in(*folder, uuid, read);
}

// The runtime is captured by reference and must outlive the returned function; the interface is
// copied into it.
ScannerFileReader scanner_file_reader(scanners::UsbRuntime& rt, const usb::Interface& iface) {
  return [&rt, iface](const std::string& name, uint64_t max_bytes) {
    return scanners::read_scanner_file_blocking(rt, iface, name, max_bytes);
  };
}

void sync_listed_scanner_calibration(const scanners::ScannerUuid& uuid, scanners::UsbRuntime& rt,
                                     const usb::Interface& iface) {
  sync_listed_scanner_calibration_at(uuid, rt, iface, std::chrono::steady_clock::now());
}

// The caller's `now` serves both to test the old mark and to set the next retry, so the wait runs
// from the start of this call, not from the end of the sync.
void sync_listed_scanner_calibration_at(const scanners::ScannerUuid& uuid, scanners::UsbRuntime& rt,
                                        const usb::Interface& iface, std::chrono::steady_clock::time_point now) {
  SyncMarks& table = calibration_sync_marks();
  const UuidKey key = sync_key_of(uuid);
  {
    std::lock_guard lock(table.mutex);
    auto found = table.marks.find(key);
    // A Synced mark holds only while the library's copy still loads; if the copy is gone or fails
    // its check, control falls through to a new sync. A RetryAt mark blocks until its moment, and
    // at that moment the retry goes ahead.
    if (found != table.marks.end()) {
      if (std::holds_alternative<Synced>(found->second)) {
        // The marks mutex comes before the cache's: the load takes it here.
        if (load_cached_calibration(uuid)) return;
      } else if (now < std::get<RetryAt>(found->second).at) {
        return;
      }
    }
  }

  auto read_only = scanners::probe_scanner_fs_stat(rt, iface);
  // Only a probe that succeeds and answers true postpones the sync. A failed probe does not stop
  // it; the sync then meets the error itself.
  if (read_only.ok() && *read_only) {
    std::lock_guard lock(table.mutex);
    table.marks[key] = RetryAt{now + calibration_retry_delay};
    return;
  }

  bool seen = false;
  {
    // Noted before the sync, because a mark is set afterwards in every case. It keeps a scanner
    // that fails at each retry from logging the same message each time.
    std::lock_guard lock(table.mutex);
    seen = table.marks.contains(key);
  }
  const std::string id = scanners::uuid_hex24(uuid);
  auto outcome = sync_calibration_from_scanner(uuid, scanner_file_reader(rt, iface));

  // Taken only now, so that other scanners' marks stay reachable during the slow transfer.
  std::lock_guard lock(table.mutex);
  if (!outcome.ok()) {
    if (!seen)
      OSTREL_WARN(calibration_log_target, "calibration: scanner {}: {}", id,
                  log::escape_outside_text(outcome.error().chain()));
    table.marks[key] = RetryAt{now + calibration_retry_delay};
  } else if (outcome->kind == SyncOutcome::Kind::NoCalibration) {
    if (!seen) OSTREL_INFO(calibration_log_target, "calibration: scanner {} holds no calibration", id);
    table.marks[key] = RetryAt{now + calibration_retry_delay};
  } else {
    // Covers both Current and FlatFieldFetched: either way the library now holds a usable copy.
    table.marks[key] = Synced{};
  }
}

// Replaces a pending retry too, so the next listing goes by the library's copy instead of waiting
// or reading the scanner.
void mark_calibration_synced(const scanners::ScannerUuid& uuid) {
  SyncMarks& table = calibration_sync_marks();
  std::lock_guard lock(table.mutex);
  table.marks[sync_key_of(uuid)] = Synced{};
}

// With no mark left, the next listing goes to the scanner at once and may log its outcome again.
void forget_calibration_sync_mark(const scanners::ScannerUuid& uuid) {
  SyncMarks& table = calibration_sync_marks();
  std::lock_guard lock(table.mutex);
  table.marks.erase(sync_key_of(uuid));
}

// Drops the marks of scanners no longer listed, so one that is plugged in again is synced afresh.
// An empty list clears the table.
void prune_calibration_sync_marks(std::span<const scanners::ScannerUuid> listed) {
  SyncMarks& table = calibration_sync_marks();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.marks, [&](const auto& entry) {
    for (const auto& uuid : listed) {
      if (sync_key_of(uuid) == entry.first) return false;
    }
    return true;
  });
}

}  // namespace ostrel::pipeline
