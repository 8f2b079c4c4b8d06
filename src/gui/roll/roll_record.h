// Saving an open roll: its record ("session.json", made from the model by
// roll_model/record_mapping.h) written back through the roll's writer,
// waited for or in the background, and what a failed write leaves shown.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/screen_messages.h"
#include "records/export_settings.h"
#include "roll_model/record_mapping.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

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

// How long a roll whose save failed waits before its record is written
// again by itself: a folder that refuses writes is asked now and then, not
// at every update.
inline constexpr std::chrono::seconds save_retry_interval{3};

// Once per update: while the roll's last save failed, its record is handed
// to its writer again every `save_retry_interval` on the roll's clock, so
// that it reaches the disk once the folder takes writes again, with no edit
// to make it; the outcome is taken as every background write's is.
void retry_failed_save(RollSession& roll);

// The next update tries the failed save at once (the library came back).
void retry_failed_save_now(RollSession& roll);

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

// Once per update, after the rolls' saves: the status line that an edit's
// failed save filled goes once no open roll's save fails so any more (the
// folder took the record again, or the roll was closed); another status
// stays.
void drop_outlived_save_status(ScreenMessages& messages, const std::vector<RollSession>& rolls);

}  // namespace ostrel::gui
