/*
 * Recovers the library's listed rolls on a background thread and folds each finished entry back
 * into the window's list. start_listed_roll_recovery moves the entries into a shared job that
 * sends them one by one through a channel, and take_listed_recoveries receives them and merges
 * them by folder. The mutex in RecoveryProgress guards the strip counts both sides touch; the
 * pending list and the ended flag stay with the window's functions and need no lock.
 */
#include "gui/roll/listed_roll_recovery.h"

#include "base/log.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_recovery.h"
#include "gui/roll/roll_title.h"
#include "gui/services/background_threads.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {

namespace fs = std::filesystem;

namespace {

// The fallback to the folder's name matters because recovery_line takes an empty title to mean
// that no strips are being put right.
std::string listed_title(const library::RollListEntry& entry) {
  std::string title = roll_card_title(entry);
  return title.empty() ? entry.folder.filename().string() : title;
}

void recover_entries(ListedRecoveryInputs& in, const chan::Sender<library::RollListEntry>& out,
                     const std::shared_ptr<RecoveryProgress>& progress, const std::atomic<bool>& stop) {
  for (library::RollListEntry& entry : in.entries) {
    if (stop.load()) return;
    const std::string title = listed_title(entry);
    const pipeline::RecoveryWatch watch = [&](pipeline::RecoveryStep step, uint32_t done, uint32_t total) {
      // Only the strips step updates the counts; the other steps still repaint and reach the
      // caller's watch. The inner scope releases the mutex before those calls, so a callback that
      // asks for recovery_line does not lock it a second time.
      if (step == pipeline::RecoveryStep::strips) {
        std::lock_guard lock(progress->mutex);
        progress->roll = title;
        progress->done = done;
        progress->total = total;
      }
      if (in.repaint) in.repaint();
      if (in.watch) in.watch(step, done, total);
    };
    recover_listed_roll(entry, in.written_by_scans, watch);
    {
      // The counts keep their old values; the empty title alone hides the line until the next
      // roll's strips begin.
      std::lock_guard lock(progress->mutex);
      progress->roll.clear();
    }
    // The entry is moved away here, so nothing below may read it. A failed send ends the loop and
    // leaves the remaining entries unvisited.
    if (!out.send(std::move(entry))) return;
    if (in.repaint) in.repaint();
  }
}

library::RollListEntry* take_entry(ListedRollRecovery& recovery, std::vector<library::RollListEntry>& library_rolls,
                                   library::RollListEntry entry) {
  const fs::path folder = comparable_folder(entry.folder);
  // Done even when the library no longer lists the folder, so that recovery_pending stops
  // answering true for it.
  std::erase(recovery.pending, folder);
  for (library::RollListEntry& listed : library_rolls) {
    if (comparable_folder(listed.folder) != folder) continue;
    // What the window learnt of the roll meanwhile (its preview asked for)
    // stays; what the recovery changed comes in.
    listed.session = std::move(entry.session);
    listed.size_bytes = entry.size_bytes;
    listed.recovered = entry.recovered;
    listed.unrecovered = std::move(entry.unrecovered);
    listed.unrecovered_for_now = entry.unrecovered_for_now;
    listed.scan_fault = std::move(entry.scan_fault);
    listed.dust_map_reach = entry.dust_map_reach;  // the recovery may have made the map again
    return &listed;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ListedRollRecovery> start_listed_roll_recovery(ListedRecoveryInputs inputs) {
  if (inputs.entries.empty()) return nullptr;
  auto recovery = std::make_unique<ListedRollRecovery>();
  // Has to come before the inputs are moved into the job below.
  for (const library::RollListEntry& entry : inputs.entries)
    recovery->pending.push_back(comparable_folder(entry.folder));
  auto [tx, rx] = chan::unbounded<library::RollListEntry>();
  recovery->results = std::move(rx);
  // One job, shared by every copy of the body: its sender goes once the
  // entries are done, which tells the window the recovery has ended.
  struct Job {
    ListedRecoveryInputs in;
    chan::Sender<library::RollListEntry> out;
    std::shared_ptr<RecoveryProgress> progress;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  auto job = std::make_shared<Job>(Job{std::move(inputs), std::move(tx), recovery->progress, recovery->stop});
  const auto body = [job] {
    recover_entries(job->in, job->out, job->progress, *job->stop);
    // Set before the sender is dropped, so recovery_running can already be false while results
    // still wait in the channel; `ended` is what tells that they have been taken.
    job->progress->finished.store(true);
    job->out = {};
  };
  if (auto started = spawn_background(ThreadSpec{.name = "roll-recovery"}, body); !started.ok()) {
    OSTREL_ERROR("ostrel", "the recovery of the library's rolls could not start a thread: {}; it runs here",
                 started.error());
    // Runs to the last entry before returning. The channel is unbounded, so the sends do not wait
    // for a receiver that only starts reading afterwards.
    body();
  }
  return recovery;
}

// The returned pointers point into `library_rolls` and hold only until that vector grows or is
// reordered.
std::vector<library::RollListEntry*> take_listed_recoveries(ListedRollRecovery& recovery,
                                                            std::vector<library::RollListEntry>& library_rolls,
                                                            bool wait) {
  std::vector<library::RollListEntry*> taken;
  while (!recovery.ended) {
    std::optional<library::RollListEntry> entry;
    if (wait) {
      entry = recovery.results.recv();
      if (!entry) recovery.ended = true;
    } else {
      auto outcome = recovery.results.try_recv();
      if (auto* came = std::get_if<library::RollListEntry>(&outcome)) entry = std::move(*came);
      else if (std::get<chan::RecvError>(outcome) == chan::RecvError::disconnected) recovery.ended = true;
      else break;
    }
    if (!entry) continue;
    if (library::RollListEntry* listed = take_entry(recovery, library_rolls, std::move(*entry)))
      taken.push_back(listed);
  }
  // A recovery that was stopped early never reports some folders; without this they would count as
  // pending for good.
  if (recovery.ended) recovery.pending.clear();
  return taken;
}

bool recovery_running(const ListedRollRecovery* recovery) {
  return recovery != nullptr && !recovery->ended && !recovery->progress->finished.load();
}

bool recovery_pending(const ListedRollRecovery* recovery, const fs::path& folder) {
  if (recovery == nullptr) return false;
  return std::ranges::find(recovery->pending, comparable_folder(folder)) != recovery->pending.end();
}

std::optional<RecoveryLine> recovery_line(const ListedRollRecovery* recovery) {
  if (recovery == nullptr || recovery->ended) return std::nullopt;
  std::lock_guard lock(recovery->progress->mutex);
  const RecoveryProgress& p = *recovery->progress;
  // The test on the total also keeps the division below from dividing by zero; 3 of 12 strips give
  // a fraction of 0.25.
  if (p.roll.empty() || p.total == 0) return std::nullopt;
  return RecoveryLine{fmt::format("Recovering {}: {} of {} strips…", p.roll, p.done, p.total),
                      static_cast<float>(p.done) / static_cast<float>(p.total)};
}

}  // namespace ostrel::gui
