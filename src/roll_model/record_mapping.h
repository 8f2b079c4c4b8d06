// Between an open roll and its record: what opening takes from
// "session.json" (the frames with their edits, the roll's grade and export
// fields), and the record the roll's state makes when it is written back
// (gui/roll/roll_record.h writes it). Damaged values in a record are
// repaired with a WARN line each, never a crash.
#pragma once

#include "records/export_settings.h"
#include "records/session.h"
#include "roll_model/roll_model.h"

#include <cstdint>
#include <filesystem>

namespace ostrel::gui {

// Repairs what a record may hold that the screens cannot use, with one WARN
// line per kind of repair naming the roll folder (a defect preset above 3
// is kept as it is, and acts as Moderate); heal spots with a non-finite field or a radius
// outside 0 .. `height` are dropped and counted; a frame whose x_start
// passes its x_end is dropped; frames out of order are sorted by center_x
// together with all their data; a non-finite level reads as the identity.
void repair_roll_record(SessionJson& record, uint32_t height, const std::filesystem::path& folder);

// Fills the roll from its record (already repaired): the roll's grade (a
// record with conversion off and identity levels starts afresh), the Legacy
// decisions, the frames numbered from 1 and fixed, every per-frame edit, the
// roll levels from the first calibrated frame, and the export fields (empty
// EXIF fields show the application's defaults, which the record takes only
// once the fields are edited or the roll is exported).
void apply_roll_record(RollModel& roll, const ExifDefaults& exif_defaults);

// The record as the roll now stands: its frames in list order with their
// edits, the grade and the export fields, on top of what `roll.session`
// holds otherwise. Non-finite levels are written as the identity.
SessionJson roll_record_of(const RollModel& roll);

// The roll-wide colour (conversion, levels, correction, method) written
// into the record.
void copy_roll_colour(const RollModel& roll, SessionJson& record);

// The roll's export choices and EXIF texts as the record's "export" block.
ExportSnapshot export_snapshot_of(const RollModel& roll);

}  // namespace ostrel::gui
