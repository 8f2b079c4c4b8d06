// A synthetic roll for the frame processor's tests: 2,048 columns by 200
// rows, written through the program's own scan writer into levels 0 to 5,
// opened as a live file with 6 loaded levels. Red and green vary from pixel
// to pixel and level to level; blue names the level: 1000 × (level + 1).
#pragma once

#include "base/chan.h"
#include "frame_processor/frame_processor.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace ostrel::frame_processor::testing {

inline constexpr uint32_t scan_width = 2048;
inline constexpr uint32_t scan_height = 200;
inline constexpr uint32_t scan_levels = 6;

inline uint16_t level_marker(uint32_t level) { return static_cast<uint16_t>(1000 * (level + 1)); }

inline uint16_t scan_red(uint32_t level, uint32_t x, uint32_t y) {
  return static_cast<uint16_t>((x * 2654435761u + y * 40503u + level * 977u) >> 7);
}
inline uint16_t scan_green(uint32_t level, uint32_t x, uint32_t y) {
  return static_cast<uint16_t>((y * 2246822519u + x * 3266489917u + level * 131u) >> 11);
}

inline pipeline::ScanFile write_frame_scan(const std::filesystem::path& path) {
  auto layout = pipeline::create_scan_file(path, scan_height);
  EXPECT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  EXPECT_TRUE(state.ok());
  std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
  for (uint32_t level = 0; level < scan_levels; ++level) {
    const uint32_t columns = ((scan_width >> level) + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    for (uint32_t column = 0; column < columns; ++column) {
      for (uint32_t ty = 0; ty < pipeline::TILE_SIZE; ++ty) {
        for (uint32_t tx = 0; tx < pipeline::TILE_SIZE; ++tx) {
          const uint32_t x = column * pipeline::TILE_SIZE + tx;
          uint16_t* px = &tile[(size_t{ty} * pipeline::TILE_SIZE + tx) * 3];
          px[0] = scan_red(level, x, ty);
          px[1] = scan_green(level, x, ty);
          px[2] = level_marker(level);
        }
      }
      auto written = pipeline::write_scan_tile(state.value(), level, column, 0, tile);
      EXPECT_TRUE(written.ok()) << written.error().message;
    }
  }
  auto opened = pipeline::open_live_scan_file(path, layout.value());
  EXPECT_TRUE(opened.ok());
  pipeline::ScanFile scan = opened.value();
  scan.loaded_levels = scan_levels;
  return scan;
}

// What one run of the processor gave.
struct Served {
  std::vector<FrameRenderResult> results;
  int repaints = 0;
};

// Queues the requests, closes the channel and runs the processor on this
// thread: everything queued is one batch, and the processor ends once it is
// served. `between`, if given, runs at each repaint with the sender (still
// open) and the repaint count, so a test can queue a second batch.
inline Served serve(const pipeline::ScanFile& scan, std::shared_ptr<std::atomic<uint32_t>> width,
                    const std::vector<FrameRenderRequest>& requests, DetectorFactory factory = {},
                    std::function<void(chan::Sender<FrameRenderRequest>&, int)> between = {}) {
  auto [tx, rx] = chan::unbounded<FrameRenderRequest>();
  auto [result_tx, result_rx] = chan::unbounded<FrameRenderResult>();
  for (const FrameRenderRequest& r : requests) tx.send(r);
  Served served;
  auto sender = std::make_shared<chan::Sender<FrameRenderRequest>>(std::move(tx));
  if (!between) *sender = {};
  run_frame_processor({scan, std::move(width),
                       [&served, sender, between] {
                         ++served.repaints;
                         if (between) between(*sender, served.repaints);
                       },
                       std::move(rx), std::move(result_tx), std::move(factory)});
  while (true) {
    auto next = result_rx.try_recv();
    auto* result = std::get_if<FrameRenderResult>(&next);
    if (result == nullptr) break;
    served.results.push_back(std::move(*result));
  }
  return served;
}

// The result served for a frame and kind, or null; results come in the
// order their frames were done, which is not the order asked in.
inline const FrameRenderResult* result_for(const Served& served, uint32_t frame, bool plain) {
  for (const FrameRenderResult& r : served.results)
    if (r.frame == frame && r.plain == plain) return &r;
  return nullptr;
}

}  // namespace ostrel::frame_processor::testing
