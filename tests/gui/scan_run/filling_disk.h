// The library's disk filling in the middle of a scan, and the program
// started again once there is room: the fault seam that refuses every
// write of the scan file once the roll reaches a set column or the file a
// set number of whole strips, and the next
// start that opens the roll from the library, its scan recovered.
#pragma once

#include "gui/app/app_state.h"
#include "gui/app/library_roll_open.h"
#include "headless_ui.h"
#include "library/location.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace ostrel::gui::testing {

class FillingDisk {
 public:
  // The disk takes every write until the roll reaches `fills_at` columns
  // (none, until `fill_at` is called), or until the scan file holds
  // `fill_after_strips` whole strips, then refuses them all, the scan
  // file's finishing too.
  explicit FillingDisk(AppState& s) {
    s.running.scan_start_env.write_fault = [fills_at = fills_at_, frontier = frontier_, strips = strips_, file = file_,
                                            refused = refused_](pipeline::ScanWrite) {
      if (!reached(frontier->load(), fills_at->load()) && !file->holds(strips->load())) return 0;
      refused->store(true);
      return ENOSPC;
    };
  }
  // The roll whose columns count, once its scan has started.
  void watch(const RollSession& roll) {
    frontier_->store(roll.roll_length.get());
    if (roll.scan) file_->watch(roll.scan->layout);
  }
  void fill_at(uint32_t column) { fills_at_->store(column); }
  // The disk's last write is the index entry of strip `strips`' last tile:
  // a disk that fills exactly where a strip ends, whatever the roll says
  // of its length.
  void fill_after_strips(uint32_t strips) { strips_->store(strips); }
  void make_room() {
    fills_at_->store(UINT32_MAX);
    strips_->store(0);
  }
  // The disk has refused a write.
  bool full() const { return refused_->load(); }

 private:
  static bool reached(const std::atomic<uint32_t>* written, uint32_t fills_at) {
    return written != nullptr && written->load() >= fills_at;
  }
  // The scan file's index as the writer fills it.
  class WatchedFile {
   public:
    void watch(std::shared_ptr<const pipeline::ScanLayout> layout) {
      const std::lock_guard lock(mutex_);
      layout_ = std::move(layout);
    }
    // Whether the file holds `strips` whole strips (never, for none).
    bool holds(uint32_t strips) const {
      const std::lock_guard lock(mutex_);
      if (!layout_ || strips == 0) return false;
      return layout_->tile_offset(0, strips - 1, layout_->levels[0].tile_rows - 1) != 0;
    }

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<const pipeline::ScanLayout> layout_;
  };

  std::shared_ptr<std::atomic<uint32_t>> fills_at_ = std::make_shared<std::atomic<uint32_t>>(UINT32_MAX);
  std::shared_ptr<std::atomic<const std::atomic<uint32_t>*>> frontier_ =
      std::make_shared<std::atomic<const std::atomic<uint32_t>*>>(nullptr);
  std::shared_ptr<std::atomic<uint32_t>> strips_ = std::make_shared<std::atomic<uint32_t>>(0);
  std::shared_ptr<WatchedFile> file_ = std::make_shared<WatchedFile>();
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
