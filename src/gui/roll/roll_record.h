// Between an open roll and its record: what opening takes from
// "session.json" (the frames with their edits, the roll's grade and export
// fields), and the record written back whenever the roll saves. Damaged
// values in a record are repaired with a WARN line each, never a crash.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "records/export_settings.h"

#include <optional>
#include <string>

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
void apply_roll_record(RollSession& roll, const ExifDefaults& exif_defaults);

// The record as the roll now stands: its frames in list order with their
// edits, the grade and the export fields, on top of what `roll.session`
// holds otherwise. Non-finite levels are written as the identity.
SessionJson roll_record_of(const RollSession& roll);

// Brings every numbered frame's history in line with its values, then
// writes the roll's record ("session.json") through the roll's writer,
// waits until it is on disk and marks the roll saved. The record in memory
// takes the new copy and the roll is marked saved even when the write fails
// (the library then shows the roll as it stands); the error is returned and
// kept in `save_failure` until a save succeeds.
Result<void> save_roll_session(RollSession& roll);

// The same save for a filling grid's batches of first levels and turns,
// which come by themselves: the record in memory is made at once and
// handed to the writer, which writes it in the background; copies handed
// over faster than they are written are written once.
void queue_roll_save(RollSession& roll);

// Waits until the roll's record stands on disk as it is in memory: a
// change not yet handed over (`record_unwritten`, or grid changes kept
// for their batch) is saved, then what
// the writer holds is written. For closing a roll, switching away from it
// and quitting. The last write's outcome.
Result<void> commit_roll_record(RollSession& roll);

// Once per update: a background write that finished sets or clears
// `save_failure`.
void take_roll_record_outcome(RollSession& roll);

// Writes the roll-wide colour alone into the record (the frames, aspect and
// orientation setting stay as they were), then saves as above.
Result<void> save_roll_session_settings(RollSession& roll);

// Puts the roll's export settings in place of the record's "export" and
// writes it, EXIF texts shown from the library's defaults included (only an
// edit of the Export tab's fields or an export calls it); the roll is not marked saved (the library's copy has nothing
// it shows from there).
Result<void> save_session_export_fields(RollSession& roll);

// The line the frame view shows while the roll's saves fail.
std::optional<std::string> save_failure_line(const RollSession& roll);

// The roll's export choices and EXIF texts as the record's "export" block.
ExportSnapshot export_snapshot_of(const RollSession& roll);

}  // namespace ostrel::gui
