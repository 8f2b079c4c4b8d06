/*
 * Runs the background jobs of a keyed slot, one pair of templates serving heal and patch jobs
 * alike. A wanted check compares a key with the slot; starting moves the job onto a thread and
 * leaves the slot the receiving end of a new channel; polling empties that channel without waiting
 * and moves the outcome into `shown`, or notes the key in `failed`. Nothing here locks the slot,
 * so these calls belong on one thread.
 */
#include "gui/heal/heal_job_slots.h"

#include "base/log.h"

#include <fmt/format.h>
#include "gui/services/background_threads.h"

#include <utility>
#include <variant>

namespace ostrel::gui {
namespace {

template <class Outcome, class Key, size_t kept>
bool key_is_new(const KeyedJobSlot<Outcome, Key, kept>& slot, const Key& key) {
  return !(slot.shown && slot.shown->key == key);
}

template <class Outcome, class Key, size_t kept, class Job, class Body>
Result<void> start_keyed(KeyedJobSlot<Outcome, Key, kept>& slot, Job job, Body body) {
  auto [tx, rx] = chan::unbounded<Outcome>();
  // Copied before the job is moved into the thread's closure; `running` is set from it only once
  // the thread has started.
  const Key key = job.key;
  job.result = std::move(tx);
  job.buffers = slot.buffers;
  // Dropping the older receiver first: its job's send then finds nobody.
  slot.rx.reset();
  slot.running.reset();
  slot.failure.reset();
  auto started = spawn_background(ThreadSpec{}, [job = std::move(job), body]() mutable { body(std::move(job)); });
  if (!started.ok()) return started;
  slot.rx = std::move(rx);
  slot.running = key;
  ++slot.started;
  return {};
}

template <class Outcome, class Key, size_t kept>
bool poll_keyed(KeyedJobSlot<Outcome, Key, kept>& slot, const char* what, const char* shown_as) {
  if (!slot.rx) return false;
  auto got = slot.rx->try_recv();
  if (auto* error = std::get_if<chan::RecvError>(&got)) {
    // A job that ended without sending leaves nothing to wait for, and is
    // not asked again for the same inputs.
    if (*error == chan::RecvError::disconnected) {
      if (slot.running) {
        OSTREL_WARN("ostrel", "[dust] the {} of frame {} failed; it is tried again once its settings change", what,
                    slot.running->frame);
        slot.failure =
            fmt::format("The {} of frame {} failed. Change a heal setting to try again.", shown_as, slot.running->frame);
      }
      // Taken from `running` before the reset below, or the key would be lost and the same job
      // wanted again.
      slot.failed = slot.running;
      slot.rx.reset();
      slot.running.reset();
    }
    return false;
  }
  Outcome outcome = std::move(std::get<Outcome>(got));
  const bool current = slot.running && outcome.key == *slot.running;
  slot.rx.reset();
  slot.running.reset();
  if (!current) return false;
  // Outcome types without a `failure` member skip this at compile time. A failed outcome still
  // becomes `shown` below.
  if constexpr (requires { outcome.failure; }) {
    if (outcome.failure) {
      OSTREL_WARN("ostrel", "[dust] {}", *outcome.failure);
      slot.failed = outcome.key;
      slot.failure = outcome.failure;
    }
  }
  slot.shown = std::move(outcome);
  return true;
}

}  // namespace

bool heal_job_wanted(const HealJobSlot& slot, const HealJobKey& key) {
  return key_is_new(slot, key) && !(slot.running && *slot.running == key) && !(slot.failed && *slot.failed == key);
}

// Unlike a heal job, any running patch job blocks a new one, so a changed key waits until a poll
// clears `running`.
bool patch_job_wanted(const PatchJobSlot& slot, const PatchJobKey& key) {
  return !slot.running && key_is_new(slot, key) && !(slot.failed && *slot.failed == key);
}

Result<void> start_heal_job(HealJobSlot& slot, FrameHealJob job) {
  return start_keyed(slot, std::move(job), [](FrameHealJob j) { frame_heal_job_thread(std::move(j)); });
}

Result<void> start_patch_job(PatchJobSlot& slot, PatchFillJob job) {
  return start_keyed(slot, std::move(job), [](PatchFillJob j) { frame_patchfill_job_thread(std::move(j)); });
}

void forget_heal_jobs(HealJobSlot& slot) {
  // Moved aside first, because assigning a fresh slot would replace the shelf with an empty one.
  HealBuffers shelf = std::move(slot.buffers);
  slot = HealJobSlot{};
  slot.buffers = std::move(shelf);
}

bool poll_heal_job(HealJobSlot& slot) { return poll_keyed(slot, "heal preview", "heal"); }
bool poll_patch_job(PatchJobSlot& slot) { return poll_keyed(slot, "full-resolution heal", "full-resolution heal"); }

}  // namespace ostrel::gui
