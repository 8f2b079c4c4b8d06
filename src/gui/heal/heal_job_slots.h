// The window's hold on a roll's heal and patch jobs. A job carries the key
// of what it was asked from and returns it; the view starts one only when
// its current key differs from what it shows and from what runs. A heal
// job started while another runs replaces it: the older one finishes on
// its own and its result, sent to a receiver that is gone, is dropped. A
// patch job is not replaced: while one runs no other starts. Either way a
// result is taken only when its key is the key of the job started last.
// The slot's jobs borrow their picture buffers from the slot's shelf, one
// job at a time each; the results they send are pictures of their own.
// Interface thread only.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "gui/heal/frame_heal_job.h"
#include "gui/heal/heal_buffers.h"
#include "gui/heal/frame_patchfill_job.h"

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::gui {

template <class Outcome, class Key, size_t kept_buffers>
struct KeyedJobSlot {
  std::optional<chan::Receiver<Outcome>> rx;
  std::optional<Key> running;  // the key of the job started last, while it runs
  std::optional<Outcome> shown;
  // The key of a job that ended without a result (it failed, or ran out of
  // memory): not started again until its inputs change, so that a job that
  // cannot succeed does not run again in every frame.
  std::optional<Key> failed;
  // Why the job of `failed` made nothing, as a whole sentence for the
  // screen; cleared when a job starts.
  std::optional<std::string> failure;
  uint64_t started = 0;  // jobs started through the slot
  // Shared with every job the slot starts; freed with the slot (the roll
  // closing) or by a release when memory runs low.
  HealBuffers buffers = HealBuffers::keeping(kept_buffers);
};

// A heal job borrows two frame-sized buffers (the rendered frame and its
// repair); a patch job two small ones per spot group, several groups at a
// time.
using HealJobSlot = KeyedJobSlot<FrameHealResult, HealJobKey, 2>;
using PatchJobSlot = KeyedJobSlot<PatchFillResult, PatchJobKey, 16>;

// Whether a heal job for `key` should start: nothing shown or running has
// it, and no job for it has failed.
bool heal_job_wanted(const HealJobSlot& slot, const HealJobKey& key);
// Whether a patch job for `key` should start: none runs, the patches shown
// were made for another key and no job for it has failed.
bool patch_job_wanted(const PatchJobSlot& slot, const PatchJobKey& key);

// Starts the job on a thread of its own with the slot's new channel; a
// heal job that ran before is let go. A thread that cannot start leaves the
// slot idle and is the caller's error to log.
Result<void> start_heal_job(HealJobSlot& slot, FrameHealJob job);
Result<void> start_patch_job(PatchJobSlot& slot, PatchFillJob job);

// Takes a result that has come for the job started last: true in the frame
// it becomes the shown one. A result under another key is dropped. A job
// started last that ended without a result, or whose result says it
// failed, is logged once as a WARN, its key kept as failed and its sentence
// as `failure`.
bool poll_heal_job(HealJobSlot& slot);
bool poll_patch_job(PatchJobSlot& slot);

// Lets the slot's job go (its result is dropped) and forgets what it
// showed and what failed, as for another frame, but keeps the shelf: the
// next frame's heal borrows the buffers this one grew instead of faulting
// in two fresh frames' pages. What the shelf holds is at most what it held
// before (two buffers of the largest level healed, 2 × 16.6 MB at level 1
// of a 5,760 × 3,840 frame), and a release still frees it.
void forget_heal_jobs(HealJobSlot& slot);

}  // namespace ostrel::gui
