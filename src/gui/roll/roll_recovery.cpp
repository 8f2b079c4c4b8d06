#include "gui/roll/roll_recovery.h"

#include "base/log.h"
#include "gui/roll/roll_open.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_trim.h"

#include <algorithm>

namespace ostrel::gui {

namespace fs = std::filesystem;

namespace {

void write_fixed_record(const fs::path& folder, const SessionJson& record) {
  if (auto saved = write_session_json(folder, record); !saved.ok())
    OSTREL_WARN("ostrel", "the record of the roll in {} could not be written: {}",
                log::escape_outside_text(folder.string()), saved.error());
}

// A trim killed between its rename and the record's write left a trimmed
// file under a record that still offers the trim and a new detection.
void follow_trimmed_file(const fs::path& folder, SessionJson& record) {
  if (record.scan.compacted) return;
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  if (!file.ok()) return;
  auto trimmed = pipeline::scan_file_was_trimmed(*file);
  if (!trimmed.ok() || !*trimmed) return;
  record.scan.compacted = true;
  OSTREL_WARN("ostrel", "the scan of the roll in {} was trimmed but its record did not say so; it does now",
              log::escape_outside_text(folder.string()));
  write_fixed_record(folder, record);
}

}  // namespace

bool log_linked_scan(const fs::path& folder) {
  const auto link = pipeline::roll_scan_link(folder);
  if (!link) return false;
  OSTREL_WARN("ostrel", "the roll in {} is not opened: its image.tiff is a link to {}",
              log::escape_outside_text(folder.string()), log::escape_outside_text(link->string()));
  return true;
}

std::optional<library::RecoveredReach> recover_killed_roll(std::span<const fs::path> written_by_scans,
                                                           const fs::path& folder, SessionJson* record,
                                                           std::optional<std::string>* logged_fault) {
  const fs::path wanted = comparable_folder(folder);
  if (std::find(written_by_scans.begin(), written_by_scans.end(), wanted) != written_by_scans.end()) return std::nullopt;
  if (log_linked_scan(folder)) return std::nullopt;
  const uint32_t pulse = record != nullptr && record->film ? record->film->pulse_us[3] : 0;
  auto reopened = pipeline::reopen_roll_after_kill(folder, pulse);
  if (!reopened.ok()) {
    // Whether or not a scan was ever cut short, what is wrong is the file;
    // said once, not again at every listing and opening of the roll.
    const std::string fault = reopened.error().chain();
    if (logged_fault == nullptr || *logged_fault != fault)
      OSTREL_WARN("ostrel", "the scan file of the roll in {} cannot be used: {}",
                  log::escape_outside_text(folder.string()), reopened.error());
    if (logged_fault != nullptr) *logged_fault = fault;
    return std::nullopt;
  }
  if (logged_fault != nullptr) logged_fault->reset();
  if (record != nullptr) follow_trimmed_file(folder, *record);
  if (!reopened->scan_recovered) return std::nullopt;
  // The record follows the file: the columns past the kept strips are gone.
  if (record != nullptr && record->scan.frontier_px > reopened->width_px) {
    record->scan.frontier_px = reopened->width_px;
    write_fixed_record(folder, *record);
  }
  return library::RecoveredReach{reopened->strips, reopened->width_px, true};
}

void recover_listed_rolls(std::vector<library::RollListEntry>& library_rolls, std::span<const fs::path> written_by_scans) {
  for (library::RollListEntry& entry : library_rolls) {
    auto reach = recover_killed_roll(written_by_scans, entry.folder, entry.session ? &*entry.session : nullptr,
                                     &entry.scan_fault);
    if (!reach) continue;
    entry.recovered = reach;
    entry.size_bytes = library::dir_size_bytes(entry.folder);
  }
}


}  // namespace ostrel::gui
