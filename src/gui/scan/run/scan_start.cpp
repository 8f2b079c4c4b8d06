/*
 * Starts a scan and takes it down again. A start makes a new roll folder with its empty files,
 * then the writer, the infrared sink if asked for, the live view's file and the pipeline, and only
 * at the end the scanner's stream. A failure once the folder exists removes what the start made,
 * after ending the threads that run by then. The `ScanStart` it returns owns these parts until
 * `end_scan_capture` ends them. `ScanStartEnv` can replace the clock, the library and the disk's
 * free space.
 */
#include "gui/scan/run/scan_start.h"

#include "base/error.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/text.h"
#include "gui/roll/roll_open.h"
#include "library/location.h"
#include "pipeline/control/control_operations.h"
#include "scanners/velket_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using sys_clock = std::chrono::system_clock;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A UUID's text is 36 characters and a closing zero; its first 8 are hex digits, ahead of the
// first dash, so the tag has the same form as one from the machine's id.
std::string random_tag() {
  uuid_t id;
  uuid_generate_random(id);
  std::array<char, 37> text{};
  uuid_unparse_lower(id, text.data());
  return std::string(text.data(), 8);
}

// Creates the folder alone: an existing one means the name is taken.
// Returns false when it exists.
Result<bool> make_folder_alone(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) {
    return fail_fmt("Cannot write to the library: {} could not be created ({}).", folder.parent_path().string(),
                    os_error_text(ec.value()));
  }
  // `mkdir` tests and creates in one step, so two starts cannot both take the same name; a check
  // beforehand would leave a gap between them.
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return false;
  return fail_fmt("Cannot write to the library: {} could not be created ({}).", folder.string(), os_error_text(err));
}

Result<fs::path> create_roll_folder(const fs::path& scans, const ScanStartEnv& env) {
  const auto now = env.now ? env.now : [] { return sys_clock::now(); };
  // Two starts in one second would share a name: the second waits for the
  // next second, so that the name keeps its form and no folder is shared.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const sys_clock::time_point at = now();
    const fs::path folder = scans / roll_folder_name(at, machine_tag(env.machine_id_path));
    if (OSTREL_TRY(make_folder_alone(folder))) return folder;
    // The time is cut to whole seconds before one is added: a name taken at 12:00:07.4 is followed
    // by a wait until 12:00:08, when the name changes.
    const auto next = std::chrono::time_point_cast<std::chrono::seconds>(at) + std::chrono::seconds(1);
    if (env.sleep_until) env.sleep_until(next);
    else std::this_thread::sleep_until(next);
  }
  return fail_fmt("Cannot write to the library: every new roll folder name in {} was taken.", scans.string());
}

// "image.tiff" with its whole header in one write, created alone.
Result<std::shared_ptr<pipeline::ScanLayout>> write_empty_scan_file(const fs::path& path, uint32_t height) {
  const std::vector<unsigned char> bytes = OSTREL_TRY(pipeline::scan_file_header_bytes(height));
  // `O_EXCL` and `O_NOFOLLOW` make a file or link already at this name an error instead of
  // something to write over.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return fail_fmt("could not create {}: {}", path.string(), os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // A short write goes on where it ended: after 100 of 300 bytes the next call writes 200 at
    // offset 100. An interrupted call is repeated, and a write of 0 bytes counts as an I/O error,
    // as the loop would otherwise not end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_fmt("could not write {}: {}", path.string(), os_error_text(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  return pipeline::scan_file_layout(height);
}

// What `remove_failed_roll` deletes by name. A further file made during a start must be added
// here, or the folder is not empty and stays behind.
constexpr std::array<std::string_view, 6> roll_start_files{"image.tiff",     "ir.raw",  "heatmap_ir.raw.part",
                                                           "heatmap_ir.raw", "ir.json", "session.json"};

// The pipeline, then the writer and the infrared sink: each completes its
// file when its input closes.
void end_threads(ScanStart& start) {
  // The pipeline feeds the other two, so it ends first. Parts may be missing, as a start that
  // fails half way comes through here too.
  if (start.pipeline.running()) start.pipeline.end(true);
  start.pipeline = pipeline::PipelineHandle();
  if (start.writer) {
    if (auto finished = start.writer->finish(); !finished.ok())
      OSTREL_WARN("ostrel", "the scan file of {} was not completed: {}", start.folder.string(), finished.error());
  }
  if (start.infrared_sink) (void)start.infrared_sink->finish();
  start.writer.reset();
  start.infrared_sink.reset();
}

// The free space of the disk that holds `folder`: the test's, else the
// computer's.
Result<uint64_t> free_room(const fs::path& folder, const ScanStartEnv& env) {
  return env.free_space ? env.free_space(folder) : free_disk_space(folder);
}

// The library a start writes into: the test's, else the configured one.
Result<fs::path> start_library(const ScanStartEnv& env) {
  if (env.library) return env.library();
  auto root = library::library_root();
  if (!root.ok()) return fail(root.error().error);
  return std::move(root).value();
}

}  // namespace

// The date and time are in UTC. For example, 90,061 s after the epoch is day 1 with 3,661 s left
// over, which gives "19700102-010101-" and the tag.
std::string roll_folder_name(sys_clock::time_point now, std::string_view tag) {
  using namespace std::chrono;
  // A clock set before 1970 counts as the epoch; negative seconds would put minus signs into the
  // name.
  const int64_t secs = std::max<int64_t>(0, duration_cast<seconds>(now.time_since_epoch()).count());
  const sys_days day{days{secs / 86'400}};
  const year_month_day ymd{day};
  const int64_t in_day = secs % 86'400;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), in_day / 3600,
                     in_day / 60 % 60, in_day % 60, tag);
}

// Takes the first 8 characters of the trimmed file if they are all hex digits: "3fa9c0d1e2b4"
// gives "3fa9c0d1". An unreadable, shorter or other text gives a random tag, which differs from
// call to call.
std::string machine_tag(const fs::path& machine_id_path) {
  auto text = read_regular_file(machine_id_path, 4096);
  if (text.ok()) {
    const std::string_view s = trim_blanks(*text);
    if (s.size() >= 8 && std::all_of(s.begin(), s.begin() + 8, is_hex_digit)) return std::string(s.substr(0, 8));
  }
  return random_tag();
}

Result<RollFiles> create_roll_files(const fs::path& scans, uint32_t height, bool infrared, const ScanStartEnv& env) {
  RollFiles files;
  files.folder = OSTREL_TRY(create_roll_folder(scans, env));
  // The steps run inside a lambda so that an early return from `OSTREL_TRY` also reaches the
  // clean-up below.
  auto made = [&]() -> Result<void> {
    const uint64_t free_bytes = OSTREL_TRY(free_room(files.folder, env));
    // Free space equal to the floor is still too little; `drop_outlived_room_status` uses the same
    // limit.
    if (free_bytes <= roll_free_space_floor)
      return fail_fmt("{}{}: {} B free", too_little_room_opening, files.folder.string(), free_bytes);
    files.layout = OSTREL_TRY(write_empty_scan_file(files.folder / "image.tiff", height));
    if (infrared) files.infrared = OSTREL_TRY(pipeline::create_infrared_files(files.folder, height));
    return {};
  }();
  if (!made.ok()) {
    // The infrared files are let go before their names are removed.
    files.infrared.reset();
    remove_failed_roll(files.folder);
    return fail(made.error());
  }
  return files;
}

// Names that were not created yet are no error, and neither is a folder already gone.
void remove_failed_roll(const fs::path& folder) {
  std::error_code ec;
  for (const std::string_view name : roll_start_files) fs::remove(folder / name, ec);
  // Only an empty folder goes: whatever else someone put there stays.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
    OSTREL_WARN("ostrel", "the roll folder {} of a scan that did not start was left: {}", folder.string(),
                os_error_text(errno));
}

// The pipeline and the scanner's stream must be given the same index, also when a paused scan
// resumes, so both take it from here. Kinds without a case of their own use 0.
uint8_t scan_kind_index(scanners::CaptureKind kind) {
  switch (kind) {
    case scanners::CaptureKind::colour_hdr: return 1;
    case scanners::CaptureKind::bw_hdr8: return 2;
    default: return 0;
  }
}

Result<ScanStart> start_new_scan(const ScanStartInputs& in, const ScanStartEnv& env) {
  auto found = scanners::find_scanner_by_uuid(in.scanner);
  if (!found.ok()) return fail(found.error().text());
  const scanners::VelketModel* model = found.value();
  const uint64_t rows = model->row_pixels;
  // Both limits are checked on the 64-bit value, before it is narrowed to 32 bits.
  if (rows == 0) return fail("a roll cannot be 0 px high");
  if (rows > pipeline::MAX_ROLL_HEIGHT) return fail_fmt("a roll cannot be {} px high", rows);
  const auto height = static_cast<uint32_t>(rows);

  const fs::path library = OSTREL_TRY(start_library(env));
  // A non-null `infrared_state` is what asks for infrared; the files made here then decide whether
  // the sink is started.
  RollFiles files = OSTREL_TRY(create_roll_files(library / "scans", height, in.infrared_state != nullptr, env));

  ScanStart start;
  start.folder = files.folder;
  start.model = model;
  start.pulses = in.pulses;
  start.capture_kind = in.capture_kind;
  start.layout = files.layout;
  // Anything that fails from here on ends the threads first, then removes
  // what the start wrote.
  const auto undo = [&start](Error e) -> Result<ScanStart> {
    // With the threads ended and the live file closed, nothing of this start still uses the files
    // being removed.
    end_threads(start);
    start.scan_file.reset();
    remove_failed_roll(start.folder);
    return fail(std::move(e));
  };

  // Shared by the writer's callback and the strip sink, so that both work on the same counts.
  auto counts = std::make_shared<pipeline::StripCounts>();
  // The callback holds its own copies, as `start` is a local that is returned. The frontier is
  // stored before the repaint is asked for, so that the new frame can see it.
  pipeline::TileWrittenCallback progress = [frontier = start.scan_frontier, repaint = in.repaint](
                                               uint32_t, uint32_t, uint32_t, uint32_t written) {
    frontier->store(written);
    repaint();
  };
  auto writer = pipeline::start_scan_writer(
      files.folder / "image.tiff", files.layout,
      pipeline::count_stored_strips(counts, files.layout->levels[0].tile_rows, std::move(progress)), env.write_fault);
  if (!writer.ok()) return undo(writer.error());
  start.writer = std::make_shared<pipeline::ScanWriter>(std::move(writer).value());

  if (files.infrared) {
    pipeline::InfraredSinkInputs ir;
    ir.folder = files.folder;
    ir.height = height;
    ir.pulse_us = in.pulses[3];
    ir.files = std::move(*files.infrared);
    ir.status = in.infrared_state;
    ir.repaint = [repaint = in.repaint] { repaint(); };
    ir.sync_raw = env.infrared_sync;
    ir.raw_write_fault = env.infrared_write_fault;
    // Shares the flag with `give_up_scan_files`, which has no other way to reach the sink.
    ir.given_up = start.files_given_up;
    auto sink = pipeline::start_infrared_sink(std::move(ir));
    if (!sink.ok()) return undo(sink.error());
    start.infrared_sink = std::make_shared<pipeline::InfraredSink>(std::move(sink).value());
    store_infrared_map(*in.infrared_state, InfraredMapState::writing);
  }

  // The live view reads the file as the writer fills it; opened before the
  // stream starts, so that a failure here stops nothing that runs.
  auto live = pipeline::open_live_scan_file(files.folder / "image.tiff", files.layout);
  if (!live.ok()) return undo(live.error());
  start.scan_file = std::move(live).value();

  pipeline::StripSink sink = pipeline::scan_strip_sink(start.writer, start.infrared_sink, counts);
  auto pipeline = pipeline::start_scan_pipeline(in.scanner, true, scan_kind_index(in.capture_kind),
                                                pipeline::FlatFieldUse::required, std::move(sink));
  if (!pipeline.ok()) return undo(pipeline.error());
  start.pipeline = std::move(pipeline).value();
  if (env.backlog_pause_bytes) start.pipeline.flags->backlog_pause_bytes = *env.backlog_pause_bytes;

  // A value here is the reason for refusing; asked before the stream starts, so a scanner without
  // light records nothing.
  if (auto reason = pipeline::read_scanner_sensing(*start.pipeline.session))
    return undo(Error(fmt::format("The scanner is not firing its LEDs: {}.", *reason)));
  // The stream comes last: whatever takes its captures is in place before the first one arrives.
  if (auto streaming =
          pipeline::start_scan_stream(*start.pipeline.session, scan_kind_index(in.capture_kind), in.pulses);
      !streaming.ok())
    return undo(Error(streaming.error().text()));
  OSTREL_INFO("ostrel", "scan started → {}", files.folder.string());
  return start;
}

// Tells the writer directly and the infrared sink through the shared flag. The threads are not
// ended here; `end_scan_capture` still has to follow.
void give_up_scan_files(const ScanStart& start) {
  start.files_given_up->store(true);
  if (start.writer) start.writer->give_up();
}

// A scan file that could not be completed is only logged, as nothing is returned to the caller.
void end_scan_capture(ScanStart& start) {
  if (start.pipeline.running()) start.pipeline.end(true);
  end_threads(start);
}

// Clears a "too little room" message once the disk has room again. Such a message is known by its
// opening words; other texts are left as they are.
void drop_outlived_room_status(std::optional<std::string>& status, const ScanStartEnv& env,
                               std::chrono::steady_clock::time_point now,
                               std::optional<std::chrono::steady_clock::time_point>& checked_at) {
  if (!status || !status->starts_with(too_little_room_opening)) {
    // Forgetting the last look lets the next message of this kind be checked at once.
    checked_at.reset();
    return;
  }
  if (checked_at && now - *checked_at < room_recheck_interval) return;
  // Noted before the look, so that a library that cannot be found is also asked for only once per
  // interval.
  checked_at = now;
  const Result<fs::path> library = start_library(env);
  if (!library.ok()) return;
  const Result<uint64_t> room = free_room(*library / "scans", env);
  if (room.ok() && *room > roll_free_space_floor) status.reset();
}

}  // namespace ostrel::gui
