// The scan file trim: shrinks a finalised "image.tiff" to the columns the
// user keeps. Every tile, at every level, whose columns touch no kept span
// is dropped (its index entries become 0, a missing tile), and the kept
// tiles are packed down behind the index in their old order, so a kept tile
// never moves up and a trim that keeps everything changes nothing. The new
// file is written beside the old one as "image.tiff.trim", synced and
// renamed over it: until the rename the scan is untouched.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/scan_file/scan_file.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel::pipeline {

// Level-0 columns start to end - 1.
struct ColumnSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

// Sorted by start, empty spans dropped, overlapping or touching spans joined.
std::vector<ColumnSpan> merge_column_spans(std::vector<ColumnSpan> spans);

struct TrimTile {
  uint64_t level = 0;
  uint64_t column = 0;
  uint64_t entry = 0;   // in the level's finalised (row-major) TileOffsets array
  uint64_t offset = 0;  // in the file
};

struct TrimPlan {
  std::vector<unsigned char> head;  // the file's first data-start bytes
  std::vector<TrimTile> kept;       // ascending file offset
  std::vector<TrimTile> dropped;    // ascending file offset
  std::shared_ptr<ScanLayout> layout;
  uint64_t size_before = 0;
  uint64_t new_size = 0;  // data start + kept x 1,572,864
};

// What a trim would do; the file is not modified. Errors: "no frames to
// keep", "the scan file ends inside its index", "the scan was never
// finalised; nothing to trim", "tile index points outside the file (level
// {}, tile {},{})", a damaged level, or the system's error.
Result<TrimPlan> plan_scan_trim(int fd, const std::vector<ColumnSpan>& spans);

struct TrimResult {
  uint64_t size_before = 0;
  uint64_t size_after = 0;
  uint64_t kept = 0;
  uint64_t dropped = 0;
};

// Per mille, 0 to 1000, read by the interface each frame.
using TrimProgress = std::atomic<uint32_t>;

// The trim itself, on the calling thread. A failure after the temporary
// file exists removes it and leaves "image.tiff" as it was; the error then
// says that the scan is unchanged, with the system's error as its cause.
// While another rewrite of the same file runs in this process, it is
// refused at once and the file left to that one.
Result<TrimResult> trim_scan_file(const std::filesystem::path& path, const std::vector<ColumnSpan>& spans,
                                  TrimProgress& progress, const std::function<void()>& repaint);

// A finalised scan cut back to the level-0 columns below `columns` (a scan
// stopped where the film ran out): the tiles that touch nothing before it
// are dropped as trim_scan_file drops them, so the file ends there. None,
// and nothing rewritten, when no tile lies wholly past it.
Result<std::optional<TrimResult>> end_scan_file_at(const std::filesystem::path& path, uint32_t columns);

// Whether a finalised scan file was trimmed: a scan leaves every level-0
// tile of its width, a trim drops those that touch no kept span. A file
// never finalised was not, nor one only cut back by end_scan_file_at (its
// dropped columns all lie after its kept ones); a trim that dropped nothing
// before its last kept column cannot be told from that cut. The system's
// error when its width cannot be read.
Result<bool> scan_file_was_trimmed(const ScanFile& file);

// The trim as a job: runs on a thread of its own and sends one result.
struct TrimJob {
  chan::Sender<Result<TrimResult>> results;
  std::filesystem::path path;
  std::vector<ColumnSpan> spans;
  std::shared_ptr<TrimProgress> progress;
  std::function<void()> repaint;
};
void scan_trim_thread(TrimJob job);
// A thread that cannot start is reported through the result channel.
Thread start_scan_trim(TrimJob job);

}  // namespace ostrel::pipeline
