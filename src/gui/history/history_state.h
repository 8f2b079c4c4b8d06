// What the scan history column keeps between frames: the card that asks
// "Delete permanently?", the panel's message line, and the trim of a roll
// from its confirmation through its run to the window that reports it.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "pipeline/scan_file/scan_trim.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// A planned trim waiting for the user's answer.
struct TrimConfirmation {
  std::filesystem::path folder;
  std::string title;                        // the roll's title as its card shows it
  std::vector<pipeline::ColumnSpan> spans;  // merged, the columns kept
  uint64_t frame_count = 0;                 // frames of the roll's record
  uint64_t file_bytes = 0;                  // "image.tiff" now
  uint64_t new_bytes = 0;                   // after the trim
  uint64_t kept_tiles = 0;
  uint64_t dropped_tiles = 0;
  // The plan was made again when Trim was pressed and came out different:
  // the window says so and asks once more.
  bool replanned = false;
  friend bool operator==(const TrimConfirmation&, const TrimConfirmation&) = default;
};

struct TrimOutcome {
  // Nothing: the trim was not started, as it would free nothing.
  enum class Kind : uint8_t { Done, Failed, Nothing } kind = Kind::Done;
  std::string text;
};

// A trim that runs on its own thread.
struct TrimRun {
  chan::Receiver<Result<pipeline::TrimResult>> results;
  std::shared_ptr<pipeline::TrimProgress> progress;
  std::filesystem::path folder;
  std::string title;
  bool reopen = false;  // the roll was on screen: it is opened again afterwards
};

struct HistoryState {
  bool open = false;
  float slide = 0.0f;  // 0 hidden, 1 fully in
  // A trim runs: it keeps the library where it is (library_busy.h).
  bool trim_running = false;
  std::optional<std::filesystem::path> pending_roll_delete;
  // The panel's message line: why the last delete failed.
  std::optional<std::string> message;
  std::optional<TrimConfirmation> pending_trim;
  std::optional<TrimRun> trim_job;
  std::optional<TrimOutcome> trim_outcome;
  // The height each card took when last drawn, by its place in the list:
  // the cards out of view are passed over by it (history_panel.cpp).
  std::vector<float> card_heights;
};

}  // namespace ostrel::gui
