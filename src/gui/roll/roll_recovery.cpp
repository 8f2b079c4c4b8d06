#include "gui/roll/roll_recovery.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_title.h"
#include "gui/roll/written_length.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_trim.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

bool regular_file_there(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void write_note(const fs::path& path, std::string_view text) {
  if (auto written = replace_file_contents(path, text); !written.ok())
    OSTREL_WARN("ostrel", "the recovery of the roll in {} could not be noted: {}",
                log::escape_outside_text(path.parent_path().string()), written.error());
}

constexpr std::string_view cut_short_note = "the scan of this roll was cut short\n";
constexpr std::string_view repaired_levels_note =
    "the smaller levels of this roll's finished scan file were damaged and made again\n";

// Both notes, the frames' first: a kill between the two leaves the frames
// to be found without a card that says the roll was recovered, never the
// other way round. The recovery note says what was put right, so that a
// start after one that repaired a finished scan's levels does not call the
// scan cut short.
void note_recovery(const fs::path& folder, bool levels_repaired) {
  write_note(folder / frames_due_note_name, "the frames of this roll are still to be found\n");
  write_note(folder / recovery_note_name, levels_repaired ? repaired_levels_note : cut_short_note);
}

bool recovery_noted(const fs::path& folder) { return regular_file_there(folder / recovery_note_name); }

// Whether the roll's recovery note is that of a finished scan's levels made
// again; any other note, or one that does not read, is a scan cut short.
bool repair_noted(const fs::path& folder) {
  auto text = read_regular_file(folder / recovery_note_name, 4096);
  return text.ok() && *text == repaired_levels_note;
}

void remove_note(const fs::path& note) {
  if (::unlink(note.c_str()) != 0 && errno != ENOENT)
    OSTREL_WARN("ostrel", "the recovery note {} could not be removed: {}", log::escape_outside_text(note.string()),
                os_error_text(errno));
}

// A kill while the end-of-film countdown ran: left alone, the countdown
// would have run out and stopped the scan where the record says, so the
// roll is stopped there as that stop would have done.
void take_end_of_film_cut(const fs::path& folder, SessionJson& record) {
  if (!record.scan.end_of_film_cut_px) return;
  const uint32_t cut = *record.scan.end_of_film_cut_px;
  record.scan.end_of_film_cut_px.reset();
  if (!record.scan.trimmed && cut != 0) {
    record.scan.frontier_px = cut;
    record.scan.trimmed = true;
    OSTREL_INFO("ostrel",
                "the scan of the roll in {} was cut short while it was about to stop at the end of its "
                "film; it ends at column {}, where it would have stopped",
                log::escape_outside_text(folder.string()), cut);
  }
  write_fixed_record(folder, record);
}

// A scan stopped at the end of its film wrote its cut into the record at
// once; a kill while it finished left the file whole. The cut is made now,
// as the finishing would have made it. The file's width after it.
uint32_t finish_end_of_film_cut(const fs::path& folder, const SessionJson* record, uint32_t width) {
  if (record == nullptr || !record->scan.trimmed || record->scan.compacted) return width;
  const uint32_t limit = record->scan.frontier_px;
  if (limit == 0 || limit >= width) return width;
  auto cut = pipeline::end_scan_file_at(folder / "image.tiff", limit);
  if (!cut.ok()) {
    OSTREL_WARN("ostrel", "the roll in {} keeps its columns past {}: {}", log::escape_outside_text(folder.string()),
                limit, cut.error());
    return width;
  }
  if (!*cut) return width;
  OSTREL_INFO("ostrel", "the roll in {} now ends at column {}, where its scan was stopped",
              log::escape_outside_text(folder.string()), limit);
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  return file.ok() ? std::min(width, written_length(*file->layout)) : width;
}

// A scan file that was never finalised and that the recovery may write.
bool scan_unfinalised(const fs::path& folder) {
  const fs::path scan = folder / "image.tiff";
  if (::access(scan.c_str(), W_OK) != 0) return false;
  auto file = pipeline::open_scan_file(scan);
  return file.ok() && file->loaded_levels == 0;
}

}  // namespace

bool log_linked_scan(const fs::path& folder) {
  const auto link = pipeline::roll_scan_link(folder);
  if (!link) return false;
  OSTREL_WARN("ostrel", "the roll in {} is not opened: its image.tiff is a link to {}",
              log::escape_outside_text(folder.string()), log::escape_outside_text(link->string()));
  return true;
}

void forget_recovery_note(const fs::path& folder) { remove_note(folder / recovery_note_name); }

bool frames_due_noted(const fs::path& folder) { return regular_file_there(folder / frames_due_note_name); }

void forget_frames_due(const fs::path& folder) { remove_note(folder / frames_due_note_name); }

std::string unrecovered_roll_text(const Error& error) {
  // Its sentence says why already.
  for (const Error* e = &error; e != nullptr; e = e->cause.get())
    if (e->kind == &another_name_kind) return e->message;
  if (is_out_of_space(error))
    return "This roll cannot be opened yet: its scan was cut short, and the disk that holds the library has no room "
           "to put it right. Free some space, then start Ostrel again.";
  return fmt::format("This roll cannot be opened: its scan file cannot be used ({:#}).", error);
}

std::optional<library::RecoveredReach> recover_killed_roll(std::span<const fs::path> written_by_scans,
                                                           const fs::path& folder, SessionJson* record,
                                                           std::optional<std::string>* logged_fault,
                                                           std::optional<Error>* failure,
                                                           const pipeline::RecoveryWatch& watch,
                                                           const pipeline::ScanWriteFault& write_fault) {
  const fs::path wanted = comparable_folder(folder);
  if (std::find(written_by_scans.begin(), written_by_scans.end(), wanted) != written_by_scans.end())
    return std::nullopt;
  if (log_linked_scan(folder)) return std::nullopt;
  const uint32_t pulse = record != nullptr && record->film ? record->film->pulse_us[3] : 0;
  bool noted = recovery_noted(folder);
  if (!noted && scan_unfinalised(folder)) {
    note_recovery(folder, false);
    noted = true;
  }
  auto reopened = pipeline::reopen_roll_after_kill(folder, pulse, watch, write_fault);
  if (!reopened.ok()) {
    // Whether or not a scan was ever cut short, what is wrong is the file;
    // said once, not again at every listing and opening of the roll.
    const std::string fault = reopened.error().chain();
    if (logged_fault == nullptr || *logged_fault != fault)
      OSTREL_WARN("ostrel", "the scan file of the roll in {} cannot be used: {}",
                  log::escape_outside_text(folder.string()), reopened.error());
    if (logged_fault != nullptr) *logged_fault = fault;
    if (failure != nullptr) *failure = reopened.error();
    return std::nullopt;
  }
  if (logged_fault != nullptr) logged_fault->reset();
  if (record != nullptr) {
    if (watch) watch(pipeline::RecoveryStep::record, 0, 1);
    follow_trimmed_file(folder, *record);
    take_end_of_film_cut(folder, *record);
  }
  if (watch) watch(pipeline::RecoveryStep::end_cut, 0, 1);
  const uint32_t width = finish_end_of_film_cut(folder, record, reopened->width_px);
  // A finalisation cut short leaves a file that opens: its note comes now.
  if (reopened->scan_recovered && !noted) note_recovery(folder, reopened->levels_repaired);
  if (!reopened->scan_recovered && !noted) return std::nullopt;
  const bool levels_repaired = reopened->levels_repaired || (!reopened->scan_recovered && repair_noted(folder));
  // The record follows the file: the columns past the kept strips are gone.
  if (record != nullptr && record->scan.frontier_px > width) {
    if (watch) watch(pipeline::RecoveryStep::record, 0, 1);
    record->scan.frontier_px = width;
    write_fixed_record(folder, *record);
  }
  // Recovered by a start that did not get as far as finding the frames, or
  // whose frames were never found over the whole roll: they are found when
  // the roll is opened.
  const bool frames_due =
      reopened->scan_recovered || frames_due_noted(folder) || record == nullptr || record->frames.empty();
  // A cut at the end kept fewer strips than the recovery: the card counts
  // those the roll holds.
  const uint32_t strips = std::min(reopened->strips, (width + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE);
  return library::RecoveredReach{strips, width, frames_due, true, levels_repaired};
}

void recover_listed_roll(library::RollListEntry& entry, std::span<const fs::path> written_by_scans,
                         const pipeline::RecoveryWatch& watch) {
  std::optional<Error> failure;
  auto reach = recover_killed_roll(written_by_scans, entry.folder, entry.session ? &*entry.session : nullptr,
                                   &entry.scan_fault, &failure, watch);
  entry.unrecovered.reset();
  entry.unrecovered_for_now = failure && is_out_of_space(*failure);
  if (failure) entry.unrecovered = unrecovered_roll_text(*failure);
  // Whatever the recovery changed, the card shows the folder as it now is:
  // an end cut also shrinks a roll that no kill cut short.
  entry.size_bytes = library::dir_size_bytes(entry.folder);
  // The recovery may have made the dust map again.
  entry.dust_map_reach = pipeline::read_dust_map_reach(entry.folder);
  if (reach) entry.recovered = reach;
}

std::optional<std::string> recovered_rolls_notice(const std::vector<library::RollListEntry>& library_rolls) {
  std::string text;
  for (const library::RollListEntry& entry : library_rolls) {
    if (!entry.recovered) continue;
    std::string title = roll_card_title(entry);
    if (title.empty()) title = entry.folder.filename().string();
    const uint32_t strips = entry.recovered->strips;
    if (!text.empty()) text += ' ';
    if (entry.recovered->damaged_levels) {
      text += fmt::format(
          "Repaired {}: one of the smaller levels of its scan file was damaged and has been made again from the "
          "full-size scan, so nothing was lost. If this happens again, check the disk that holds the library.",
          title);
      continue;
    }
    // A scan stopped before its first strip reached the disk left nothing
    // to recover.
    if (strips == 0)
      text += fmt::format(
          "{}: its scan was cut short before its first strip was written, so it holds no picture; scan the film again, "
          "and delete this roll in the Scan History.",
          title);
    else
      text += fmt::format("Recovered {}: its scan was cut short; {} {} kept.", title, strips,
                          strips == 1 ? "strip was" : "strips were");
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace ostrel::gui
