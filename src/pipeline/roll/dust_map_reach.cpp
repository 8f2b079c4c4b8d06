/*
 * Works out which frames of a roll the infrared dust map misses. read_dust_map_reach turns the
 * heads of two files into column counts, and dust_map_gaps compares those counts with the frames
 * by arithmetic alone, touching no file. look_at_dust_map_files takes only file metadata, so
 * comparing two of its results tells whether the heads need reading again.
 */
#include "pipeline/roll/dust_map_reach.h"

#include "base/file_io.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/binary_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

namespace {

// The file's head when it is a regular file at least that long.
template <size_t N>
std::optional<std::array<unsigned char, N>> read_head(const fs::path& path) {
  auto opened = open_own_regular_file(path);
  // The size is checked before the read and the count after it, so a file shortened in between
  // gives none rather than a half-filled head.
  if (!opened.ok() || opened->size < N) return std::nullopt;
  std::array<unsigned char, N> head{};
  const auto read = pread_full(opened->fd.get(), head.data(), head.size(), 0);
  if (!read.ok() || *read != N) return std::nullopt;
  return head;
}

int64_t changed_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The columns [start, end) of a frame within [from, to).
uint32_t overlap(const FrameSpan& f, uint64_t from, uint64_t to) {
  const uint64_t a = std::max<uint64_t>(f.x_start, from), b = std::min<uint64_t>(f.x_end, to);
  // When the ranges do not meet, b is not above a, and the unsigned subtraction would wrap or give
  // 0.
  return b > a ? static_cast<uint32_t>(b - a) : 0;
}

}  // namespace

DustMapReach read_dust_map_reach(const fs::path& folder) {
  DustMapReach reach;
  if (const auto head = read_head<records::HEATMAP_HEADER_BYTES>(folder / "heatmap_ir.raw")) {
    if (const auto header = records::decode_heatmap_header(*head); header.ok()) reach.mapped = header->scan_width;
  }
  if (const auto head = read_head<records::INFRARED_HEADER_BYTES>(folder / "ir.raw")) {
    if (const auto header = records::decode_infrared_header(*head); header.ok()) reach.kept = header->width;
  }
  return reach;
}

DustMapFiles look_at_dust_map_files(const fs::path& folder) {
  DustMapFiles files;
  struct stat st {};
  if (::lstat((folder / "heatmap_ir.raw").c_str(), &st) == 0) {
    files.map_device = st.st_dev;
    files.map_inode = st.st_ino;
    files.map_size = st.st_size;
    files.map_changed_ns = changed_ns(st);
  }
  if (::lstat((folder / "ir.raw").c_str(), &st) == 0) {
    files.raw_size = st.st_size;
    files.raw_changed_ns = changed_ns(st);
  }
  return files;
}

DustMapGaps dust_map_gaps(std::span<const FrameSpan> frames, const DustMapReach& reach, uint64_t scanned) {
  DustMapGaps gaps;
  const uint64_t mapped = std::min(reach.mapped.value_or(0), scanned);
  // The infrared past the map that "ir.raw" still holds can be mapped.
  const uint64_t kept = std::min(std::max(mapped, reach.kept), scanned);
  // Since mapped <= kept <= scanned, the two ranges never share a column. With 1000, 3000 and
  // 3200, a frame at [800, 3500) has 2000 columns unmapped and 200 unkept of its 2700, so it
  // enters both lists.
  for (const FrameSpan& f : frames) {
    if (f.number == 0 || f.x_end <= f.x_start) continue;
    const uint32_t width = f.x_end - f.x_start;
    if (const uint32_t n = overlap(f, mapped, kept); n > 0) gaps.unmapped.push_back({f.number, n, width});
    if (const uint32_t n = overlap(f, kept, scanned); n > 0) gaps.unkept.push_back({f.number, n, width});
  }
  return gaps;
}

}  // namespace ostrel::pipeline
