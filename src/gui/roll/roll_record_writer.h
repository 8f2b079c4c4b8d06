// A roll's record writer: the interface thread hands it a copy of the
// record and goes on; a background thread writes it through the records'
// one writer. Only the latest copy matters, so one handed over while an
// older one still waits replaces it: a burst of changes (a filling grid,
// a recalibration) costs one write, not one per change. `flush` waits
// until what was handed over is on disk, which a save the user asked for,
// closing a roll and quitting do. Shared between the interface thread and
// the writer's thread; every member is safe from either. A writer moved
// from (its roll moved into the list of open rolls) has nothing to wait
// for and starts anew when handed a record.
#pragma once

#include "base/result.h"
#include "records/session.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::gui {

class RollRecordWriter {
 public:
  // How a record is written; the records' own writer but in tests. It
  // logs nothing: the roll logs when its saves stop and start working.
  using WriteRecord = std::function<Result<void>(const std::filesystem::path&, const SessionJson&)>;

  explicit RollRecordWriter(WriteRecord write = write_session_json_unlogged);

  // Hands the record over to be written into `folder`. The writer's thread
  // starts when none runs; when none can start, the record is written here.
  void submit(const std::filesystem::path& folder, SessionJson record);

  // Waits until every record handed over is written; the last write's outcome
  // (success when nothing was ever written).
  Result<void> flush();

  // Waits as flush does, leaving the outcome to be taken.
  void wait_until_idle() const;

  // The outcome of the last write finished since the last call, if any.
  std::optional<Result<void>> take_finished();

  // How many records were written since the writer was made.
  uint64_t writes() const;

 private:
  struct Shared {
    WriteRecord write;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::optional<std::pair<std::filesystem::path, SessionJson>> pending;
    bool thread_running = false;
    std::optional<std::string> last_error;  // of the last write
    bool finished_unseen = false;
    uint64_t writes = 0;
  };
  static void write_pending(Shared& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel::gui
