#include "gui/roll/roll_record.h"

#include "base/error.h"
#include "base/log.h"
#include "roll_model/frame_history.h"

#include <fmt/format.h>

#include <vector>

namespace ostrel::gui {
namespace {

// A full disk is said the way the photographer knows it; the system's own
// words, with the file's path, go to the log with the failed write. A
// refused save is tried again every few seconds: the log says when saving
// stops working (again only for another reason) and when it works again,
// not at every try.
void note_write_outcome(RollSession& roll, const Result<void>& written) {
  if (written.ok()) {
    if (roll.save_failure)
      OSTREL_INFO("ostrel", "[session] {} written again",
                  log::escape_outside_text((roll.folder / session_file_name).string()));
    roll.save_failure.reset();
    return;
  }
  std::string failure = save_failure_of(written.error());
  if (roll.save_failure != failure)
    OSTREL_ERROR("ostrel", "[session] write failed: {}", log::escape_outside_text(fmt::format("{}", written.error())));
  roll.save_failure = std::move(failure);
}

// Hands the record to the roll's writer and keeps it as the roll's copy in
// memory, which is the latest whether or not the file could be written.
// `wait`: returns once it is on disk, with the write's outcome. A failed
// write is remembered for the frame view; the next save writes everything
// again.
Result<void> write_roll_record(RollSession& roll, SessionJson record, bool mark_saved, bool wait) {
  roll.record_writer.submit(roll.folder, record);
  roll.session = std::move(record);
  roll.record_unwritten = false;
  if (mark_saved) roll.saved = true;
  if (!wait) return {};
  Result<void> written = roll.record_writer.flush();
  note_write_outcome(roll, written);
  return written;
}

// The full record: every numbered frame's history compacted first, since
// compaction changes the roll.
SessionJson full_roll_record(RollSession& roll) {
  std::vector<uint32_t> numbers;
  numbers.reserve(roll.frames.size());
  for (const pipeline::FrameSpan& f : roll.frames)
    if (f.number != 0) numbers.push_back(f.number);
  for (const uint32_t n : numbers) compact_frame_ops(roll, n);
  roll.grid_changes_unsaved = 0;  // the whole roll is written
  return roll_record_of(roll);
}

}  // namespace

Result<void> save_roll_session(RollSession& roll) {
  return write_roll_record(roll, full_roll_record(roll), true, true);
}

void queue_roll_save(RollSession& roll) { (void)write_roll_record(roll, full_roll_record(roll), true, false); }

Result<void> commit_roll_record(RollSession& roll) {
  if (roll.record_unwritten || roll.grid_changes_unsaved > 0) return save_roll_session(roll);
  Result<void> written = roll.record_writer.flush();
  note_write_outcome(roll, written);
  return written;
}

void take_roll_record_outcome(RollSession& roll) {
  std::optional<Result<void>> finished = roll.record_writer.take_finished();
  if (!finished) return;
  note_write_outcome(roll, *finished);
}

void retry_failed_save(RollSession& roll) {
  if (!roll.save_failure) {
    roll.save_retry_at.reset();
    return;
  }
  const auto now = monotonic_now(roll.clock);
  if (!roll.save_retry_at) roll.save_retry_at = now + save_retry_interval;
  if (now < *roll.save_retry_at) return;
  roll.save_retry_at = now + save_retry_interval;
  // The record in memory is the latest; written again as it is, the library's
  // card (which shows it already) is not made again at every try.
  if (roll.record_unwritten || roll.grid_changes_unsaved > 0) queue_roll_save(roll);
  else roll.record_writer.submit(roll.folder, roll.session);
}

void retry_failed_save_now(RollSession& roll) {
  if (roll.save_failure) roll.save_retry_at = std::chrono::steady_clock::time_point::min();
}

Result<void> save_roll_session_settings(RollSession& roll) {
  SessionJson record = roll.session;
  copy_roll_colour(roll, record);
  return write_roll_record(roll, std::move(record), true, true);
}

Result<void> save_session_export_fields(RollSession& roll) {
  // Only an edit of the Export tab's fields or an export calls this: what
  // the fields show is now the roll's own.
  roll.exif_from_defaults = false;
  SessionJson record = roll.session;
  record.export_fields = export_snapshot_of(roll);
  return write_roll_record(roll, std::move(record), false, true);
}

std::optional<std::string> save_failure_line(const RollSession& roll) {
  if (!roll.save_failure) return std::nullopt;
  return save_failure_sentence(*roll.save_failure);
}

void drop_outlived_save_status(ScreenMessages& messages, const std::vector<RollSession>& rolls) {
  if (!messages.status || !is_save_failure_sentence(*messages.status)) return;
  for (const RollSession& roll : rolls)
    if (save_failure_line(roll) == messages.status) return;
  messages.status.reset();
}

}  // namespace ostrel::gui
