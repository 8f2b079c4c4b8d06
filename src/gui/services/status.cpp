/*
 * Passes status from a procedure's thread to the screen through a mutex-guarded slot. The
 * callbacks own a share of the slot, so it lives as long as any of them does. They store first and
 * ask for the repaint afterwards, so that the frame it brings can read the new value.
 */
#include "gui/services/status.h"

namespace ostrel::gui {
namespace {

ProgressCallback post_progress(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint) {
  return [slot = std::move(slot), repaint = std::move(repaint)](float progress, std::string_view text) {
    slot->store({std::string(text), progress});
    repaint();
  };
}

}  // namespace

void StatusSlot::store(StatusValue value) {
  {
    std::lock_guard lock(mutex_);
    std::swap(value_, value);
  }
  // `value` now holds the old text, released here outside the lock.
}

StatusValue StatusSlot::read() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so text and progress belong to the same store.
  return value_;
}

std::shared_ptr<StatusSlot> software_update_progress_slot() {
  return std::make_shared<StatusSlot>(StatusValue{"Starting…", 0.0f});
}

StatusCallback post_status_text(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint) {
  return [slot = std::move(slot), repaint = std::move(repaint)](std::string_view text) {
    // Storing no progress also clears one left by an earlier post.
    slot->store({std::string(text), std::nullopt});
    repaint();
  };
}

StatusCallback post_exposure_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint) {
  return [post = post_status_text(std::move(slot), std::move(repaint))](std::string_view text) {
    post(exposure_wording(text));
  };
}

ProgressCallback post_firmware_check_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint) {
  return post_progress(std::move(slot), std::move(repaint));
}

ProgressCallback post_firmware_write_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint) {
  return post_progress(std::move(slot), std::move(repaint));
}

StatusCallback discard_status() {
  // Callable, unlike an empty StatusCallback, so a procedure can post without testing it.
  return [](std::string_view) {};
}

}  // namespace ostrel::gui
