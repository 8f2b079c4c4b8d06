// Status texts that scanner, calibration and software-update procedures post
// from their own threads. The screen that starts a procedure keeps a share of
// a StatusSlot and reads it every frame; the procedure gets a callback that
// replaces the slot's value and asks for a repaint.
#pragma once

#include "gui/services/repaint.h"
#include "pipeline/control/control_operations.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

struct StatusValue {
  std::string text;
  std::optional<float> progress;  // 0.0 to 1.0; none for a text-only slot
  friend bool operator==(const StatusValue&, const StatusValue&) = default;
};

class StatusSlot {
 public:
  StatusSlot() = default;
  explicit StatusSlot(StatusValue initial) : value_(std::move(initial)) {}

  // Replaces the whole value; text and progress change together.
  void store(StatusValue value);
  [[nodiscard]] StatusValue read() const;

 private:
  mutable std::mutex mutex_;  // guards value_, held only to copy or swap it
  StatusValue value_;
};

// The software update's progress starts at (0, "Starting…").
std::shared_ptr<StatusSlot> software_update_progress_slot();

// A procedure's way to report: a new text, or a progress and a text.
using StatusCallback = std::function<void(std::string_view text)>;
using ProgressCallback = std::function<void(float progress, std::string_view text)>;

// Replaces the slot's text and asks for a repaint.
StatusCallback post_status_text(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint);
// The same after rewording zeroing texts for the exposure setting.
StatusCallback post_exposure_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint);
// Replace progress and text together and ask for a repaint.
ProgressCallback post_firmware_check_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint);
ProgressCallback post_firmware_write_status(std::shared_ptr<StatusSlot> slot, RepaintHandle repaint);
// For a step whose progress is not shown.
StatusCallback discard_status();

// The rewording of zeroing texts lives with the scan-control procedures
// that post them.
using pipeline::exposure_wording;

}  // namespace ostrel::gui
