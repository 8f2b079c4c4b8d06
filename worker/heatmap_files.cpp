/*
 * Writes each model's half-resolution heat map and the JSON summary beside them. A map is built
 * whole in memory, header first and then its cells column after column, and replaces its file in
 * one call. The full writer computes every cell from the scan columns in the stream state; the
 * patch writer starts from the cells already on disk and recomputes the inferred ranges. Both
 * return the map size and the counts per model, which write_heatmap_json needs, so it runs after
 * one of them.
 */
#include "worker/heatmap_files.h"

#include "base/file_io.h"
#include "base/pixel_buffer_allocator.h"
#include "base/replace_file.h"
#include "records/binary_records.h"
#include "records/scan_extent.h"
#include "worker/embedded_models.h"
#include "worker/heatmap_cells.h"
#include "worker/parallel_steps.h"
#include "worker/worker_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <numeric>

namespace ostrel::worker {
namespace {

using records::HEATMAP_HEADER_BYTES;
using records::HeatmapHeader;

// Cell columns a task of the full writer reduces.
constexpr uint64_t cell_block = 256;

// Scan column x of `model`, or null when it holds none (past its end, or
// never inferred): such a column adds nothing to a cell.
const uint8_t* column_or_null(const ModelHeatmap& model, uint64_t x) {
  // An empty column stands for one that was never inferred, and the bounds test must come first
  // because models may hold different numbers of columns.
  if (x >= model.columns.size() || model.columns[x].empty()) return nullptr;
  return model.columns[x].data();
}

// A whole file in memory. Its cells are not filled on one thread when it is
// made: the full writer writes every cell in parallel, the patch writer
// clears them first.
using FileBytes = std::vector<char, PixelBufferAllocator<char>>;

FileBytes file_with_header(const HeatmapHeader& header) {
  // Widening to 64 bits before multiplying keeps the product of two 32-bit sizes from wrapping.
  FileBytes bytes(HEATMAP_HEADER_BYTES + uint64_t{header.map_width} * header.map_height);
  const auto head = records::encode_heatmap_header(header);
  std::memcpy(bytes.data(), head.data(), head.size());
  return bytes;
}

// The cells of an earlier map worth keeping: its first min(its width,
// map width) columns, or none when it is missing, of another height, or
// not exactly as long as its header says.
std::vector<uint8_t> earlier_cells(const std::filesystem::path& path, uint32_t map_width, uint32_t map_height,
                                   uint32_t scan_height) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) return {};
  const int fd = opened->fd.get();
  std::array<unsigned char, HEATMAP_HEADER_BYTES> head{};
  // The size test rejects a file too short for a header before anything is read from it.
  if (opened->size < head.size() || ::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
    return {};
  const auto header = records::decode_heatmap_header(head);
  // The scan height is compared as well because halving hides a difference: scans of 1000 and 1001
  // rows both have 500 map rows.
  if (!header.ok() || header->map_height != map_height || header->scan_height != scan_height) return {};
  const std::optional<uint64_t> expected = records::heatmap_file_bytes(*header);
  if (!expected || *expected != opened->size) return {};
  // Cells are stored column by column, so the leading bytes are exactly the leading columns and a
  // wider earlier map is cut by reading less.
  std::vector<uint8_t> cells(uint64_t{std::min(header->map_width, map_width)} * map_height);
  size_t done = 0;
  while (done < cells.size()) {
    const ssize_t n = ::pread(fd, cells.data() + done, cells.size() - done, static_cast<off_t>(head.size() + done));
    // A short read continues from where it stopped, while an error or early end drops everything,
    // so a partly read map is never merged.
    if (n <= 0) return {};
    done += static_cast<size_t>(n);
  }
  return cells;
}

Result<void> write_map_file(const std::filesystem::path& path, const FileBytes& bytes) {
  return replace_file_contents(path, std::string_view(bytes.data(), bytes.size()));
}

}  // namespace

Result<WrittenHeatmaps> write_full_heatmaps(const LintStreamState& state) {
  uint64_t scan_width = 0;
  // The widest model sets the size for all, so the maps share one set of dimensions even when a
  // model has fewer columns.
  for (const ModelHeatmap& m : state.models) scan_width = std::max<uint64_t>(scan_width, m.columns.size());
  const uint32_t scan_height = state.height;
  // Halving drops an odd last column or row from the map, while the header keeps the full scan
  // size: 1301 x 1001 gives a map of 650 x 500.
  const HeatmapHeader header{static_cast<uint32_t>(scan_width / 2), scan_height / 2, static_cast<uint32_t>(scan_width),
                             scan_height};
  WrittenHeatmaps written{header.map_width, header.map_height, {}};
  for (const ModelHeatmap& model : state.models) {
    FileBytes bytes = file_with_header(header);
    // One pass over the map's cell columns, which counts the model's
    // columns on the way (an odd last one has no cell but counts). Cells
    // past the model's own columns are 0.
    const uint64_t scan_columns = std::max<uint64_t>(model.columns.size(), 2 * uint64_t{header.map_width});
    // Rounds up to tasks of 512 scan columns: 1300 columns give (1300 + 511) / 512 = 3 tasks, the
    // last covering 1024 to 1299.
    const size_t blocks = (scan_columns + 2 * cell_block - 1) / (2 * cell_block);
    std::vector<uint64_t> per_block(blocks, 0);
    parallel_each(blocks, [&](size_t b) {
      const uint64_t x_end = std::min<uint64_t>(scan_columns, (b + 1) * 2 * cell_block);
      uint64_t count = 0;
      // Each task starts on an even column, so a pair that forms one cell is never split between
      // tasks, and no two tasks write the same cells.
      for (uint64_t x = b * 2 * cell_block; x < x_end; x += 2) {
        const uint8_t* left = column_or_null(model, x);
        const uint8_t* right = column_or_null(model, x + 1);
        // Counts full-resolution bytes, apart from the reduction below, so a column without a cell
        // is still included.
        for (uint64_t counted = x; counted < x + 2 && counted < model.columns.size(); ++counted)
          count += count_above_128(model.columns[counted].data(), model.columns[counted].size());
        const uint64_t c = x / 2;
        if (c < header.map_width && header.map_height > 0)
          cell_column(
              left, right, header.map_height,
              reinterpret_cast<uint8_t*>(bytes.data()) + HEATMAP_HEADER_BYTES + c * uint64_t{header.map_height});
      }
      // Each task stores its total in its own slot, which needs no lock; the slots are summed
      // after the parallel step.
      per_block[b] = count;
    });
    // A failure returns at once, leaving the maps of earlier models already replaced and those of
    // later ones untouched.
    OSTREL_TRY(write_map_file(model.model.heatmap_path, bytes));
    const uint64_t count = std::accumulate(per_block.begin(), per_block.end(), uint64_t{0});
    write_worker_line(fmt::format("[linter-worker] wrote {} ({}x{} heatmap from {}x{}, {} px>128)",
                                  model.model.heatmap_path.string(), header.map_width, header.map_height,
                                  header.scan_width, header.scan_height, count));
    written.counts.push_back({model.model.name, count});
  }
  return written;
}

Result<WrittenHeatmaps> write_patched_heatmaps(const LintStreamState& state, uint64_t patch_width) {
  const uint32_t scan_height = state.height;
  const HeatmapHeader header{static_cast<uint32_t>(patch_width / 2), scan_height / 2,
                             static_cast<uint32_t>(patch_width), scan_height};
  const uint64_t cells_per_column = header.map_height;
  WrittenHeatmaps written{header.map_width, header.map_height, {}};
  for (const ModelHeatmap& model : state.models) {
    FileBytes bytes = file_with_header(header);
    char* cells = bytes.data() + HEATMAP_HEADER_BYTES;
    // Clearing must come before the earlier cells are copied in: columns beyond the old map that
    // no range covers then read as 0.
    std::fill(bytes.begin() + HEATMAP_HEADER_BYTES, bytes.end(), '\0');
    const std::vector<uint8_t> old =
        earlier_cells(model.model.heatmap_path, header.map_width, header.map_height, scan_height);
    if (!old.empty()) std::memcpy(cells, old.data(), old.size());
    if (cells_per_column > 0) {
      for (const auto& [s, e] : state.inferred) {
        // A range of scan columns [s, e) becomes cells from s / 2 up to e / 2, cut at the map
        // width. With [10, 20) and a map 8 wide, cells 5, 6 and 7 are recomputed.
        const uint64_t c_end = std::min<uint64_t>(e / 2, header.map_width);
        for (uint64_t c = s / 2; c < c_end; ++c)
          cell_column(column_or_null(model, 2 * c), column_or_null(model, 2 * c + 1), cells_per_column,
                      reinterpret_cast<uint8_t*>(cells) + c * cells_per_column);
      }
    }
    OSTREL_TRY(write_map_file(model.model.heatmap_path, bytes));
    // Counts cells of the finished map, kept ones included, whereas write_full_heatmaps counts
    // full-resolution scan bytes.
    const uint64_t count =
        count_above_128(reinterpret_cast<const uint8_t*>(cells), bytes.size() - HEATMAP_HEADER_BYTES);
    write_worker_line(fmt::format("[linter-worker] patched {} ({} frame range(s), {} px>128)",
                                  model.model.heatmap_path.string(), state.inferred.size(), count));
    written.counts.push_back({model.model.name, count});
  }
  return written;
}

// Takes the running hash as an argument so that calls can be chained over several pieces. The XOR
// must precede the multiplication for the result to be FNV-1a.
uint64_t fnv1a_64(std::string_view bytes, uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string model_version_text(std::string_view dust_onnx, std::string_view scratches_onnx) {
  // The dust hash seeds the scratches hash, so the result equals hashing both models joined in
  // that order; swapping them would change the version. Padding keeps it at 16 hex digits.
  return fmt::format("{:016x}", fnv1a_64(scratches_onnx, fnv1a_64(dust_onnx)));
}

std::string heatmap_json_text(std::string_view model_version, const WrittenHeatmaps& written,
                              const LinterConfig& config, uint64_t created_utc) {
  std::array<char, 64> overlap{};
  // Without a precision, to_chars gives the shortest digits that read back to the same value, and
  // the fixed format rules out an exponent: 0.25 is written as 0.25.
  const auto end =
      std::to_chars(overlap.data(), overlap.data() + overlap.size(), config.overlap_ratio, std::chars_format::fixed);
  std::string entries;
  for (const ModelCount& m : written.counts) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format(R"({{"model":"{}","px_gt_128":{}}})", m.name, m.above_128);
  }
  return fmt::format(
      "{{\n"
      "  \"model_version\": \"{}\",\n"
      "  \"width\": {},\n"
      "  \"height\": {},\n"
      "  \"patch_size\": {},\n"
      "  \"overlap_ratio\": {},\n"
      "  \"half_res\": {},\n"
      "  \"created_utc\": {},\n"
      "  \"models\": [{}]\n"
      "}}\n",
      model_version, written.map_width, written.map_height, config.patch_size,
      std::string_view(overlap.data(), static_cast<size_t>(end.ptr - overlap.data())),
      config.half_res ? "true" : "false", created_utc, entries);
}

Result<void> write_heatmap_json(const LintStreamState& state, const WrittenHeatmaps& written) {
  // With no models there is no path to take a folder from, so this succeeds without writing; a
  // bare file name with no parent does the same below.
  if (state.models.empty()) return {};
  const std::filesystem::path folder = state.models.front().model.heatmap_path.parent_path();
  if (folder.empty()) return {};
  const std::optional<LintModelBytes> models = embedded_lint_models();
  const std::string version =
      models ? model_version_text(models->dust_onnx, models->scratches_onnx) : model_version_text({}, {});
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::filesystem::path path = folder / "heatmap.json";
  // A clock set before the epoch is recorded as 0, since casting a negative count to unsigned
  // would give a huge time.
  return replace_file_contents(
             path, heatmap_json_text(version, written, state.config, seconds < 0 ? 0 : static_cast<uint64_t>(seconds)))
      .context(fmt::format("writing {}", path.string()));
}

}  // namespace ostrel::worker
