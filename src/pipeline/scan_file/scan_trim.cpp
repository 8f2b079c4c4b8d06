#include "pipeline/scan_file/scan_trim.h"

#include "base/error.h"
#include "base/file_io.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

std::vector<ColumnSpan> merge_column_spans(std::vector<ColumnSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const ColumnSpan& a, const ColumnSpan& b) { return a.start < b.start; });
  std::vector<ColumnSpan> out;
  for (const ColumnSpan& s : spans) {
    if (s.start >= s.end) continue;
    if (!out.empty() && out.back().end >= s.start) out.back().end = std::max(out.back().end, s.end);
    else out.push_back(s);
  }
  return out;
}

namespace {

Result<uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

bool touches_span(const std::vector<ColumnSpan>& spans, uint64_t first, uint64_t end) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const ColumnSpan& s) { return s.start < end && first < uint64_t{s.end}; });
}

}  // namespace

Result<TrimPlan> plan_scan_trim(int fd, const std::vector<ColumnSpan>& spans) {
  if (spans.empty()) return fail("no frames to keep");
  TrimPlan plan;
  const uint32_t height = OSTREL_TRY(check_scan_file_header(fd));
  plan.size_before = OSTREL_TRY(file_size(fd));
  // The length first: nothing is reserved for an index the file does not hold.
  const uint64_t D = scan_file_geometry(height)->data_start;
  if (plan.size_before < D) return fail("the scan file ends inside its index");
  plan.layout = scan_file_layout(height);
  const ScanLayout& layout = *plan.layout;
  plan.head.resize(D);
  if (OSTREL_TRY(pread_full(fd, plan.head.data(), D, 0)) != D) return fail("the scan file ends inside its index");

  // A finalisation cut short is ended by the roll's opening, never by a trim.
  if (OSTREL_TRY(finalising_mark_set(fd))) return fail("the scan's finalisation was cut short; nothing to trim");
  std::vector<TrimTile> tiles;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = layout.levels[j];
    const uint64_t width = get_u64_le(plan.head.data() + l.image_width_pos);
    if (width == 0) {
      if (j == 0) return fail("the scan was never finalised; nothing to trim");
      break;
    }
    const uint64_t w = width / TILE_SIZE;
    // Entries past the level's array would lie in the next array: refuse
    // rather than read them as offsets.
    if (w > l.column_capacity)
      return fail_fmt(
          "Level {} of the scan file says it is {} px wide, more than a scan file holds at that level; "
          "the file is damaged and is not trimmed.",
          j, width);
    for (uint64_t y = 0; y < l.tile_rows; ++y) {
      for (uint64_t x = 0; x < w; ++x) {
        const uint64_t entry = y * w + x;
        const uint64_t offset = get_u64_le(plan.head.data() + l.tile_offsets_pos + 8 * entry);
        if (offset == 0) continue;
        if (!tile_inside_file(offset, TILE_BYTES, D, plan.size_before))
          return fail_fmt("tile index points outside the file (level {}, tile {},{})", j, x, y);
        tiles.push_back({j, x, entry, offset});
      }
    }
  }
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const TrimTile& a, const TrimTile& b) { return a.offset < b.offset; });
  for (const TrimTile& t : tiles) {
    const uint64_t g = uint64_t{TILE_SIZE} << t.level;  // level-0 columns of one tile column
    (touches_span(spans, t.column * g, (t.column + 1) * g) ? plan.kept : plan.dropped).push_back(t);
  }
  plan.new_size = D + plan.kept.size() * TILE_BYTES;
  plan.size_before = OSTREL_TRY(file_size(fd));
  return plan;
}

namespace {

// Sets a tile's index entries in the new head. A level of a single tile
// carries its offset and byte count in its directory entries as well (a
// TIFF reader takes a one-value array from the entry itself), so those
// change with it.
void put_tile_entry(TrimPlan& plan, const TrimTile& t, uint64_t offset, uint64_t byte_count) {
  const LevelLayout& l = plan.layout->levels[t.level];
  unsigned char* head = plan.head.data();
  put_u64_le(head + l.tile_offsets_pos + 8 * t.entry, offset);
  put_u64_le(head + l.byte_counts_pos + 8 * t.entry, byte_count);
  const auto j = static_cast<uint32_t>(t.level);
  if (get_u64_le(head + tile_offsets_count_pos(j)) != 1) return;
  put_u64_le(head + tile_offsets_value_pos(j), offset);
  put_u64_le(head + tile_byte_counts_value_pos(j), byte_count);
}

// The temporary beside the scan: its name with the extension "tiff.trim".
fs::path trim_temporary(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("tiff.trim");
  return temp;
}

Error os_failure(int err) { return Error(os_error_text(err)); }

// Writes the trimmed file to `temp` (open, write-only) and syncs it.
Result<void> write_trimmed(int source, int temp, TrimPlan& plan, TrimProgress& progress,
                           const std::function<void()>& repaint) {
  const ScanLayout& layout = *plan.layout;
  std::vector<unsigned char> buffer(TILE_BYTES);
  uint64_t at = layout.data_start;
  for (size_t i = 0; i < plan.kept.size(); ++i) {
    const TrimTile& t = plan.kept[i];
    if (OSTREL_TRY(pread_full(source, buffer.data(), TILE_BYTES, t.offset)) != TILE_BYTES)
      return fail(os_failure(EIO));  // the file shrank under us
    OSTREL_TRY(pwrite_full(temp, buffer.data(), TILE_BYTES, at));
    put_tile_entry(plan, t, at, TILE_BYTES);
    at += TILE_BYTES;
    if (i % 16 == 0) {
      progress.store(static_cast<uint32_t>(1000 * (i + 1) / plan.kept.size()));
      if (repaint) repaint();
    }
  }
  OSTREL_TRY(pwrite_full(temp, plan.head.data(), plan.head.size(), 0));
  while (::ftruncate(temp, static_cast<off_t>(at)) != 0)
    if (errno != EINTR) return fail(os_failure(errno));
  if (::fsync(temp) != 0) return fail(os_failure(errno));
  return {};
}

void sync_folder(const fs::path& path) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

namespace {

// Every rewrite of a scan file (a trim, the cut at the film's end made
// again once its folder takes writes, the recovery's cut) writes the same
// temporary file beside it and renames it into place. Two at once on one
// file would remove each other's temporary file and could rename a half
// written one over the scan, so a second rewrite is refused while one runs;
// its caller tries again later or says so.
class ScanRewrites {
 public:
  bool begin(const std::string& key) {
    std::lock_guard lock(mutex_);
    return running_.insert(key).second;
  }
  void end(const std::string& key) {
    std::lock_guard lock(mutex_);
    running_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

ScanRewrites& scan_rewrites() {
  static ScanRewrites rewrites;
  return rewrites;
}

// One name for the file however the caller spelled its folder.
std::string rewrite_key(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal().string() : canonical.string();
}

}  // namespace

Result<TrimResult> trim_scan_file(const fs::path& path, const std::vector<ColumnSpan>& spans, TrimProgress& progress,
                                  const std::function<void()>& repaint) {
  const std::string key = rewrite_key(path);
  if (!scan_rewrites().begin(key))
    return fail("another change to this scan is still being written; the scan is unchanged");
  struct Ended {
    const std::string& key;
    ~Ended() { scan_rewrites().end(key); }
  } ended{key};
  // The trimmed copy takes the scan's place: a link is not followed to a
  // file elsewhere, whose tiles would then take the place of the link.
  auto opened = open_own_regular_file(path);
  if (!opened.ok()) return fail(file_write_open_error(path, opened.error()));
  UniqueFd source = std::move(opened.value().fd);
  TrimPlan plan = OSTREL_TRY(plan_scan_trim(source.get(), spans));
  // Dropped tiles become missing tiles.
  for (const TrimTile& t : plan.dropped) put_tile_entry(plan, t, 0, 0);

  const fs::path temp_path = trim_temporary(path);
  ::unlink(temp_path.c_str());  // a trim that was killed may have left one
  // Created afresh, never through a link someone put in its place.
  UniqueFd temp(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!temp.valid()) return fail(os_failure(errno).context("the trim failed and the scan is unchanged"));
  Result<void> written = write_trimmed(source.get(), temp.get(), plan, progress, repaint);
  int close_err = ::close(temp.release()) == 0 ? 0 : errno;
  if (written.ok() && close_err != 0) written = fail(os_failure(close_err));
  source.reset();
  if (written.ok() && ::rename(temp_path.c_str(), path.c_str()) != 0) written = fail(os_failure(errno));
  if (!written.ok()) {
    ::unlink(temp_path.c_str());
    return fail(std::move(written).error().context("the trim failed and the scan is unchanged"));
  }
  sync_folder(path);  // makes the rename itself durable
  progress.store(1000);
  if (repaint) repaint();
  return TrimResult{plan.size_before, plan.new_size, plan.kept.size(), plan.dropped.size()};
}

Result<std::optional<TrimResult>> end_scan_file_at(const fs::path& path, uint32_t columns) {
  const std::vector<ColumnSpan> kept{{0, columns}};
  {
    auto opened = open_own_regular_file(path);
    if (!opened.ok()) return fail(file_write_open_error(path, opened.error()));
    const TrimPlan plan = OSTREL_TRY(plan_scan_trim(opened.value().fd.get(), kept));
    if (plan.dropped.empty()) return std::optional<TrimResult>{};
  }
  TrimProgress progress{0};
  return std::optional<TrimResult>{OSTREL_TRY(trim_scan_file(path, kept, progress, {}))};
}

void scan_trim_thread(TrimJob job) {
  TrimProgress fallback{0};
  job.results.send(trim_scan_file(job.path, job.spans, job.progress ? *job.progress : fallback, job.repaint));
}

Thread start_scan_trim(TrimJob job) {
  auto results = job.results;
  auto thread = spawn_named(ThreadSpec{.name = "scan-trim"},
                            [job = std::move(job)]() mutable { scan_trim_thread(std::move(job)); });
  if (!thread.ok()) {
    results.send(fail_fmt("could not start a thread: {}", thread.error().message));
    return {};
  }
  return std::move(thread).value();
}

Result<bool> scan_file_was_trimmed(const ScanFile& file) {
  if (file.loaded_levels == 0) return false;
  const LevelLayout& l0 = file.layout->levels[0];
  const uint64_t width = OSTREL_TRY(pread_u64(file.fd->get(), l0.image_width_pos));
  const uint64_t columns = std::min<uint64_t>((width + TILE_SIZE - 1) / TILE_SIZE, l0.column_capacity);
  // A scan cut back where its film ran out lacks only its last columns; a
  // trim also drops the leader and the gaps, so columns without tiles lie
  // before columns with them.
  bool dropped_before = false;
  for (uint64_t x = 0; x < columns; ++x) {
    bool kept = false, dropped = false;
    for (uint64_t y = 0; y < l0.tile_rows; ++y) {
      if (file.layout->tile_offset(0, x, y) == 0) dropped = true;
      else kept = true;
    }
    if (kept && (dropped || dropped_before)) return true;
    dropped_before = dropped_before || dropped;
  }
  return false;
}

}  // namespace ostrel::pipeline
