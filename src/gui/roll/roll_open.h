// Reading a roll of the library: its scan file, its record and the roll's
// state from them, and finding an open roll. Everything here runs on the
// interface thread. Moving between open rolls and closing one is the frame
// view's (gui/frame_view/roll_switch.h), as it keeps and drops the viewer;
// opening a roll of the library on the whole state is
// gui/app/library_roll_open.h's.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "library/roll_list.h"

#include <cstdint>
#include <filesystem>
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

}  // namespace ostrel::gui
