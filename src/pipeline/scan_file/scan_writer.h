// The scan file writer: turns the roll's finished strips (512 columns wide,
// as high as the roll, linear float RGB or grey) into the level-0 tiles of
// "image.tiff", builds the reduced levels as their quadrants arrive, and
// finalises the directories when the strip channel closes. It runs on its own
// thread; the steps below are also callable directly (tests, recovery).
#pragma once

#include "base/chan.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/thread.h"
#include "base/thread_outcome.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace ostrel::pipeline {

// Called on the writer thread after every stored tile: (level, tile column,
// tile row, frontier in level-0 columns). The frontier is the columns of the
// strips whose every level-0 tile is on disk, a strip's own included from
// its last tile on: what a recovery of the file would keep. It must not
// block.
using TileWrittenCallback = std::function<void(uint32_t, uint32_t, uint32_t, uint32_t)>;

// A float sample (0 = black, 1.0 = full scale) as a 16-bit value: truncated,
// clamped to 0 ..= 65535, NaN gives 0.
uint16_t float_to_sample(float v);

// Whole strips between two syncs of the scan file while it is written. The
// file only grows and every index entry follows its tile, so a sync makes
// the strips so far survive a power cut or a failing drive: at the
// scanner's pace four strips are about three seconds of film.
inline constexpr uint32_t STRIPS_PER_SYNC = 4;

struct LevelExtent {
  bool present = false;
  uint32_t highest_column = 0;
};

struct PendingParent {
  std::vector<uint16_t> pixels;  // 512 x 512 x 3, zero at creation
  uint8_t received = 0;          // one bit per quadrant: (x & 1) + 2 (y & 1)
  uint8_t expected = 0;
};

struct ScanWriterState {
  UniqueFd file;
  std::filesystem::path path;
  std::shared_ptr<ScanLayout> layout;
  uint32_t expected_height = 0;
  uint32_t strip_counter = 0;  // the level-0 tile column the next strip fills
  uint64_t append_pos = 0;
  uint64_t base_tiles = 0;
  uint32_t frontier = 0;  // level-0 columns of complete strips
  std::array<LevelExtent, SCAN_LEVELS> extents{};
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, PendingParent> pending;  // (level, column, row)
  TileWrittenCallback on_tile;
  ScanWriteFault fault;                        // the tests' fault seam; empty in the program
  uint32_t strips_per_sync = STRIPS_PER_SYNC;  // 0: only the finalisation syncs
  // Base tiles a recovery keeps where they are: nothing may be written over them.
  std::vector<uint64_t> kept_base_tiles;  // ascending
  bool refused_kept_tile = false;         // a write over one of them was refused

  [[nodiscard]] ScanFileIo io() const { return ScanFileIo{file.get(), &fault}; }
};

// Why a roll's scan file could not be opened to be written in place:
// another_name_error in the "roll" for a file with another name, else
// file_write_open_error.
Error scan_write_open_error(const std::filesystem::path& path, int errnum);

// Opens the scan file to be written and read (neither created nor
// truncated); a file with another name is refused (scan_write_open_error).
Result<ScanWriterState> open_scan_writer_state(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout,
                                               TileWrittenCallback on_tile);

// One strip: its tiles at level 0, column strip_counter, and their parents;
// after every `strips_per_sync`-th strip the file is synced.
Result<void> write_strip_tiles(ScanWriterState& state, const cv::Mat& strip);

// Appends one tile (shorter input is padded with zeros), then stores its
// offset in the on-disk index and the shared slot, in that order.
Result<void> write_scan_tile(ScanWriterState& state, uint32_t level, uint32_t column, uint32_t row,
                             std::span<const uint16_t> pixels);

// Halves a tile into its parent and writes the parent once all its expected
// quadrants are there, recursively up to level 13.
Result<void> propagate_pyramid_tile(ScanWriterState& state, uint32_t level, uint32_t column, uint32_t row,
                                    std::span<const uint16_t> pixels);

// End of the stream: writes the pending parents level by level, syncs, and
// finalises the file as scan_finalise.h describes, which also cuts it at the
// append position. Only after this returns is the roll safely on disk.
Result<void> finish_scan_file(ScanWriterState& state);

// The handle scan start keeps while the roll is scanned.
class ScanWriter {
 public:
  ScanWriter() = default;
  ScanWriter(ScanWriter&& other) noexcept { *this = std::move(other); }
  ScanWriter& operator=(ScanWriter&&) noexcept;
  ~ScanWriter();

  // Hands a strip to the writer; false once the writer has ended.
  bool send(cv::Mat strip) const { return strips_.send(std::move(strip)); }
  // The writer still takes strips (its thread has not ended).
  [[nodiscard]] bool taking() const { return strips_.receiver_alive(); }
  [[nodiscard]] const std::shared_ptr<ScanLayout>& layout() const { return layout_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Where a scan stopped at the end of the film keeps its roll: the finished
  // file holds no tile wholly past this level-0 column, so the bare gate
  // scanned after the last frame does not stay on disk. Any thread may set
  // it before finish; 0 keeps every column.
  void end_at_column(uint32_t columns) const {
    if (column_limit_) column_limit_->store(columns);
  }

  // Stops the writer where it is, for a scan whose roll folder is no longer
  // where the library keeps it: no later strip is written and the file is
  // neither finished nor cut (the next opening of the roll recovers it).
  // Any thread may call it; finish() then only waits for the thread.
  void give_up() const {
    if (given_up_) given_up_->store(true);
  }

  // What the writer's thread failed with, once it has ended on a failure
  // while strips were still coming (a full disk): the scan cannot go on.
  // Nothing while it writes, or after it ended well.
  [[nodiscard]] std::optional<Error> failure() const;

  // Closes the strip channel, waits for the writer and logs its outcome,
  // which it also returns: a failed write is never reported as success. A
  // finished file is then cut back to the column end_at_column set (a
  // failure to cut is logged and leaves the whole file, which is still
  // final). The destructor does the same for a handle that was not finished.
  Result<void> finish();

 private:
  friend Result<ScanWriter> start_scan_writer(const std::filesystem::path&, std::shared_ptr<ScanLayout>,
                                              TileWrittenCallback, ScanWriteFault);
  using Outcome = ThreadOutcome<void>;
  chan::Sender<cv::Mat> strips_;
  Thread thread_;
  std::filesystem::path path_;
  std::shared_ptr<ScanLayout> layout_;
  std::shared_ptr<Outcome> outcome_;
  std::shared_ptr<std::atomic<uint32_t>> column_limit_;
  std::shared_ptr<std::atomic<bool>> given_up_;
  bool finished_ = true;
};

// Starts the writer thread for a file made by create_scan_file.
// `fault` is the tests' seam (ScanWriteFault); empty in the program.
Result<ScanWriter> start_scan_writer(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout,
                                     TileWrittenCallback on_tile = {}, ScanWriteFault fault = {});

// The thread's body, for callers that run it on a thread of their own. After
// a failed write (a full disk) the file ends final with the whole strips it
// holds when the disk lets it, else never finalised, and the next opening of
// the roll recovers it. Once `given_up` is raised it writes nothing more and
// returns, leaving the file unfinished.
Result<void> run_scan_writer(chan::Receiver<cv::Mat> strips, const std::filesystem::path& path,
                             std::shared_ptr<ScanLayout> layout, TileWrittenCallback on_tile, ScanWriteFault fault = {},
                             const std::atomic<bool>* given_up = nullptr);

}  // namespace ostrel::pipeline
