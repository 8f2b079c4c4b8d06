// The library's disk filling in the middle of a scan, and the program
// started again once there is room: the fault seam that refuses every
// write of the scan file once the roll reaches a set column, and the next
// start that opens the roll from the library, its scan recovered.
#pragma once

#include "gui/app/app_state.h"
#include "gui/app/library_roll_open.h"
#include "headless_ui.h"
#include "library/location.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace ostrel::gui::testing {

class FillingDisk {
 public:
  // The disk takes every write until the roll reaches `fills_at` columns
  // (none, until `fill_at` is called), then refuses them all, the scan
  // file's finishing too.
  explicit FillingDisk(AppState& s) {
    s.running.scan_start_env.write_fault = [fills_at = fills_at_, frontier = frontier_,
                                            refused = refused_](pipeline::ScanWrite) {
      const std::atomic<uint32_t>* written = frontier->load();
      if (written == nullptr || written->load() < fills_at->load()) return 0;
      refused->store(true);
      return ENOSPC;
    };
  }
  // The roll whose columns count, once its scan has started.
  void watch(const RollSession& roll) { frontier_->store(roll.roll_length.get()); }
  void fill_at(uint32_t column) { fills_at_->store(column); }
  void make_room() { fills_at_->store(UINT32_MAX); }
  // The disk has refused a write.
  bool full() const { return refused_->load(); }

 private:
  std::shared_ptr<std::atomic<uint32_t>> fills_at_ = std::make_shared<std::atomic<uint32_t>>(UINT32_MAX);
  std::shared_ptr<std::atomic<const std::atomic<uint32_t>*>> frontier_ =
      std::make_shared<std::atomic<const std::atomic<uint32_t>*>>(nullptr);
  std::shared_ptr<std::atomic<bool>> refused_ = std::make_shared<std::atomic<bool>>(false);
};

// The window closed and a new one started, which opens the roll in
// `folder` from the library; the roll, or none (with the failure added).
inline RollSession* open_at_next_start(std::unique_ptr<HeadlessUi>& ui, const std::filesystem::path& folder) {
  ui.reset();
  ui = std::make_unique<HeadlessUi>();
  library::reset_library_location_cache();
  open_library_roll(ui->state(), folder);
  if (ui->state().rolls.empty()) {
    ADD_FAILURE() << "the roll did not open: " << ui->state().messages.text.value_or("");
    return nullptr;
  }
  return &ui->state().rolls.back();
}

}  // namespace ostrel::gui::testing
