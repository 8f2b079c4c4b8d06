// How a scan file becomes final. A kill or a power cut may stop the program
// between any two writes, so the end of a scan is a sequence in which every
// step leaves a file that the next opening reads right:
//
//   1. every tile and its column-major index entry are written; sync;
//   2. the finalised index of every level (its row-major entries and its
//      width) is written after the last tile as a journal, which ends in a
//      trailer naming it and its checksum; sync;
//   3. the finalising mark in the header is set; sync;
//   4. the journal is copied into the index arrays and the directories; sync;
//   5. the file is cut at the end of the tiles, which drops the journal; sync;
//   6. the finalising mark is cleared; sync. Only now is the file final.
//
// The rule every reader follows, the finalising mark first:
//   - mark clear, level 0 ImageWidth 0: never finalised. Steps 1 and 2 leave
//     the column-major entries whole, and recovery rebuilds the file from them.
//   - mark clear, width set: final.
//   - mark set, a whole journal at the end: step 4 may be half done. The
//     journal holds the index: readers load it from there, recovery copies
//     it again and ends the sequence.
//   - mark set, no whole journal, the file ending at its last tile: step 5
//     has happened, so step 4 was synced before it and the arrays in place
//     are final; recovery clears the mark.
//   - mark set, bytes behind the last tile that are no whole journal: the
//     journal was damaged on the disk. Nothing of it is applied: recovery
//     takes level 0's entries from its array (each array is copied in one
//     write, so it holds either the writer's entries or the final ones) and
//     rebuilds the file from them, as for a file never finalised.
// The mark lies in the two header bytes a BigTIFF keeps at 0, so that no
// other TIFF reader takes a file in the middle of step 4 for a finished one.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_file.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel::pipeline {

inline constexpr uint64_t FINALISING_MARK_POS = 6;
inline constexpr uint16_t FINALISING_MARK = 0x4946;  // "FI"

// The writes a scan file gets, named for the fault seam below.
enum class ScanWrite { tile, entry, sync, stale_entries, journal, mark, index, directories, truncate };

// Called before every write, sync and truncation of a scan file by the
// writer, its finalisation and the recovery; a non-zero errno fails that
// step as the system would (a full disk, or a kill when every later step
// fails too). Empty in the program.
using ScanWriteFault = std::function<int(ScanWrite)>;

// The scan file's writes, each through the fault seam.
struct ScanFileIo {
  int fd = -1;
  const ScanWriteFault* fault = nullptr;

  Result<void> write(ScanWrite what, const void* data, size_t size, uint64_t offset) const;
  Result<void> write_u64(ScanWrite what, uint64_t value, uint64_t offset) const;
  Result<void> sync() const;
  Result<void> truncate(uint64_t size) const;
};

// The finalised index: each level's width in pixels (0: the level holds no
// tile) and its entries in row-major order, width / 512 x tile rows of them.
struct FinalIndex {
  std::array<uint64_t, SCAN_LEVELS> width_px{};
  std::array<std::vector<uint64_t>, SCAN_LEVELS> entries;
};

// The finalised index of the tiles held in the layout's slots, each level
// as wide as its highest written column (`columns[j]`, 0: none).
FinalIndex final_index_of(const ScanLayout& layout, const std::array<uint64_t, SCAN_LEVELS>& columns);

// Steps 2 to 6 for a file whose tiles end at `tiles_end` (step 1 done).
Result<void> finalise_scan_file(const ScanFileIo& io, const ScanGeometry& geometry, const FinalIndex& index,
                                uint64_t tiles_end);

// Reads the finalising mark (the file is at least the header long).
Result<bool> finalising_mark_set(int fd);

// A journal found at the end of a file: the index and where it begins (the
// end of the tiles).
struct FinalJournal {
  FinalIndex index;
  uint64_t start = 0;
};

// The journal at the end of a file `file_bytes` long, when a whole one is there.
Result<std::optional<FinalJournal>> read_finalise_journal(int fd, uint64_t file_bytes, const ScanGeometry& geometry);

// For a file whose mark is set and whose journal does not read whole:
// whether a journal is there all the same, damaged. Tiles begin at the data
// start and fill whole tiles, so any bytes behind the last whole one, or a
// trailer's magic at the end, are one.
Result<bool> damaged_journal_left(int fd, uint64_t file_bytes, const ScanGeometry& geometry);

// Ends a finalisation that was cut short (the mark is set) whose journal is
// whole, or was dropped already: copies the journal again when it is
// there, then steps 5 and 6.
Result<void> complete_interrupted_finalisation(const ScanFileIo& io, uint64_t file_bytes, const ScanGeometry& geometry);

}  // namespace ostrel::pipeline
