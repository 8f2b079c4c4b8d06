/*
 * Passes records through a one-place slot to a worker that empties it and then ends. `submit`
 * fills the slot and starts a worker if none runs, `write_pending` is that worker's loop, and the
 * waiting calls sleep until `thread_running` falls. The thread holds `Shared` by its own shared
 * pointer, so the state outlives a writer destroyed meanwhile.
 */
#include "gui/roll/roll_record_writer.h"

#include "base/log.h"
#include "gui/services/background_threads.h"

#include <utility>

namespace ostrel::gui {
namespace {

Result<void> outcome_of(const std::optional<std::string>& error) {
  if (error) return fail(*error);
  return {};
}

}  // namespace

RollRecordWriter::RollRecordWriter(WriteRecord write) : shared_(std::make_shared<Shared>()) {
  // Set before any thread exists and not changed afterwards, which lets `write_pending` call it
  // without the lock.
  shared_->write = std::move(write);
}

// Writes what waits until nothing does; the lock is let go while writing,
// so that the interface thread can hand a newer copy over meanwhile.
void RollRecordWriter::write_pending(Shared& shared) {
  std::unique_lock lock(shared.mutex);
  while (shared.pending) {
    auto [folder, record] = std::move(*shared.pending);
    shared.pending.reset();
    lock.unlock();
    Result<void> written = shared.write(folder, record);
    lock.lock();
    // A success clears an earlier failure: only the latest write's outcome is kept.
    shared.last_error = written.ok() ? std::nullopt : std::optional(fmt::format("{}", written.error()));
    shared.finished_unseen = true;
    ++shared.writes;
  }
  // Cleared under the same lock that found the slot empty. A concurrent `submit` thus either has
  // its record taken by this loop or sees no thread and starts one; none is left lying.
  shared.thread_running = false;
  shared.idle.notify_all();
}

void RollRecordWriter::submit(const std::filesystem::path& folder, SessionJson record) {
  if (!shared_) *this = RollRecordWriter();  // moved from: starts anew
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.emplace(folder, std::move(record));
    if (shared_->thread_running) return;
    // Raised before the thread starts, so a second `submit` starts no other and a `flush` right
    // after this one waits.
    shared_->thread_running = true;
  }
  auto started = spawn_background(ThreadSpec{.name = "session-writer"},
                                  [shared = shared_] { write_pending(*shared); });
  if (started.ok()) return;
  OSTREL_WARN("ostrel", "the roll's record is written on the interface thread: {}", started.error());
  // The flag is still raised here; this call writes the record and lowers it, without which
  // `flush` would wait forever.
  write_pending(*shared_);
}

Result<void> RollRecordWriter::flush() {
  if (!shared_) return {};
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return !shared_->thread_running; });
  // The caller gets this outcome directly, so `take_finished` does not report it again.
  shared_->finished_unseen = false;
  return outcome_of(shared_->last_error);
}

void RollRecordWriter::wait_until_idle() const {
  if (!shared_) return;
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return !shared_->thread_running; });
}

std::optional<Result<void>> RollRecordWriter::take_finished() {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->finished_unseen) return std::nullopt;
  shared_->finished_unseen = false;
  return outcome_of(shared_->last_error);
}

uint64_t RollRecordWriter::writes() const {
  if (!shared_) return 0;
  std::lock_guard lock(shared_->mutex);
  return shared_->writes;
}

}  // namespace ostrel::gui
