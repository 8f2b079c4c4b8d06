// Small helpers shared by the scan-file tests: a fresh folder under the test
// output (gone once its test passes), whole-file reads, little-endian fields
// at fixed offsets, pattern strips whose pixels are known, and a look at a
// file through libtiff.
#pragma once

#include "base/file_io.h"
#include "base/platform.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "support/passed_test_cleanup.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::pipeline::testing {

// Removed again once the test that made it has passed: scan files of tens
// or hundreds of megabytes are worth a look only when their test fails.
// Inside the running test's own folder, so that two tests that name a
// folder alike never empty each other's when the suite runs them at once.
inline std::filesystem::path fresh_dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string own = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(own.begin(), own.end(), '/', '_');
    dir /= own;
  }
  dir /= name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ostrel::testing::remove_after_passing(dir);
  return dir;
}

// A fresh folder in memory (under /dev/shm) when that file system has `room`
// bytes free, else fresh_dir(name). For tests that stop a writer at each of
// its hundreds of writes and syncs: what they check is what the file system
// holds after the stop, which a sync does not change, and a sync to memory
// costs nothing where one to a loaded disk takes a good part of a second.
// The folder in memory goes with the object, whether its test passed or not:
// memory is too dear to keep files in it for a look.
class MemoryFolder {
 public:
  MemoryFolder(const std::string& name, uint64_t room) {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    const auto free = free_disk_space(shm);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(shm, ec)) && free.ok() && *free >= room) {
      const auto own = shm / fmt::format("ostrel-scan-test-{}-{}", ::getpid(), ostrel::testing::current_test_name());
      path_ = own / name;
      std::filesystem::remove_all(path_, ec);
      if (std::filesystem::create_directories(path_, ec); !ec) {
        own_ = own;
        return;
      }
    }
    path_ = fresh_dir(name);
  }
  ~MemoryFolder() {
    if (own_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::remove(own_, ec);  // once the test's last folder in memory is gone
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool in_memory() const { return !own_.empty(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path own_;  // the test's folder under /dev/shm; empty when on the disk
};

inline std::string file_bytes(const std::filesystem::path& path) {
  // Scan files outgrow the small-file reader's limit; tests read them whole.
  auto bytes = read_regular_file(path, uint64_t{1} << 32);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

inline uint64_t u64_at(const std::string& bytes, uint64_t offset) {
  uint64_t v = 0;
  if (offset + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

inline uint16_t u16_at(const std::string& bytes, uint64_t offset) {
  uint16_t v = 0;
  if (offset + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

// Overwrites 8 bytes of a file in place.
inline void poke_u64(const std::filesystem::path& path, uint64_t offset, uint64_t value) {
  std::string bytes = file_bytes(path);
  ASSERT_LE(offset + 8, bytes.size());
  std::memcpy(bytes.data() + offset, &value, 8);
  ASSERT_EQ(write_whole_file(path, bytes), 0);
}


// The 16-bit value a written pixel must hold: a pattern over level-0
// column, row and channel. The strip stores (k + 0.5) / 65535, which the
// writer's truncation turns back into k.
inline uint16_t pattern_sample(uint64_t x, uint64_t y, int c) {
  return static_cast<uint16_t>((x * 7 + y * 13 + static_cast<uint64_t>(c) * 101) % 60000);
}

inline cv::Mat pattern_strip(uint32_t strip_index, uint32_t height) {
  cv::Mat strip(static_cast<int>(height), 512, CV_32FC3);
  for (int y = 0; y < strip.rows; ++y) {
    auto* p = strip.ptr<float>(y);
    for (int x = 0; x < 512; ++x)
      for (int c = 0; c < 3; ++c)
        p[x * 3 + c] = (static_cast<float>(pattern_sample(uint64_t{strip_index} * 512 + x, y, c)) + 0.5f) / 65535.0f;
  }
  return strip;
}

// Writes `strips` pattern strips synchronously and finishes the file.
inline void write_pattern_roll(const std::filesystem::path& path, uint32_t height, uint32_t strips) {
  auto layout = create_scan_file(path, height);
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  auto state = open_scan_writer_state(path, *layout, {});
  ASSERT_TRUE(state.ok()) << state.error().message;
  for (uint32_t i = 0; i < strips; ++i) {
    auto w = write_strip_tiles(*state, pattern_strip(i, height));
    ASSERT_TRUE(w.ok()) << w.error().message;
  }
  auto f = finish_scan_file(*state);
  ASSERT_TRUE(f.ok()) << f.error().message;
}

// What libtiff makes of a file: every directory's size and whether each of
// its tiles reads, plus any warning or error it printed.
struct TiffView {
  struct Level {
    uint32_t width = 0, length = 0;
    bool all_tiles_read = false;
  };
  std::vector<Level> levels;
  std::vector<uint16_t> tile00;  // level 0, tile (0, 0)
  std::string complaints;
};

inline std::string& tiff_complaints() {
  static std::string s;
  return s;
}

inline void tiff_handler(const char* module, const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  tiff_complaints() += std::string(module ? module : "") + ": " + text + "\n";
}

inline TiffView read_with_libtiff(const std::filesystem::path& path) {
  TiffView view;
  tiff_complaints().clear();
  TIFFSetWarningHandler(tiff_handler);
  TIFFSetErrorHandler(tiff_handler);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    view.complaints = tiff_complaints();
    return view;
  }
  std::vector<uint16_t> buf(TIFFTileSize(tif) / 2 + 1);
  do {
    TiffView::Level l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.length);
    l.all_tiles_read = true;
    for (uint32_t y = 0; y < l.length; y += 512)
      for (uint32_t x = 0; x < l.width; x += 512)
        if (TIFFReadTile(tif, buf.data(), x, y, 0, 0) < 0) l.all_tiles_read = false;
    if (view.levels.empty()) {
      TIFFReadTile(tif, buf.data(), 0, 0, 0, 0);
      view.tile00.assign(buf.begin(), buf.begin() + TILE_SAMPLES);
    }
    view.levels.push_back(l);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  view.complaints = tiff_complaints();
  return view;
}

}  // namespace ostrel::pipeline::testing
