// Turning a queued start into a running scan: the roll folder in the
// library, the empty scan file and the infrared files, the writer and the
// infrared sink threads, the strip pipeline, the LED check and the scanner's
// stream. Runs on the interface thread and blocks only on scanner requests
// and on the file headers.
#pragma once

#include "base/result.h"
#include "gui/scan/run/infrared_map_state.h"
#include "gui/services/repaint.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/scan_strip_sink.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scanners/capture.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_commands.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// Free space a new roll needs: 512 MiB and one tile; this much is refused.
inline constexpr uint64_t roll_free_space_floor = 538'443'776;

// What the scan start takes from the computer; tests hand in their own.
struct ScanStartEnv {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Waits until the given instant (a taken folder name waits for the next second).
  std::function<void(std::chrono::system_clock::time_point)> sleep_until;
  std::filesystem::path machine_id_path = "/etc/machine-id";
  std::function<Result<uint64_t>(const std::filesystem::path&)> free_space;
  // The library folder; empty: the configured library.
  std::function<Result<std::filesystem::path>()> library;
  // The scan file's and "ir.raw"'s writes, for tests that make a disk fail
  // (pipeline::ScanWriteFault, InfraredSinkInputs::sync_raw and
  // raw_write_fault); empty here.
  pipeline::ScanWriteFault write_fault;
  std::function<int(int fd)> infrared_sync;
  std::function<int()> infrared_write_fault;
  // The captures' backlog at which the scanner's stream is paused, for
  // tests that count the scanner's positions and so must never see it
  // paused and started again; set before the stream starts. None: the
  // pipeline's own.
  std::optional<uint64_t> backlog_pause_bytes;
};

// "YYYYMMDD-HHMMSS-{tag}" in UTC; a time before 1970 counts as 1970-01-01.
std::string roll_folder_name(std::chrono::system_clock::time_point now, std::string_view tag);

// The first eight characters of the machine id (blanks trimmed) when they
// are eight hexadecimal digits, else those of a new random UUID.
std::string machine_tag(const std::filesystem::path& machine_id_path);

// The files of a new roll before any thread writes them.
struct RollFiles {
  std::filesystem::path folder;
  std::shared_ptr<pipeline::ScanLayout> layout;
  std::optional<pipeline::InfraredFiles> infrared;
};

// The file steps of a start: the roll folder under `scans` (created alone,
// so a name that is taken waits for the next second), the free-space check,
// "image.tiff" with its whole empty header in one write, and with
// `infrared` "ir.raw" and "heatmap_ir.raw.part". A failure removes what this
// call created and nothing else.
Result<RollFiles> create_roll_files(const std::filesystem::path& scans, uint32_t height, bool infrared,
                                    const ScanStartEnv& env);

// Removes a roll folder that a failed start made, with the files the start
// and its threads write there; anything else in it keeps the folder.
void remove_failed_roll(const std::filesystem::path& folder);

// How a start refused for too little room begins its sentence.
inline constexpr std::string_view too_little_room_opening = "insufficient disk space in ";

// How often a status line that says so looks whether the room is there
// again: the disk is asked now and then, not at every frame.
inline constexpr std::chrono::seconds room_recheck_interval{2};

// Once per update: a status line that says a start found too little room
// goes once the library's "scans" folder has more than
// `roll_free_space_floor` free again (the photographer made room), looked
// at every `room_recheck_interval` from `checked_at`, which it keeps.
void drop_outlived_room_status(std::optional<std::string>& status, const ScanStartEnv& env,
                               std::chrono::steady_clock::time_point now,
                               std::optional<std::chrono::steady_clock::time_point>& checked_at);

// A running scan's handles, from the scan start on.
struct ScanStart {
  std::filesystem::path folder;
  std::shared_ptr<pipeline::ScanWriter> writer;
  std::shared_ptr<pipeline::InfraredSink> infrared_sink;  // with the infrared dust map
  pipeline::PipelineHandle pipeline;
  const scanners::VelketModel* model = nullptr;
  LedPulses pulses{};
  scanners::CaptureKind capture_kind = scanners::CaptureKind::negative_hdr;
  std::optional<pipeline::ScanFile> scan_file;  // read-only, sharing the writer's index
  std::shared_ptr<pipeline::ScanLayout> layout;
  // Level-0 columns written so far; the roll shows this much.
  std::shared_ptr<std::atomic<uint32_t>> scan_frontier = std::make_shared<std::atomic<uint32_t>>(0);
  // Raised when the roll folder is no longer where the library keeps it:
  // the infrared sink writes nothing more (the writer has its own).
  std::shared_ptr<std::atomic<bool>> files_given_up = std::make_shared<std::atomic<bool>>(false);
};

// Stops every write of the scan's threads into its roll folder at once: the
// scan file and the infrared files stay as they are, unfinished, for the
// next opening of the roll to recover. The scan still has to be ended.
void give_up_scan_files(const ScanStart& start);

struct ScanStartInputs {
  scanners::ScannerUuid scanner;
  LedPulses pulses{};
  scanners::CaptureKind capture_kind = scanners::CaptureKind::negative_hdr;
  // Present only when the infrared dust map is to be made: its state byte.
  std::shared_ptr<InfraredMapCell> infrared_state;
  RepaintHandle repaint;
};

// The pipeline's capture index and the stream's scan kind: 0 colour
// negative, 1 colour slide, 2 black and white.
uint8_t scan_kind_index(scanners::CaptureKind kind);

// Starts the scan. A start that fails before the scanner streams ends its
// threads and removes the roll folder it made.
Result<ScanStart> start_new_scan(const ScanStartInputs& inputs, const ScanStartEnv& env = {});

// Ends a running scan: stops the stream (taking the captures on their way),
// the pipeline, then the writer and the infrared sink, which complete their
// files. Blocks; the window runs it on a thread of its own.
void end_scan_capture(ScanStart& start);

}  // namespace ostrel::gui
