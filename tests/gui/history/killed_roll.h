// A roll whose scan was killed, as the next start finds it in the library:
// a film of dark frames on a pitch, whole strips and a part of the next one
// in a file never finalised, and a record written before the last strips
// came.
#pragma once

#include "library/location.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace ostrel::gui::testing {

inline constexpr uint32_t killed_height = 256;
inline constexpr uint32_t killed_frame_px = 2048;  // a 3:2 frame of a roll this high
inline constexpr uint32_t killed_pitch_px = 2400;
inline constexpr uint32_t killed_first_frame = 256;
inline constexpr uint32_t killed_whole_strips = 16;

// Film base with dark frames on a pitch, as the detection finds them.
inline cv::Mat killed_film_strip(uint32_t index) {
  cv::Mat strip(static_cast<int>(killed_height), 512, CV_32FC3, cv::Scalar::all(0.8f));
  for (int x = 0; x < 512; ++x) {
    const uint32_t column = index * 512 + static_cast<uint32_t>(x);
    if (column < killed_first_frame || (column - killed_first_frame) % killed_pitch_px >= killed_frame_px) continue;
    strip.col(x).setTo(cv::Scalar(0.2f, 0.15f, 0.1f));
  }
  return strip;
}

// What the memory killer leaves: whole strips and a part of the next one in
// a file never finalised, and a record written before the last strips came
// that names no frame yet and a width the file does not reach. With
// `whole_strips` 0 the kill came before the first strip was whole.
inline void killed_roll(const std::filesystem::path& folder, uint32_t whole_strips = killed_whole_strips) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "image.tiff";
  auto state =
      pipeline::open_scan_writer_state(path, pipeline::create_scan_file(path, killed_height).value(), {}).value();
  for (uint32_t i = 0; i < whole_strips; ++i)
    ASSERT_TRUE(pipeline::write_strip_tiles(state, killed_film_strip(i)).ok());
  state.fault = [n = 0](pipeline::ScanWrite) mutable { return n++ >= 1 ? EIO : 0; };
  ASSERT_FALSE(pipeline::write_strip_tiles(state, killed_film_strip(whole_strips)).ok());
  SessionJson record;
  record.scan.machine_id = "darkroom";
  record.scan.frontier_px = (whole_strips + 3) * 512;
  record.aspect = AspectSettings{3, 2};
  ASSERT_TRUE(write_session_json(folder, record).ok());
}

inline bool scan_file_final(const std::filesystem::path& folder) {
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  return file.ok() && file->loaded_levels > 0;
}

// The folder of a killed roll in the default library of `home`, its card
// titled "2026-12-10  09:00".
inline std::filesystem::path killed_library_roll(const ostrel::testing::TempHome& home,
                                                 uint32_t whole_strips = killed_whole_strips) {
  library::reset_library_location_cache();
  EXPECT_TRUE(library::library_root().ok());
  const std::filesystem::path folder = home.path() / ".ostrel" / "scans" / "20261210-090000-0badc0de";
  killed_roll(folder, whole_strips);
  return folder;
}

}  // namespace ostrel::gui::testing
