// Starting an export of an open roll's chosen frames, and taking its
// messages back. Everything the export thread needs is gathered here on the
// interface thread into one ExportJob, so that the thread never reads the
// roll: the frames with their render settings, turns, names and heal spots,
// the EXIF texts, and the export folder, which is created here together
// with its "metadata.json". The frames' defect masks, which take reading
// their heat-map windows, are chosen here (kinds and thresholds) and made
// on the export thread, on descriptors of its own.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"
#include "library/export_job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

inline constexpr std::string_view export_metadata_file_name = "metadata.json";

// The scan's stored time ("2026-05-04T21:49:12Z") in the EXIF form
// "2026:05:04 21:49:12"; empty for a text shorter than 19 characters.
std::string scan_exif_date(std::string_view datetime);

// "metadata.json" for an export of `count` frames into the folder named
// `folder_name` (none: straight into the chosen directory): the roll's EXIF
// texts as typed, the export's choices and the scan's facts, keys in byte
// order, indented by two. A text that is not valid UTF-8 cannot be written
// as JSON: that is an error.
Result<std::string> export_metadata_text(const RollSession& roll, const std::optional<std::string>& folder_name,
                                         uint64_t count);

// The frame's combined defect mask as the export job carries it: the kinds
// whose repair is on for the frame, over its window of the heat maps; none
// when no kind gives a mask. What the export thread makes for the frame.
std::optional<library::FrameDefectMasks> export_defect_masks(const RollSession& roll, uint32_t frame);

// Starts the export of the frames at `positions` (in roll order, at least
// one) into `out_dir`, or of one contact sheet of them. The caller has
// checked that `out_dir` is set and that no export of the roll runs. A
// failure lands in `export_error`. The outcome of noting the export's
// folder in the home folder, which the export goes on without.
Result<void> start_export(RollSession& roll, const std::vector<size_t>& positions, const RepaintHandle& repaint,
                          bool contact_sheet);

// Takes the running export's messages: the latest progress into
// `export_status`, and its end. A finished export stores its count and
// saves the roll's export fields; a failed one its text in `export_error`.
// True when something changed. Called once per frame update for every
// open roll.
bool take_export_messages(RollSession& roll);

}  // namespace ostrel::gui
