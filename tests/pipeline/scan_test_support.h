// Small helpers shared by the scan-file tests: a fresh folder under the test
// output, whole-file reads and little-endian fields at fixed offsets.
#pragma once

#include "base/file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace ostrel::pipeline::testing {

inline std::filesystem::path fresh_dir(const std::string& name) {
  const auto dir = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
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

}  // namespace ostrel::pipeline::testing
