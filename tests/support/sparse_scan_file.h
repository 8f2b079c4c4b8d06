// A scan file that is all header: the magic and the directories for a roll
// of `height` rows, then a hole of zeros as long as the tile index that
// height reserves. It takes a few kilobytes on disk however long it is,
// as a hostile roll does.
#pragma once

#include "base/file_io.h"
#include "pipeline/scan_file/scan_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel::testing {

inline void write_sparse_scan_header(const std::filesystem::path& path, uint32_t height) {
  const auto geometry = pipeline::scan_file_geometry(height);
  ASSERT_TRUE(geometry);
  auto directories = pipeline::scan_directory_bytes(*geometry);
  ASSERT_TRUE(directories.ok());
  std::string bytes("II\x2b\x00\x08\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00", pipeline::FIRST_DIRECTORY);
  bytes.append(reinterpret_cast<const char*>(directories->data()), directories->size());
  ASSERT_EQ(write_whole_file(path, bytes), 0);
  std::filesystem::resize_file(path, geometry->data_start);
}

}  // namespace ostrel::testing
