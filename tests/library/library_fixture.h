// Small libraries and ZIP files made for the library tests: a folder of
// named files, and archives written with libzip from a list of entries.
#pragma once

#include "support/passed_test_cleanup.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// A fresh, empty folder under the test output, removed again once the test
// that made it has passed (archives of a hundred megabytes stay only for a
// failing test).
inline std::filesystem::path fresh_folder(const std::string& name) {
  const auto path = std::filesystem::path(OSTREL_TEST_OUT) / "library" / name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  ostrel::testing::remove_after_passing(path);
  return path;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// One file of a library: its library-relative path and content.
using LibraryFile = std::pair<std::string, std::string>;

inline std::string session_with_title(const std::string& title) {
  return R"({"version": 1, "scan": {"name": )" + title + R"(, "frame_count": 36}, "frames": []})";
}

// A library with two rolls (one with a scan file and a titled session,
// one with a scan file only), a roll without a scan file, both settings
// databases, the settings files, a scanner calibration and a log.
inline std::vector<LibraryFile> sample_library_files() {
  return {
      {".ostrel-library", "marker"},
      {"film_db.json", R"({"entries": [{"id": "portra"}, {"id": "gold"}, {"name": "no id"}]})"},
      {"processing_profiles.json", R"({"profiles": [{"id": "soft"}]})"},
      {"exif_defaults.json", "{}"},
      {"export_settings.json", "{}"},
      {"location.json", "{}"},
      {"run.log", "a log line\n"},
      {"logs/2026/old.log", "older\n"},
      {"0123456789abcdef01234567/calibration.json", "{}"},
      {"0123456789abcdef01234567/uniformiser.tiff", "skip"},
      {"scans/lakes/image.tiff", std::string(1000, 'i')},
      {"scans/lakes/session.json", session_with_title("\"\\u00a0 Lakes, day 2\\n\"")},
      {"scans/lakes/thumbs/1.png", "png"},
      {"scans/city/image.tiff", std::string(500, 'c')},
      {"scans/unscanned/session.json", session_with_title("\"never scanned\"")},
      {"scans/stray.tiff", "stray"},
  };
}

inline void write_library(const std::filesystem::path& folder, const std::vector<LibraryFile>& files) {
  for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
}

// An entry of a test archive: its name exactly as stored, and its content.
struct ZipEntry {
  std::string name;
  std::string bytes;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

// Writes `entries` in order into a new archive at `path`.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.method, 0), 0) << zip_strerror(za);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// The files as entries below `prefix` ("" for the archive's top).
inline std::vector<ZipEntry> entries_of(const std::vector<LibraryFile>& files, const std::string& prefix = "") {
  std::vector<ZipEntry> entries;
  for (const auto& [path, bytes] : files) entries.push_back({prefix + path, bytes});
  return entries;
}

// Rewrites a field of the first entry in its local header, in the central
// directory, or in both: the compression method (16 bits at 8 and 10), the
// uncompressed size (32 bits at 22 and 24), the local header's offset (32
// bits at 42 of the central record).
inline void patch_first_entry(const std::filesystem::path& path, std::optional<size_t> local_offset,
                              std::optional<size_t> central_offset, uint32_t value, int width) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto put = [&](size_t at) {
    for (int k = 0; k < width; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xff);
  };
  const size_t local = bytes.find(std::string("PK\x03\x04", 4));
  const size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  if (local_offset) put(local + *local_offset);
  if (central_offset) put(central + *central_offset);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Renames every entry called `from` to `to` (of the same length) in the
// archive's bytes, headers and directory alike: libzip refuses to write two
// entries of one name, which a hand-made archive may well hold.
inline void rename_entries(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int renamed = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++renamed)
    bytes.replace(at, from.size(), to);
  ASSERT_EQ(renamed, 2) << "one local header and one directory record name " << from;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void record_method(const std::filesystem::path& path, uint16_t method) { patch_first_entry(path, 8, 10, method, 2); }
inline void record_size(const std::filesystem::path& path, uint32_t size) { patch_first_entry(path, 22, 24, size, 4); }

}  // namespace ostrel::testing
