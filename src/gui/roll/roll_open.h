// Reading a roll of the library, moving between open rolls and closing one.
// Everything here runs on the interface thread. Opening a roll of the
// library on the whole state is gui/app/library_roll_open.h's.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "library/roll_list.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// The open roll with this id among the application's open rolls, if any.
RollSession* open_roll_by_id(std::vector<RollSession>& rolls, uint64_t id);

// A folder path as rolls are compared: component by component, without the
// trailing separator a typed path may carry.
std::filesystem::path comparable_folder(const std::filesystem::path& p);

// The one place a roll's "image.tiff" is opened for viewing.
Result<pipeline::ScanFile> open_roll_scan_file(const std::filesystem::path& folder);

// "{display name} - {scan name}" when the roll's record has a scan name
// (blanks trimmed), else the display name alone; read afresh from the folder.
std::string roll_label(const std::filesystem::path& folder);

// Everything opening a roll reads, without starting a thread: the scan file,
// the record (the defaults when it is missing or does not read; an
// unreadable file is kept aside), the scanned width and the roll's state
// from the record. Fails with the scan file's reason.
Result<RollSession> load_library_roll(const std::filesystem::path& folder, uint64_t id, const NewRollDefaults& defaults,
                                      const ExifDefaults& exif_defaults, const Clock& clock);

// Makes the roll current: the roll that was current is suspended, the new
// one gets its viewer back at its saved position and zoom (a viewer that
// cannot open says so in `messages.status`). Clears `messages.text`, also
// when no roll has that id.
void activate_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll, uint64_t id,
                           const RepaintHandle& repaint, ScreenMessages& messages);

// For a roll that stops being current: writes what its record holds
// unwritten (commit_roll_record), keeps its view's position and zoom (once
// the view was fitted) and drops its viewer, whose loaders end; its open
// frame and heal mode stay.
void suspend_roll_session(RollSession& roll);

// Closes the roll once its record stands on disk as it is in memory,
// keeping its work for its next opening (`kept_roll_work`, by folder).
// Closing the current roll leaves no roll current. A roll a scan writes
// into is spared by close_unscanned_roll (gui/scan/run/roll_scanning.h).
void close_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                        std::map<std::filesystem::path, KeptRollWork>& kept_roll_work, uint64_t id);

}  // namespace ostrel::gui
