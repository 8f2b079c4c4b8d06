/*
 * Opens heat-map files and reads ranges of scan columns from them. Opening checks the header
 * against the file's length and the roll's extent, and the reader it returns carries the
 * descriptor and sizes that later reads rely on. A read maps scan columns to cell columns and
 * fetches them in one stretch, since the file stores its cells column by column.
 * read_heatmap_window then applies the reader's refusal rule, if it has one, and turns the cells
 * into the row-major order the mask builders take.
 */
#include "defects/heatmap_reader.h"

#include "base/error.h"
#include "base/log.h"
#include "base/num.h"
#include "defects/heatmap_mask.h"
#include "defects/heatmap_runs.h"

#include <emmintrin.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ostrel::defects {
namespace {

Failure<Error> bad_header(const std::filesystem::path& path) {
  return fail_fmt("{} has a bad header", log::escape_outside_text(path.string()));
}

// One positional read of up to out.size() bytes; the count read, or none on
// an error.
std::optional<size_t> read_at(int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    // The position must fit the signed offset that pread takes.
    const std::optional<uint64_t> at = checked_add<uint64_t>(offset, done);
    if (!at || *at > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    // pread leaves the descriptor's own position alone, so reads through one reader do not disturb
    // each other. It may return fewer bytes than asked, hence the loop.
    const ssize_t r = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(*at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    // End of file: the caller sees a count below out.size() and decides what that means.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

}  // namespace

Result<std::optional<HeatmapReader>> open_heatmap_reader(const std::filesystem::path& path,
                                                         const records::ScanExtent& roll) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) {
    const int errnum = opened.error();
    // A file that does not exist is no error: the result succeeds but holds no reader, which
    // callers must tell apart from a failure.
    if (errnum == ENOENT) return std::optional<HeatmapReader>();
    return fail_fmt("opening {}: {}", log::escape_outside_text(path.string()),
                    errnum == 0 ? std::string("not a regular file") : os_error_text(errnum));
  }
  OpenedRegularFile file = std::move(opened).value();
  std::array<unsigned char, records::HEATMAP_HEADER_BYTES> head{};
  const std::optional<size_t> got = read_at(file.fd.get(), std::span(head.data(), head.size()), 0);
  if (!got || *got < head.size()) return bad_header(path);
  const auto header = records::decode_heatmap_header(head);
  if (!header.ok()) return bad_header(path);
  // Every cell the header promises must be in the file before the header is
  // believed: reads are then bounded by the file's own length.
  const std::optional<uint64_t> promised = records::heatmap_file_bytes(*header);
  if (header->map_width == 0 || header->map_height == 0 || !promised || file.size < *promised) return bad_header(path);
  if (auto fits = records::check_heatmap_extent(*header, roll); !fits.ok())
    return fail_fmt("{} is not used: {}", log::escape_outside_text(path.string()), fits.error().message);
  HeatmapReader reader;
  reader.map_width = header->map_width;
  reader.map_height = header->map_height;
  reader.scan_width = header->scan_width;
  reader.file = std::move(file.fd);
  return std::optional<HeatmapReader>(std::move(reader));
}

bool read_heatmap_columns_into(const HeatmapReader& reader, uint64_t x0, uint64_t x1, HeatmapColumns& out) {
  if (reader.scan_width == 0) return false;
  // The sizes are clamped, since a plain cast would wrap a large value to a small one. The two
  // fields not needed for the column lookup are left at 0.
  const records::HeatmapHeader header{static_cast<uint32_t>(std::min<uint64_t>(reader.map_width, UINT32_MAX)), 0,
                                      static_cast<uint32_t>(std::min<uint64_t>(reader.scan_width, UINT32_MAX)), 0};
  const uint64_t first = records::heatmap_cell_column(header, x0);
  // The end is exclusive and held to the map's width, so a range reaching past the map is
  // shortened, and one wholly beyond it is refused below.
  const uint64_t end = std::min<uint64_t>(records::heatmap_cell_column(header, x1), reader.map_width);
  if (first >= end) return false;
  const uint64_t columns = end - first;
  const std::optional<uint64_t> bytes = checked_mul<uint64_t>(columns, reader.map_height);
  // Whole columns come before the wanted ones: with 100 rows, cell columns 3 and 4 are 200 bytes
  // starting 300 bytes after the header.
  const std::optional<uint64_t> skip = checked_mul<uint64_t>(first, reader.map_height);
  const std::optional<uint64_t> offset =
      skip ? checked_add<uint64_t>(*skip, records::HEATMAP_HEADER_BYTES) : std::nullopt;
  if (!bytes || !offset || *bytes > SIZE_MAX) return false;
  out.columns = columns;
  out.rows = reader.map_height;
  // The caller's buffer is reused, so repeated reads need not allocate each time. It is changed
  // before the read, so its contents mean nothing when the function returns false.
  out.cells.resize(static_cast<size_t>(*bytes));
  const std::optional<size_t> got = read_at(reader.file.get(), out.cells, *offset);
  if (!got) return false;
  // If the file ends early, the tail is set to 0, clean film. Without this, a reused buffer would
  // show cells of an earlier read there.
  std::fill(out.cells.begin() + static_cast<ptrdiff_t>(*got), out.cells.end(), uint8_t{0});
  return true;
}

std::optional<HeatmapColumns> read_heatmap_columns(const HeatmapReader& reader, uint64_t x0, uint64_t x1) {
  HeatmapColumns out;
  if (!read_heatmap_columns_into(reader, x0, x1, out)) return std::nullopt;
  return out;
}

bool refused_by(const HeatmapRefusal& rule, std::span<const uint8_t> cells) {
  // Sixteen cells at a time: a lane adds one for each cell at or above the
  // level, and the lanes are summed before they could overflow.
  uint64_t high = 0;
  size_t i = 0;
  // Every byte is at or above 0, so the count is known and both loops are skipped.
  if (rule.level == 0) {
    high = cells.size();
    i = cells.size();
  }
  const __m128i level = _mm_set1_epi8(static_cast<char>(rule.level));
  while (i + 16 <= cells.size()) {
    // An 8-bit lane gains at most one per block, so 255 blocks are the most it can hold before it
    // would wrap.
    const size_t blocks = std::min<size_t>((cells.size() - i) / 16, 255);
    __m128i counts = _mm_setzero_si128();
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + i));
      // SSE2 has no unsigned "at or above" for bytes, but max(v, level) equals v in just that
      // case. The comparison then gives 0xFF, which is -1, and subtracting it adds one to the
      // lane.
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, level), v));
    }
    // Summing against zero gives one total for each half of the register, at most 8 × 255 = 2040,
    // so reading 16 bits of the upper half loses nothing.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    high += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
  }
  // Counts the last cells, at most 15, that do not fill a block.
  for (; i < cells.size(); ++i) high += cells[i] >= rule.level ? 1 : 0;
  // Strictly more than the fraction: at 0.5, 50 of 100 cells pass and 51 are refused. An empty
  // window is not refused.
  return static_cast<double>(high) > rule.fraction * static_cast<double>(cells.size());
}

std::optional<HeatmapCells> read_heatmap_window(const HeatmapReader& reader, uint64_t x0, uint64_t x1) {
  std::optional<HeatmapColumns> columns = read_heatmap_columns(reader, x0, x1);
  if (!columns) return std::nullopt;
  // A refused window gives none, just like a failed read. read_heatmap_columns itself does not
  // apply the rule.
  if (reader.refusal && refused_by(*reader.refusal, columns->cells)) return std::nullopt;
  HeatmapCells window;
  window.width = columns->columns;
  window.height = columns->rows;
  window.cells.resize(columns->cells.size());
  // Swaps columns and rows: in a window 3 wide and 2 high, column 1 of row 0 is read from byte 2
  // and written to byte 1.
  for (uint64_t k = 0; k < window.width; ++k)
    for (uint64_t r = 0; r < window.height; ++r)
      window.cells[r * window.width + k] = columns->cells[k * window.height + r];
  return window;
}

uint64_t minimum_defect_area(const HeatmapReader& reader) {
  // Clamped before narrowing, so that a size above 32 bits cannot wrap to a small one and distort
  // the ratio.
  return heatmap_min_area(static_cast<uint32_t>(std::min<uint64_t>(reader.map_width, UINT32_MAX)),
                          static_cast<uint32_t>(std::min<uint64_t>(reader.scan_width, UINT32_MAX)));
}

}  // namespace ostrel::defects
