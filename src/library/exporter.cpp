#include "library/exporter.h"

#include "base/log.h"
#include "base/thread.h"
#include "library/contact_sheet.h"
#include "library/exporter_exif.h"
#include "library/exporter_frame.h"
#include "library/exporter_image.h"
#include "library/last_exports.h"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ostrel::library {

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::tiff: break;
  }
  return "tiff";
}

std::string contact_sheet_file_name(ExportFormat format) {
  return fmt::format("contact-sheet.{}", export_extension(format));
}

std::string_view export_resolution_name(ExportResolution resolution) {
  switch (resolution) {
    case ExportResolution::half: return "half";
    case ExportResolution::quarter: return "quarter";
    case ExportResolution::full: break;
  }
  return "full";
}

uint16_t export_dots_per_inch(ExportResolution resolution) {
  constexpr double full_dots_per_inch = 160.0 * 25.4;
  const int halvings = std::min(static_cast<int>(resolution), static_cast<int>(ExportResolution::quarter));
  return static_cast<uint16_t>(std::lround(full_dots_per_inch / std::ldexp(1.0, halvings)));
}

Result<std::string> stamped_export_bytes(const cv::Mat& image, const ExportJob& job, uint16_t dots_per_inch) {
  auto encoded = encode_export_image(image, job.format, dots_per_inch);
  if (!encoded.ok()) return fail(encoded.error());
  std::string bytes = std::move(encoded.value());
  if (auto stamped = stamp_export_exif(bytes, job, dots_per_inch); stamped.ok()) {
    bytes = std::move(stamped.value());
  } else {
    warn_export(fmt::format("EXIF: {:#}", stamped.error()));
  }
  return bytes;
}

Result<void> write_stamped_export(const cv::Mat& image, const ExportJob& job, const std::filesystem::path& path,
                                  uint16_t dots_per_inch) {
  auto bytes = stamped_export_bytes(image, job, dots_per_inch);
  if (!bytes.ok()) return fail(bytes.error().context(fmt::format("could not write {}", path.native())));
  return write_export_bytes(bytes.value(), path);
}

Result<void> write_sheet_export(const cv::Mat& image, ExportFormat format, const std::filesystem::path& path,
                                uint16_t dots_per_inch) {
  auto encoded = encode_export_image(image, format, dots_per_inch);
  if (!encoded.ok()) return fail(encoded.error().context(fmt::format("could not write {}", path.native())));
  std::string bytes = std::move(encoded.value());
  if (auto profiled = stamp_export_profile(bytes, dots_per_inch); profiled.ok()) {
    bytes = std::move(profiled.value());
  } else {
    warn_export(fmt::format("colour profile: {:#}", profiled.error()));
  }
  return write_export_bytes(bytes, path);
}

ExportOutcome export_failure(const Error& error) { return {std::nullopt, fmt::format("{:#}", error)}; }

void report_export_progress(const ExportJob& job, std::string name, uint64_t done, uint64_t total) {
  job.progress.send(ExportEvent{std::move(name), done, total});  // a receiver that is gone is no error
  if (job.repaint) job.repaint();
}

namespace {

// The allocator otherwise raises its threshold for mapping a block of its
// own as large blocks are freed, and from then on keeps the frames' bands
// and files (a few megabytes each, on many threads) in its pools: a roll's
// export then held three times what its frames did, and the program kept
// it after the export. Blocks of a megabyte or more go back when freed.
void return_large_blocks_when_freed() {
  static std::once_flag once;
  std::call_once(once, [] { (void)mallopt(M_MMAP_THRESHOLD, 4 << 20); });
}

}  // namespace

void run_export_job(ExportJob job) {
  return_large_blocks_when_freed();
  // Noted before anything is written there, so that the next start finds
  // the temporaries of an export that is killed.
  (void)remember_frame_export_folder(job.folder);
  if (!job.exif_date.empty() && !split_exif_date(job.exif_date))
    warn_export(fmt::format("EXIF date {} is not YYYY:MM:DD HH:MM:SS; left out of the files", job.exif_date));
  // A roll opened without its scan file (missing or unreadable) has no
  // pixels to read: said as the export's error rather than read through.
  ExportOutcome outcome = !job.scan_file.layout ? ExportOutcome{std::nullopt, std::string(no_scan_file_text)}
                          : job.contact_sheet   ? run_contact_sheet(job)
                                                : export_frames_side_by_side(job, export_plan(job));
  chan::Sender<ExportOutcome> outcome_channel = std::move(job.outcome);
  std::shared_ptr<std::atomic<bool>> running = std::move(job.running);
  { ExportJob released = std::move(job); }  // closes the progress channel
  outcome_channel.send(std::move(outcome));
  if (running) running->store(false, std::memory_order_release);
}

void export_job_thread(ExportJob job) {
  // A long export must not slow the interface; the result is not asked.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  run_export_job(std::move(job));
}

Result<Thread> start_export_thread(ExportJob job) {
  auto shared = std::make_shared<ExportJob>(std::move(job));
  auto thread = spawn_named(ThreadSpec{}, [shared] { export_job_thread(std::move(*shared)); });
  if (thread.ok()) return std::move(thread).value();
  Error error = thread.error().context("could not start a thread");
  shared->outcome.send(export_failure(error));
  if (shared->running) shared->running->store(false, std::memory_order_release);
  return fail(std::move(error));
}

}  // namespace ostrel::library
