// A roll whose scan was killed (a crash, the memory killer, a full or
// failing disk) is put right when the window lists or opens it: its scan
// file gets every whole strip it holds, its infrared dust map is built
// again, its record's width follows the file, and its frames are found
// again once it is opened. A roll that a scan of this run still writes is
// never touched.
#pragma once

#include "base/error.h"
#include "library/roll_list.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "records/session.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::gui {

// Whether the roll's "image.tiff" is a symbolic link, and if so logs that
// the roll is not opened, naming the link's target. Such a roll is neither
// recovered nor opened.
bool log_linked_scan(const std::filesystem::path& folder);

// The note a recovery leaves in the roll's folder, so that a start killed
// during or after the recovery still says that the roll was cut short: it
// is written before the scan file is touched and removed once the roll's
// card has shown the recovery.
inline constexpr const char* recovery_note_name = "recovery-note";

// Removes the recovery note of the roll in `folder` (its card has shown it).
void forget_recovery_note(const std::filesystem::path& folder);

// The note that the frames of a recovered roll are still to be found: a
// recovery writes it with the recovery note, before the scan file is
// touched, and only a detection over the whole recovered roll whose frames
// were saved takes it away. So a start killed anywhere in the recovery, or
// one that ended before the roll was opened, leaves the frames to be found
// when the roll is next opened, as an uninterrupted recovery does.
inline constexpr const char* frames_due_note_name = "frames-due";

// Whether the roll in `folder` still waits for its frames to be found.
bool frames_due_noted(const std::filesystem::path& folder);

// Removes that note once the frames found over the whole roll are saved.
void forget_frames_due(const std::filesystem::path& folder);

// Runs the reopening on the folder unless it is among `written_by_scans`,
// the folders scans of this run still write into. `record` is the roll's record as read (may be null); when the scan
// file was recovered and the record says the scan reached further than the
// file, the record is cut to the file's width and written; a record that
// does not say "compacted" of a trimmed file is marked so and written. The reach when
// the scan file was recovered; none otherwise, also when the reopening
// failed (logged; the roll then stays as it was). `logged_fault`, when
// given, holds what was last logged as wrong with the scan file: the same
// fault is not logged again. `failure`, when given, takes the reopening's
// error. `watch` is told how far the recovery has come. The strips and
// columns of the reach are those the roll keeps, after a cut at its end.
// `write_fault`: the scan file's disk, as the window's scans see it.
std::optional<library::RecoveredReach> recover_killed_roll(std::span<const std::filesystem::path> written_by_scans,
                                                           const std::filesystem::path& folder, SessionJson* record,
                                                           std::optional<std::string>* logged_fault = nullptr,
                                                           std::optional<Error>* failure = nullptr,
                                                           const pipeline::RecoveryWatch& watch = {},
                                                           const pipeline::ScanWriteFault& write_fault = {});

// Why a roll whose reopening failed cannot be opened, in a sentence.
std::string unrecovered_roll_text(const Error& error);

// The same for one roll of the library's list, marking the entry as
// recovered (its record and size read again) or as one that could not be.
void recover_listed_roll(library::RollListEntry& entry, std::span<const std::filesystem::path> written_by_scans,
                         const pipeline::RecoveryWatch& watch = {});

// What the window says at its start about the rolls of the list it
// recovered, one sentence a roll: "Recovered {roll}: its scan was cut short;
// {N} strips were kept.", or for a finished scan whose smaller levels were
// damaged and made again, "Repaired {roll}: …", or for a roll cut short
// before its first strip that it holds no picture and what to do; none
// when it recovered none.
std::optional<std::string> recovered_rolls_notice(const std::vector<library::RollListEntry>& library_rolls);

}  // namespace ostrel::gui
