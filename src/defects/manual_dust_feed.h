// Detection run again over chosen frames: a patch-mode worker fed chunk by
// chunk from a source of rendered pixels, so that only the named column
// intervals of the roll's heat maps change. The repair screen calls
// start_manual_dust_feed and watches the progress and the state.
#pragma once

#include "base/thread.h"
#include "defects/dust_feed.h"
#include "defects/dust_worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::defects {

// The pixels of chunk k (roll columns from k × chunk width): height rows of
// columns × 3 bytes of 8-bit RGB, or none.
using DustChunkSource = std::function<std::optional<std::vector<unsigned char>>(uint32_t k)>;

struct ManualDustFeed {
  std::vector<std::pair<uint32_t, uint32_t>> intervals;  // fed in this order
  DustChunkSource source;
  std::shared_ptr<std::atomic<uint32_t>> progress;  // thousandths
  std::function<void()> repaint;                    // may be empty
  LintWorkerHandle worker;
  std::shared_ptr<DustWorkerStateCell> state;
  uint32_t height = 0;
  uint32_t chunk_width = dust_frame_width;
  uint32_t total_chunks = 0;  // for the progress
  uint32_t roll_width = 0;    // only the chunk that ends here may be narrower
  DustFeedLimits limits;
};

// The feed thread's body: runs through the intervals once, waits for the
// worker and sets the state; the progress reaches 1000 only after that.
void manual_dust_feed_thread(ManualDustFeed feed);

// The chunks of whole 512-column tiles of `intervals` (the sum of their
// widths / 512, rounded down).
uint32_t manual_dust_chunk_count(const std::vector<std::pair<uint32_t, uint32_t>>& intervals);

// A source that renders chunk k from the scan's level 0 with the params of
// the frame at its first column (`params_at`); none when a tile of it is
// not written.
DustChunkSource scan_chunk_source(const pipeline::ScanFile& scan,
                                  std::function<legacy::PreviewParams(uint32_t column)> params_at);

struct ManualDustRun {
  std::shared_ptr<DustWorkerStateCell> state;
  std::shared_ptr<std::atomic<uint32_t>> progress;
  // Raised once the feed thread's body has returned; the thread holds a
  // share of it until then.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  Thread feed;
  void finish() {
    if (feed.joinable()) feed.join();
  }
};

// Starts a patch-mode worker on `roll_folder` and the feed over `intervals`
// (sorted, merged spans of the chosen frames rounded out to whole tiles),
// logging "[dust] manual detection started → {folder} ({chunks} frame
// col(s))" in between. None when the worker or the thread cannot start
// (logged).
std::optional<ManualDustRun> start_manual_dust_feed(const std::filesystem::path& roll_folder, uint32_t roll_width,
                                                    uint32_t height,
                                                    std::vector<std::pair<uint32_t, uint32_t>> intervals,
                                                    DustChunkSource source, std::function<void()> repaint,
                                                    DustFeedLimits limits = {});

}  // namespace ostrel::defects
