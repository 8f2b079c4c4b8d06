/*
 * Converts the header and message structs to and from little-endian bytes at fixed offsets, and
 * reads a range of columns out of map files on disk. A window reader opens the file and takes its
 * head, decodes it, checks it against the roll and the file's length, and only then sizes its
 * buffer and reads the cells. Decoders hand an error back to their caller, while the window
 * readers log it and return none. The stream functions do no input or output themselves: the
 * caller moves the bytes and picks the decoder by the tag.
 */
#include "records/binary_records.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/num.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace ostrel::records {

// put and get copy integers byte for byte, so a big-endian host would reverse every field without
// any error; the build stops there instead.
static_assert(std::endian::native == std::endian::little, "the binary forms are copied in place");

namespace {

// The type of `v` decides how many bytes are written, so changing a header field's type changes
// the layout. memcpy is used because fields may lie unaligned, such as the u32 at byte 1 of a
// column frame head.
template <class T>
void put(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Checks no length: each caller must know that sizeof(T) bytes are there.
template <class T>
T get(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The array of 5 is four letters and the terminating zero, which is not compared. Fewer than four
// bytes count as no match.
bool has_magic(std::span<const unsigned char> bytes, const char (&magic)[5]) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

}  // namespace

std::array<unsigned char, INFRARED_HEADER_BYTES> encode_infrared_header(const InfraredHeader& header) {
  std::array<unsigned char, INFRARED_HEADER_BYTES> b{};
  std::memcpy(b.data(), "OIR1", 4);
  put(b.data() + 4, header.width);
  put(b.data() + 8, header.height);
  // The explicit uint64_t makes put fill all eight bytes from 12 to 19.
  put(b.data() + 12, uint64_t{INFRARED_HEADER_BYTES - 4});
  return b;
}

Result<InfraredHeader> decode_infrared_header(std::span<const unsigned char> bytes) {
  // Must come first, since the reads below reach byte 19.
  if (bytes.size() < INFRARED_HEADER_BYTES)
    return fail_fmt("The infrared file is {} bytes long, shorter than its 20-byte header.", bytes.size());
  if (!has_magic(bytes, "OIR1")) return fail("The infrared file does not begin with OIR1.");
  if (get<uint64_t>(bytes.data() + 12) != 16)
    return fail_fmt("The infrared file's header gives {} where it must give 16.", get<uint64_t>(bytes.data() + 12));
  return InfraredHeader{get<uint32_t>(bytes.data() + 4), get<uint32_t>(bytes.data() + 8)};
}

// For 1000 columns of 2000 rows: 2,000,000 samples, 4,000,000 bytes, 4,000,020 with the header.
// The product of two 32-bit sizes still fits in 64 bits; it is the doubling that can overflow, and
// none is then passed on.
std::optional<uint64_t> infrared_file_bytes(const InfraredHeader& header) {
  const std::optional<uint64_t> samples = checked_mul<uint64_t>(header.width, header.height);
  const std::optional<uint64_t> body = samples ? checked_mul<uint64_t>(*samples, 2) : std::nullopt;
  return body ? checked_add<uint64_t>(*body, INFRARED_HEADER_BYTES) : std::nullopt;
}

Result<void> check_infrared_extent(const InfraredHeader& header, const ScanExtent& roll) {
  if (header.width > columns_other_files_may_cover(roll) || header.height > roll.rows)
    return fail_fmt(
        "The infrared file says it holds {} columns of {} rows, more than the roll's {} columns of {} "
        "rows.",
        header.width, header.height, roll.columns, roll.rows);
  return {};
}

std::array<unsigned char, HEATMAP_HEADER_BYTES> encode_heatmap_header(const HeatmapHeader& header) {
  std::array<unsigned char, HEATMAP_HEADER_BYTES> b{};
  std::memcpy(b.data(), "OLH1", 4);
  put(b.data() + 4, header.map_width);
  put(b.data() + 8, header.map_height);
  put(b.data() + 12, header.scan_width);
  put(b.data() + 16, header.scan_height);
  return b;
}

Result<HeatmapHeader> decode_heatmap_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < HEATMAP_HEADER_BYTES)
    return fail_fmt("The heat map is {} bytes long, shorter than its 20-byte header.", bytes.size());
  if (!has_magic(bytes, "OLH1")) return fail("The heat map does not begin with OLH1.");
  // The sizes are returned unjudged; check_heatmap_extent must pass before they are used to
  // reserve memory.
  return HeatmapHeader{get<uint32_t>(bytes.data() + 4), get<uint32_t>(bytes.data() + 8),
                       get<uint32_t>(bytes.data() + 12), get<uint32_t>(bytes.data() + 16)};
}

std::optional<uint64_t> heatmap_file_bytes(const HeatmapHeader& header) {
  const std::optional<uint64_t> cells = checked_mul<uint64_t>(header.map_width, header.map_height);
  return cells ? checked_add<uint64_t>(*cells, HEATMAP_HEADER_BYTES) : std::nullopt;
}

// The two checks form a chain, map within scan and scan within roll, so the map is bounded by the
// roll too. A scan width of 0 passes only with a map width of 0.
Result<void> check_heatmap_extent(const HeatmapHeader& header, const ScanExtent& roll) {
  if (header.map_width > header.scan_width || header.map_height > header.scan_height)
    return fail_fmt("The heat map says it has {} by {} cells, more than the {} by {} pixels of the scan it covers.",
                    header.map_width, header.map_height, header.scan_width, header.scan_height);
  if (header.scan_width > columns_other_files_may_cover(roll) || header.scan_height > roll.rows)
    return fail_fmt("The heat map says it covers a scan of {} by {} pixels, more than the roll's {} by {}.",
                    header.scan_width, header.scan_height, roll.columns, roll.rows);
  return {};
}

// With 250 cells over 1000 scan columns, column 999 gives 249750 / 1000, cell 249. The result is
// not held to the map's width, so callers clamp it themselves.
uint32_t heatmap_cell_column(const HeatmapHeader& header, uint64_t scan_x) {
  if (header.scan_width == 0) return 0;
  // In 128 bits: a column far past the roll (a saturated frame edge) must not
  // wrap round to a cell near the start.
  const unsigned __int128 cell = static_cast<unsigned __int128>(scan_x) * header.map_width / header.scan_width;
  // A plain cast would keep the low 32 bits and turn cell 4294967296 into cell 0.
  return cell > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cell);
}

namespace {

// A file that cannot be used is no map: say why once, then go on.
void not_used(const char* target, const std::filesystem::path& path, const std::string& why) {
  OSTREL_WARN(target, "the map {} is not used: {}", log::escape_outside_text(path.string()), why);
}

// An open map file with its 20-byte head. A missing file is none without a
// word (no map yet); any other failure is none with a WARN.
struct OpenedMap {
  UniqueFd fd;
  // Length at the time of opening, compared later with what the header promises.
  uint64_t size = 0;
  std::array<unsigned char, 20> head{};
  // Below 20 for a shorter file. The decoders get only this many bytes, so they report the short
  // length instead of reading the zeros that fill `head`.
  size_t head_bytes = 0;
};

std::optional<OpenedMap> open_map(const std::filesystem::path& path, const char* target) {
  // Without blocking, so that a pipe named in place of the file cannot hang us.
  OpenedMap m;
  m.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!m.fd.valid()) {
    if (errno != ENOENT) not_used(target, path, os_error_text(errno));
    return std::nullopt;
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one that is read even
  // if the path is replaced meanwhile.
  if (::fstat(m.fd.get(), &st) != 0) {
    not_used(target, path, os_error_text(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    not_used(target, path, "it is not a regular file");
    return std::nullopt;
  }
  m.size = static_cast<uint64_t>(st.st_size);
  const ssize_t n = ::pread(m.fd.get(), m.head.data(), m.head.size(), 0);
  if (n < 0) {
    not_used(target, path, os_error_text(errno));
    return std::nullopt;
  }
  m.head_bytes = static_cast<size_t>(n);
  return m;
}

// Reads exactly out.size() bytes at `offset`; false (with a WARN) otherwise.
bool read_exactly(const OpenedMap& m, std::span<unsigned char> out, uint64_t offset, const std::filesystem::path& path,
                  const char* target) {
  // pread may return fewer bytes than asked for, so `done` advances both the buffer and the file
  // offset until all are in. An empty `out` succeeds without a read.
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::pread(m.fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file, reached if it shrank after open_map took its size;
    // errno means something only when r is negative.
    if (r <= 0) {
      not_used(target, path, r < 0 ? os_error_text(errno) : std::string("it ended while it was read"));
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// A header that describes more than the roll, or a file shorter than its
// header promises (cut short), is no map. Checked before anything is
// reserved for the window, so that no header can ask for more memory than
// the file holds.
bool header_fits(const OpenedMap& m, const Result<void>& extent, std::optional<uint64_t> promised,
                 const std::filesystem::path& path, const char* target) {
  if (!extent.ok()) {
    not_used(target, path, extent.error().message);
    return false;
  }
  if (!promised) {
    not_used(target, path, "its header gives a size beyond any file");
    return false;
  }
  // Only a shortfall is refused; bytes beyond the promised length are allowed and ignored.
  if (m.size >= *promised) return true;
  not_used(target, path, fmt::format("it is {} bytes long, but its header promises {} bytes", m.size, *promised));
  return false;
}

}  // namespace

std::optional<HeatmapWindow> read_heatmap_window(const std::filesystem::path& path, uint64_t x0, uint64_t x1,
                                                 const ScanExtent& roll, const char* log_target) {
  const std::optional<OpenedMap> m = open_map(path, log_target);
  if (!m) return std::nullopt;
  auto header = decode_heatmap_header(std::span(m->head.data(), m->head_bytes));
  if (!header.ok()) {
    not_used(log_target, path, header.error().message);
    return std::nullopt;
  }
  if (!header_fits(*m, check_heatmap_extent(*header, roll), heatmap_file_bytes(*header), path, log_target))
    return std::nullopt;
  HeatmapWindow window;
  window.header = *header;
  // With 250 cells over 1000 scan columns, [400, 800) gives cells 100 to 200, the end excluded. A
  // start past the map is held at its width and yields an empty window.
  const uint32_t first = std::min(heatmap_cell_column(*header, x0), header->map_width);
  // Keeps `end` from falling below `first` when x1 is less than x0, so the unsigned subtraction
  // below cannot wrap.
  const uint32_t end = std::max(first, std::min(heatmap_cell_column(*header, x1), header->map_width));
  window.first_column = first;
  window.columns = end - first;
  const size_t rows = header->map_height;
  std::vector<uint8_t> columns(size_t{window.columns} * rows);
  // Skips the header and the `first` whole columns before the window: with first 100 and 300 rows,
  // reading starts at byte 30,020.
  if (!read_exactly(*m, columns, HEATMAP_HEADER_BYTES + uint64_t{first} * rows, path, log_target)) return std::nullopt;
  // On disk column by column; the masks take rows.
  window.cells.resize(columns.size());
  // With 2 columns of 3 rows, the top cell of the second column moves from index 3 to index 1.
  for (size_t c = 0; c < window.columns; ++c)
    for (size_t r = 0; r < rows; ++r) window.cells[r * window.columns + c] = columns[c * rows + r];
  return window;
}

std::optional<InfraredWindow> read_infrared_window(const std::filesystem::path& path, uint32_t x0, uint32_t x1,
                                                   const ScanExtent& roll, const char* log_target) {
  const std::optional<OpenedMap> m = open_map(path, log_target);
  if (!m) return std::nullopt;
  auto header = decode_infrared_header(std::span(m->head.data(), m->head_bytes));
  if (!header.ok()) {
    not_used(log_target, path, header.error().message);
    return std::nullopt;
  }
  if (!header_fits(*m, check_infrared_extent(*header, roll), infrared_file_bytes(*header), path, log_target))
    return std::nullopt;
  InfraredWindow window;
  window.header = *header;
  // One stored column is one scan column, so no scaling is needed. With a width of 1000, [900,
  // 1200) becomes 100 columns from 900, and a start of 1200 becomes an empty window at 1000.
  window.first_column = std::min(x0, header->width);
  window.columns = std::max(window.first_column, std::min(x1, header->width)) - window.first_column;
  window.samples.resize(size_t{window.columns} * header->height);
  // The samples are read straight into place, which relies on the little-endian host asserted
  // above. Unlike the heat map, they stay column by column.
  const std::span bytes(reinterpret_cast<unsigned char*>(window.samples.data()), window.samples.size() * 2);
  if (!read_exactly(*m, bytes, INFRARED_HEADER_BYTES + 2 * uint64_t{window.first_column} * header->height, path,
                    log_target))
    return std::nullopt;
  return window;
}

std::array<unsigned char, LINT_STREAM_HEADER_BYTES> encode_lint_stream_header(uint32_t height) {
  std::array<unsigned char, LINT_STREAM_HEADER_BYTES> b{};
  std::memcpy(b.data(), "OLW1", 4);
  put(b.data() + 4, height);
  // The only format decode_lint_stream_header accepts. Bytes 10 and 11 keep the zeros of the
  // initialiser.
  b[8] = 3;
  b[9] = 8;
  return b;
}

Result<LintStreamHeader> decode_lint_stream_header(std::span<const unsigned char> bytes) {
  if (bytes.size() < LINT_STREAM_HEADER_BYTES) return fail("failed to fill whole buffer");
  if (!has_magic(bytes, "OLW1"))
    return fail_fmt("bad stream magic [{}, {}, {}, {}] (expected OLW1)", bytes[0], bytes[1], bytes[2], bytes[3]);
  LintStreamHeader h{get<uint32_t>(bytes.data() + 4), bytes[8], bytes[9]};
  if (h.channels != 3 || h.bit_depth != 8)
    return fail_fmt("unsupported pixel format: channels={} bitdepth={}", h.channels, h.bit_depth);
  if (h.height == 0) return fail("stream header height is 0");
  return h;
}

std::array<unsigned char, 9> encode_lint_column_frame_head(const LintColumnFrameHead& head) {
  std::array<unsigned char, 9> b{};
  b[0] = static_cast<unsigned char>(LintTag::column_frame);
  put(b.data() + 1, head.x);
  put(b.data() + 5, head.width);
  return b;
}

// The tag is already taken, so each field lies one byte earlier than in the encoder: x at 0, width
// at 4.
Result<LintColumnFrameHead> decode_lint_column_frame_head(std::span<const unsigned char> bytes) {
  if (bytes.size() < 8) return fail("failed to fill whole buffer");
  LintColumnFrameHead head{get<uint32_t>(bytes.data()), get<uint32_t>(bytes.data() + 4)};
  if (head.width == 0) return fail("column frame with width 0");
  return head;
}

std::vector<unsigned char> encode_lint_frame_message(const LintFrameMessage& message) {
  // Tag, watermark and count take 9 bytes and each pair 8, so two intervals make 25 bytes, the
  // second pair at 17 and 21.
  std::vector<unsigned char> b(9 + 8 * message.intervals.size());
  b[0] = static_cast<unsigned char>(LintTag::frame_message);
  put(b.data() + 1, message.watermark);
  put(b.data() + 5, static_cast<uint32_t>(message.intervals.size()));
  for (size_t i = 0; i < message.intervals.size(); ++i) {
    put(b.data() + 9 + 8 * i, message.intervals[i].first);
    put(b.data() + 13 + 8 * i, message.intervals[i].second);
  }
  return b;
}

// The fixed span length replaces a size check, so this cannot fail. The count comes back as sent,
// and the caller must judge it before reserving space for the pairs.
std::pair<uint32_t, uint32_t> decode_lint_frame_message_head(std::span<const unsigned char, 8> bytes) {
  return {get<uint32_t>(bytes.data()), get<uint32_t>(bytes.data() + 4)};
}

// The number of pairs comes from the bytes given, not from the message's count; a remainder under
// 8 is dropped, so 20 bytes give two pairs. The order of start and end is not checked.
std::vector<std::pair<uint32_t, uint32_t>> decode_lint_intervals(std::span<const unsigned char> bytes) {
  std::vector<std::pair<uint32_t, uint32_t>> out(bytes.size() / 8);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = {get<uint32_t>(bytes.data() + 8 * i), get<uint32_t>(bytes.data() + 8 * i + 4)};
  return out;
}

Result<LintTag> decode_lint_tag(unsigned char byte) {
  // Tags run from 0 to 2 without a gap, so this one comparison makes the cast below valid; a new
  // tag must raise the limit.
  if (byte > 2) return fail_fmt("unknown frame tag {}", byte);
  return static_cast<LintTag>(byte);
}

}  // namespace ostrel::records
