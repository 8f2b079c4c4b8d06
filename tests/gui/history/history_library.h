// A small library of three synthetic rolls for the scan history: one with a
// full record and frames (the one that can be trimmed), one without
// "session.json", and one whose scan was compacted already. Each scan file
// is a real tiled file, its frames lighter than the film between them.
#pragma once

#include "base/replace_file.h"
#include "library/location.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

inline constexpr std::string_view full_roll = "20261201-101500-ab12cd34";
inline constexpr std::string_view bare_roll = "20261130-080000-cd34ef56";
inline constexpr std::string_view compacted_roll = "20261115-173000-9f8e7d6c";

// A finished scan of `strips` 512-column strips, 256 rows high; the
// columns of `frames` are light, the rest dark.
inline void write_history_scan(const std::filesystem::path& path, uint32_t strips,
                               const std::vector<std::pair<uint32_t, uint32_t>>& frames) {
  constexpr uint32_t height = 256;
  auto layout = pipeline::create_scan_file(path, height);
  ASSERT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  ASSERT_TRUE(state.ok());
  for (uint32_t i = 0; i < strips; ++i) {
    cv::Mat strip(static_cast<int>(height), 512, CV_32FC3, cv::Scalar(0.08f, 0.12f, 0.2f));
    for (const auto& [start, end] : frames) {
      const int a = std::max<int>(0, int(start) - int(i * 512));
      const int b = std::min<int>(512, int(end) - int(i * 512));
      if (a < b) {
        strip(cv::Rect(a, 24, b - a, int(height) - 48)).setTo(cv::Scalar(0.55f, 0.6f, 0.7f));
        cv::circle(strip, cv::Point((a + b) / 2, int(height) / 2), 40, cv::Scalar(0.9f, 0.5f, 0.25f), -1);
      }
    }
    ASSERT_TRUE(pipeline::write_strip_tiles(state.value(), strip).ok());
  }
  ASSERT_TRUE(pipeline::finish_scan_file(state.value()).ok());
}

inline FrameSnap frame_at(uint32_t start, uint32_t end) {
  FrameSnap f;
  f.x_start = start;
  f.x_end = end;
  f.center_x = 0.5f * float(start + end);
  return f;
}

struct HistoryLibrary {
  explicit HistoryLibrary(const std::string& name) : home(name) {
    library::reset_library_location_cache();
    const std::filesystem::path scans = home.path() / ".ostrel" / "scans";
    full = scans / full_roll;
    bare = scans / bare_roll;
    compacted = scans / compacted_roll;
    for (const auto& f : {full, bare, compacted}) std::filesystem::create_directories(f);
    write_library_marker();

    write_history_scan(full / "image.tiff", 16, {{800, 1400}, {6000, 6600}});
    full_record.scan.name = "  Harbour ";
    full_record.scan.scanner_uuid = "0A1B2C3D-00000001-00000002";
    full_record.scan.frame_count = 2;
    full_record.scan.frontier_px = 8192;
    full_record.aspect = AspectSettings{1, 1};
    full_record.film = FilmSnapshot{};
    full_record.film->manufacturer = "Kodak";
    full_record.film->series = "Portra";
    full_record.film->speed_design = "400";
    full_record.export_fields.exif_make = "Nikon";
    full_record.export_fields.exif_model = "FM2";
    full_record.export_fields.exif_lens = "50mm f/1.8";
    full_record.frames = {frame_at(800, 1400), frame_at(6000, 6600)};
    EXPECT_TRUE(write_session_json(full, full_record).ok());

    write_history_scan(bare / "image.tiff", 4, {{300, 1100}});

    write_history_scan(compacted / "image.tiff", 6, {{200, 900}, {1500, 2200}});
    SessionJson c;
    c.scan.machine_id = "studio";
    c.scan.frame_count = 2;
    c.scan.compacted = true;
    c.frames = {frame_at(200, 900), frame_at(1500, 2200)};
    EXPECT_TRUE(write_session_json(compacted, c).ok());
  }
  ~HistoryLibrary() { library::reset_library_location_cache(); }

  void write_library_marker() {
    // The library is the default one under HOME; its marker makes it found.
    const auto root = library::library_root();
    ASSERT_TRUE(root.ok());
  }

  TempHome home;
  std::filesystem::path full, bare, compacted;
  SessionJson full_record;
};

}  // namespace ostrel::testing
