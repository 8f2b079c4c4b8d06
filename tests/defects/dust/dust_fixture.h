// What the dust driver's tests share: a scan file written tile by tile
// with a known pattern (columns not yet written can be left out), the
// stand-in worker and what it recorded, and checks on the children left
// behind.
#pragma once

#include "defects/dust_feed.h"
#include "defects/dust_worker.h"
#include "legacy/pixel_render_reference.h"
#include "pipeline/scan_file/scan_file.h"
#include "support/log_capture.h"
#include "support/passed_test_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

// The running test's folder under the test output, made anew. It holds a
// scan and what the worker wrote of it, worth a look only when the test
// fails, so a passing test's folder is removed when it ends.
inline std::filesystem::path dust_test_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto folder =
      std::filesystem::path(OSTREL_TEST_OUT) / "dust" / (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  remove_after_passing(folder);
  return folder;
}

// The sample (0..65535) of channel c at roll pixel (x, y).
inline uint16_t dust_pattern(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 2654435761u ^ (y + 0x9e37u) * 40503u ^ (c + 1) * 0x85ebca6bu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return static_cast<uint16_t>(h);
}

struct SyntheticScan {
  std::filesystem::path folder;
  pipeline::ScanFile file;
  uint32_t height = 0;
  uint32_t columns = 0;
};

// A scan of `height` rows and `columns` columns in `folder`/image.tiff,
// every tile of level 0 written except those of `unwritten` tile columns;
// `short_column` names a tile column whose first tile's offset points past
// the end of the file's data, so that its read comes back short.
inline SyntheticScan make_synthetic_scan(const std::filesystem::path& folder, uint32_t height, uint32_t columns,
                                         std::set<uint32_t> unwritten = {},
                                         std::optional<uint32_t> short_column = std::nullopt) {
  SyntheticScan s{folder, {}, height, columns};
  std::filesystem::create_directories(folder);
  const auto path = folder / "image.tiff";
  auto layout = pipeline::create_scan_file(path, height);
  EXPECT_TRUE(layout.ok());
  if (!layout.ok()) return s;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  const auto& level = (*layout)->levels[0];
  uint64_t next = (*layout)->data_start;
  std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
  for (uint32_t c = 0; c < columns / pipeline::TILE_SIZE; ++c) {
    if (unwritten.count(c)) continue;
    for (uint32_t r = 0; r < level.tile_rows; ++r) {
      for (uint32_t y = 0; y < pipeline::TILE_SIZE; ++y)
        for (uint32_t p = 0; p < pipeline::TILE_SIZE; ++p)
          for (uint32_t ch = 0; ch < 3; ++ch)
            tile[(size_t{y} * pipeline::TILE_SIZE + p) * 3 + ch] =
                dust_pattern(c * pipeline::TILE_SIZE + p, r * pipeline::TILE_SIZE + y, ch);
      EXPECT_TRUE(pipeline::pwrite_full(fd.get(), tile.data(), pipeline::TILE_BYTES, next).ok());
      (*layout)->slot(0, c, r)->offset.store(next);
      next += pipeline::TILE_BYTES;
    }
  }
  if (short_column) (*layout)->slot(0, *short_column, 0)->offset.store(next - pipeline::TILE_BYTES / 2);
  auto opened = pipeline::open_live_scan_file(path, *layout);
  EXPECT_TRUE(opened.ok());
  if (opened.ok()) s.file = std::move(*opened);
  return s;
}

// What the rule says a rendered value becomes: truncated, not rounded.
inline uint8_t expected_byte(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v * 255.0f >= 255.0f) return 255;
  return static_cast<uint8_t>(std::trunc(v * 255.0f));
}

// The 8-bit frame at tile column `column` of a synthetic scan, through the
// reference render, one pixel at a time.
inline std::vector<unsigned char> expected_frame(uint32_t column, uint32_t height,
                                                 const legacy::PreviewParams& params) {
  std::vector<unsigned char> frame(size_t{height} * 512 * 3);
  const bool mono = params.invert && (params.process == 1 || params.process == 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t p = 0; p < 512; ++p) {
      const uint32_t x = column * 512 + p;
      const auto v =
          legacy::legacy_render_pixel(params, dust_pattern(x, y, 0) / 65535.0f, dust_pattern(x, y, 1) / 65535.0f,
                                      dust_pattern(x, y, 2) / 65535.0f, mono);
      for (int c = 0; c < 3; ++c) frame[(size_t{y} * 512 + p) * 3 + c] = expected_byte(v[c]);
    }
  return frame;
}

// The stand-in worker, for the whole test.
class FakeWorker {
 public:
  FakeWorker() {
    defects::set_lint_worker_program(FAKE_LINT_WORKER);
    // The program ignores SIGPIPE; so does the test process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  FakeWorker(const FakeWorker&) = delete;
  FakeWorker& operator=(const FakeWorker&) = delete;
  ~FakeWorker() { defects::set_lint_worker_program({}); }
};

// What the stand-in recorded; an empty object before it has written a
// whole record.
inline nlohmann::json received(const std::filesystem::path& folder) {
  std::ifstream in(folder / "fake_lint_received.json");
  if (!in) return nlohmann::json::object();
  auto got = nlohmann::json::parse(in, nullptr, false);
  return got.is_object() ? got : nlohmann::json::object();
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the process is gone for good: no entry in /proc, or not a zombie
// (a reused id).
inline bool no_zombie(int pid) {
  const std::string stat = file_text(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The worker's process id from the driver's log line.
inline std::optional<int> logged_worker_pid(const LogCapture& log) {
  for (const auto& m : log.matching("[dust] worker pid ")) return std::stoi(m.substr(m.rfind(' ') + 1));
  return std::nullopt;
}

// Whether a record of this level carries exactly this message.
inline bool has_line(const LogCapture& log, log::Level level, const std::string& message) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& l) { return l.level == level && l.message == message; });
}

// The worker the log names has been reaped: no zombie of it is left.
inline void expect_worker_reaped(const LogCapture& log) {
  const auto pid = logged_worker_pid(log);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(no_zombie(*pid));
}

inline size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace ostrel::testing

namespace ostrel::testing {

inline std::vector<std::string> lines_of_text(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

}  // namespace ostrel::testing
