// The recovery of the library's killed rolls, run on a thread of its own
// when the window lists the library (at its start, or when another library
// is chosen), so that the window draws from its first frame and says what
// it is doing while a large roll is put right.
#pragma once

#include "base/chan.h"
#include "library/roll_list.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "records/session.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::gui {

// Where the recovery stands: the roll whose strips it puts right, and how
// many of them it has done. Written by its thread, read by the window.
struct RecoveryProgress {
  std::mutex mutex;  // guards everything below
  std::string roll;  // the roll's card title; empty while no roll's strips are being put right
  uint32_t done = 0;
  uint32_t total = 0;
  std::atomic<bool> finished = false;  // the thread has looked at every roll it was to, or stopped
};

// What a recovery's thread is handed: the entries to look at, the folders
// scans of this run write into, and what it tells as it goes.
struct ListedRecoveryInputs {
  std::vector<library::RollListEntry> entries;
  std::vector<std::filesystem::path> written_by_scans;
  std::function<void()> repaint;
  // Told of every step of every roll's recovery, on the recovery's thread,
  // after the progress has been updated (tests hold the recovery there).
  pipeline::RecoveryWatch watch;
};

struct ListedRollRecovery {
  chan::Receiver<library::RollListEntry> results;  // each entry once it has been looked at
  std::shared_ptr<RecoveryProgress> progress = std::make_shared<RecoveryProgress>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::filesystem::path> pending;  // the folders not yet reported, comparable
  bool ended = false;                          // every entry reported, or the thread gone

  ListedRollRecovery() = default;
  ListedRollRecovery(const ListedRollRecovery&) = delete;
  ListedRollRecovery& operator=(const ListedRollRecovery&) = delete;
  // Asks the thread to stop after the roll it is at (a roll left halfway
  // is put right at the next start, as after a kill).
  ~ListedRollRecovery() { stop->store(true); }
};

// Starts the recovery over the entries; none when there is no entry. A
// thread that cannot start is logged and the entries are recovered here.
std::unique_ptr<ListedRollRecovery> start_listed_roll_recovery(ListedRecoveryInputs inputs);

// Takes what has come into the list's entries (by folder; an entry no
// longer listed is dropped), waiting for the end when `wait`; the entries
// taken. `ended` is set once the recovery has ended.
std::vector<library::RollListEntry*> take_listed_recoveries(ListedRollRecovery& recovery,
                                                            std::vector<library::RollListEntry>& library_rolls,
                                                            bool wait = false);

// Whether the recovery's thread is still at work.
bool recovery_running(const ListedRollRecovery* recovery);

// Whether the roll in `folder` is still to be looked at by the recovery.
bool recovery_pending(const ListedRollRecovery* recovery, const std::filesystem::path& folder);

// The line and fraction of the bar while a roll's strips are being put
// right: "Recovering {roll}: {N} of {M} strips…".
struct RecoveryLine {
  std::string text;
  float fraction = 0.0f;
};
std::optional<RecoveryLine> recovery_line(const ListedRollRecovery* recovery);

}  // namespace ostrel::gui
