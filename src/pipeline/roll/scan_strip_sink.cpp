/*
 * Connects a scan's strips to the colour writer and the infrared sink, and measures how far the
 * writer lags behind. The backlog comes from two shared atomic counters, one raised on sending and
 * one by the wrapped tile callback.
 */
#include "pipeline/roll/scan_strip_sink.h"

#include <algorithm>

namespace ostrel::pipeline {

TileWrittenCallback count_stored_strips(std::shared_ptr<StripCounts> counts, uint32_t tile_rows,
                                        TileWrittenCallback next) {
  return [counts = std::move(counts), tile_rows, next = std::move(next)](uint32_t level, uint32_t x, uint32_t y,
                                                                         uint32_t frontier) {
    if (level == 0 && y + 1 == tile_rows) {
      // Only ever raises the count: with 5 stored, a late tile at x = 3 leaves 5. A failed
      // exchange reloads seen, so the test is made afresh.
      uint64_t seen = counts->stored.load();
      while (seen < uint64_t{x} + 1 && !counts->stored.compare_exchange_weak(seen, uint64_t{x} + 1)) {}
    }
    if (next) next(level, x, y, frontier);
  };
}

StripSink scan_strip_sink(std::shared_ptr<ScanWriter> writer, std::shared_ptr<InfraredSink> infrared,
                          std::shared_ptr<StripCounts> counts) {
  StripSink sink;
  sink.colour = [writer, counts](cv::Mat strip) {
    if (!writer->send(std::move(strip))) return false;
    counts->sent.fetch_add(1);
    return true;
  };
  if (infrared) sink.infrared = [infrared](cv::Mat strip) { return infrared->send(std::move(strip)); };
  // A writer that has ended writes nothing more: nothing waits for it, and
  // the next strip finds it gone.
  sink.backlog = [writer, counts]() -> uint64_t {
    if (!writer->taking()) return 0;
    const uint64_t sent = counts->sent.load(), stored = counts->stored.load();
    // The writer can store a strip before its send is counted; the test keeps the unsigned
    // difference from wrapping.
    return sent > stored ? sent - stored : 0;
  };
  return sink;
}

}  // namespace ostrel::pipeline
