// The infrared sink: receives the roll's infrared channel as 512-column
// strips, stores it raw in "ir.raw", builds the dust map in
// "heatmap_ir.raw.part" as it goes, and when the stream ends moves the map
// to "heatmap_ir.raw", writes the summary "ir.json" and logs the share of
// the film in shadow. It runs on a thread of its own and owns its files.
#pragma once

#include "base/chan.h"
#include "base/file_io.h"
#include "base/result.h"
#include "base/thread.h"
#include "base/thread_outcome.h"
#include "pipeline/roll/dust_map.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::pipeline {

inline constexpr const char* INFRARED_LOG = "ostrel::pipeline::infrared";

// The infrared status the interface shows: 2 once the map and "ir.json" are
// written, 3 when they are not.
inline constexpr uint8_t INFRARED_WRITTEN = 2;
inline constexpr uint8_t INFRARED_FAILED = 3;

struct InfraredFiles {
  UniqueFd raw;      // "ir.raw"
  UniqueFd heatmap;  // "heatmap_ir.raw.part"
};

// Creates "ir.raw" and "heatmap_ir.raw.part" in the roll folder with their
// headers (width 0); neither may be there already. An odd height is refused with "the scan's height must be
// even"; a failed create or write is the system's message.
Result<InfraredFiles> create_infrared_files(const std::filesystem::path& folder, uint32_t height);

struct InfraredSinkInputs {
  std::filesystem::path folder;
  uint32_t height = 0;  // even
  uint32_t pulse_us = 0;
  DustMapSettings settings = default_dust_map_settings();
  std::array<uint8_t, 3> thresholds = DUST_THRESHOLDS;
  InfraredFiles files;
  std::shared_ptr<std::atomic<uint8_t>> status;  // may be null
  std::function<void()> repaint;                 // may be empty
  // Syncs "ir.raw" after every STRIPS_PER_SYNC strips, as the scan writer
  // syncs the scan file; the tests' seam, fdatasync when empty.
  std::function<int(int fd)> sync_raw;
  // The tests' seam for a disk that fails under "ir.raw": the errno each
  // store of a strip there fails with, 0 (or empty) to write it.
  std::function<int()> raw_write_fault;
  // Raised when the scan's roll folder is no longer where the library keeps
  // it: the sink writes nothing more and ends without a map.
  std::shared_ptr<const std::atomic<bool>> given_up;
};

struct InfraredSummary {
  uint32_t pulse_us = 0;
  uint64_t width = 0;  // scan columns mapped
  uint64_t height = 0;
  std::optional<float> base_level;
  std::optional<float> noise;
  std::array<float, 3> flagged{};  // fractions of cells at or above each threshold
  DustMapSettings settings;
};

// "ir.json": pretty-printed, keys pulse_us, width, height, base_level, noise,
// flagged, settings.
std::string infrared_summary_json(const InfraredSummary& summary);

// The thread's body: receives strips until the channel closes. Success and
// failure are both logged and set the status cell before it returns; the
// sink's thread sets it failed when the body panics.
Result<InfraredSummary> infrared_sink_thread(InfraredSinkInputs inputs, chan::Receiver<cv::Mat> strips);

struct InfraredRawFile;

// The handle the scan keeps. Dropping it closes the channel and joins the
// thread, so the map and "ir.json" are complete when the drop returns.
class InfraredSink {
 public:
  InfraredSink() = default;
  InfraredSink(InfraredSink&&) noexcept = default;
  InfraredSink& operator=(InfraredSink&& other) noexcept;
  ~InfraredSink();

  // Stores the strip in "ir.raw" on the calling thread, then hands it to
  // the sink's thread for the map: a scan that hands its colour strip to
  // the scan file's writer only after this call never has a strip in its
  // file that "ir.raw" lacks, so a scan killed at any moment leaves the
  // infrared channel of every strip it kept, and its dust map can be built
  // again over all of them. False once the sink has ended or a store
  // failed (the sink then ends with that failure).
  bool send(cv::Mat strip) const;
  // What the sink's thread failed with, once it has ended on a failure
  // while strips were still coming (a full disk); nothing while it runs.
  [[nodiscard]] std::optional<Error> failure() const;
  // Closes the channel and waits; a thread that died gives "the infrared
  // sink's thread panicked".
  Result<InfraredSummary> finish();

 private:
  friend Result<InfraredSink> start_infrared_sink(InfraredSinkInputs inputs);

  using Outcome = ThreadOutcome<InfraredSummary>;
  chan::Sender<cv::Mat> strips_;
  Thread thread_;
  std::shared_ptr<Outcome> outcome_;
  std::shared_ptr<InfraredRawFile> raw_;
  std::shared_ptr<const std::atomic<bool>> given_up_;
};

Result<InfraredSink> start_infrared_sink(InfraredSinkInputs inputs);

// For a scan that was killed before its sink ended: builds "heatmap_ir.raw"
// and "ir.json" again from the "ir.raw" it left, over its first `columns`
// columns (the width the recovered scan file reaches) or as many as it
// holds, through a "heatmap_ir.raw.part" of its own; one already there is
// replaced. An "ir.raw" that is missing, not a regular file, of another
// height or shorter than its header says gives no map and the reason.
Result<InfraredSummary> rebuild_infrared_map(const std::filesystem::path& folder, uint32_t columns, uint32_t height,
                                             uint32_t pulse_us);

}  // namespace ostrel::pipeline
