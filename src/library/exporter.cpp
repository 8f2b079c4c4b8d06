#include "library/exporter.h"

#include "base/log.h"
#include "base/thread.h"
#include "legacy/frame_render.h"
#include "library/contact_sheet.h"
#include "library/export_names.h"
#include "library/exporter_exif.h"
#include "library/exporter_image.h"
#include "library/last_exports.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>

namespace ostrel::library {

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::tiff: break;
  }
  return "tiff";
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

namespace {

// A base name that stays inside the export folder: one component, no NUL,
// not "." or "..". Anything else is cleaned as a file-name token, and what
// is still not plain gives way to the frame number.
std::string plain_base_name(std::string_view name, uint64_t number) {
  const auto plain = [](std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
  };
  if (plain(name)) return std::string(name);
  if (!name.empty()) {
    std::string cleaned = sanitize_file_name_token(name);
    if (plain(cleaned)) return cleaned;
  }
  return std::to_string(number);
}

void warn(std::string_view message) {
  OSTREL_WARN(kExporterLogTarget, "[exporter] {}", log::escape_outside_text(message));
}

// One frame's healing: failures are logged and the frame goes on unhealed.
void heal_frame(cv::Mat& image, const ExportJob& job, size_t k, uint64_t number, uint32_t x0, float scale) {
  std::optional<FrameDefectMasks> made;
  const FrameDefectMasks* mask = nullptr;
  if (k < job.defect_masks.size() && job.defect_masks[k]) {
    mask = &*job.defect_masks[k];
  } else if (job.defect_mask_maker) {
    made = job.defect_mask_maker(k);
    if (made) mask = &*made;
  }
  if (mask) {
    if (auto healed = heal_by_defect_mask(image, *mask, kept_bits(job.format)); !healed.ok())
      warn(fmt::format("inpaint frame {}: {:#}", number, healed.error()));
  }
  if (k < job.heal_spots.size() && !job.heal_spots[k].empty()) {
    std::vector<FrameSpot> spots;
    for (const Spot& s : job.heal_spots[k])
      if (!s.off) spots.push_back(frame_spot(s, x0, scale));  // one switched off is kept, never exported
    if (auto healed = heal_frame_spots(image, spots); !healed.ok())
      warn(fmt::format("heal frame {}: {:#}", number, healed.error()));
  }
}

// Turns, encodes, stamps and writes one healed frame.
Result<void> finish_frame(const cv::Mat& image, FrameOrientationCode orientation, const ExportJob& job,
                          const std::filesystem::path& path) {
  auto oriented = orient_frame_image(image, orientation);
  if (!oriented.ok()) return fail(oriented.error());
  return write_stamped_export(oriented.value(), job, path, export_dots_per_inch(job.resolution));
}

// One step of a frame's export on a thread of its own, at nice 10, while
// the export thread goes on to the next frame; on a machine that cannot
// start a thread it is done there and then.
class FrameStep {
 public:
  FrameStep() = default;
  FrameStep(const FrameStep&) = delete;
  FrameStep& operator=(const FrameStep&) = delete;
  ~FrameStep() { (void)wait(); }

  void start(const char* thread_name, std::function<Result<void>()> body) {
    result_ = std::make_shared<Result<void>>(fail("the frame's step did not run"));
    auto run = [result = result_, body = std::move(body)] { *result = body(); };
    auto thread = spawn_named(ThreadSpec{thread_name, 2u << 20, 10}, run);
    if (thread.ok()) {
      thread_ = std::move(thread).value();
    } else {
      run();
    }
    started_ = true;
  }
  bool started() const { return started_; }
  // Waits for the step; its outcome. Nothing started: success.
  Result<void> wait() {
    if (thread_.joinable()) thread_.join();
    if (!started_) return {};
    started_ = false;
    return std::move(*result_);
  }

 private:
  Thread thread_;
  std::shared_ptr<Result<void>> result_;
  bool started_ = false;
};

// The write of the frame before the one being healed: encoding a frame
// takes about as long as healing the next.
class FrameWrite {
 public:
  void start(cv::Mat image, FrameOrientationCode orientation, const ExportJob& job, std::filesystem::path path,
             std::string file_name, uint64_t done) {
    file_name_ = std::move(file_name);
    done_ = done;
    step_.start("export-write", [image = std::move(image), orientation, &job, path = std::move(path)] {
      return finish_frame(image, orientation, job, path);
    });
  }
  bool started() const { return step_.started(); }
  // Waits for the write; its outcome, with the file's name and its place in
  // the export. Nothing started: success.
  Result<void> wait() { return step_.wait(); }
  const std::string& file_name() const { return file_name_; }
  uint64_t done() const { return done_; }

 private:
  FrameStep step_;
  std::string file_name_;
  uint64_t done_ = 0;
};

// A frame read and rendered, on its way to its heal and its write.
struct RenderedFrame {
  cv::Mat image;
  size_t k = 0;
  uint64_t number = 0;
  uint32_t x0 = 0;
  std::string file_name;
};

ExportOutcome export_frames(const ExportJob& job) {
  const size_t n = job.frames.size();
  const uint32_t level = std::min<uint32_t>(static_cast<uint32_t>(job.resolution), pipeline::SCAN_LEVELS - 1);
  const auto scale = static_cast<float>(1u << level);
  const std::string_view extension = export_extension(job.format);
  // A name is taken once its frame is handed on to be healed and written:
  // a write that fails ends the export.
  std::set<std::string> taken;
  uint64_t written = 0;
  FrameWrite writing;
  // The previous frame's write, counted and reported once it is done.
  const auto settle = [&]() -> Result<void> {
    if (!writing.started()) return {};
    auto saved = writing.wait();
    if (!saved.ok()) return saved;
    ++written;
    report_export_progress(job, writing.file_name(), writing.done(), n);
    return {};
  };
  // Frame k is healed while frame k + 1 is read and rendered, then handed
  // to the writer once frame k - 1 is written. Only the one step running
  // touches `writing` and `written`: the next starts after it is waited for.
  FrameStep healing;
  const auto heal_and_write = [&](RenderedFrame frame) -> Result<void> {
    heal_frame(frame.image, job, frame.k, frame.number, frame.x0, scale);
    if (auto saved = settle(); !saved.ok()) return saved;
    // A cancel seen while this frame was healed keeps it unwritten.
    if (job.cancel && job.cancel->load()) return {};
    writing.start(std::move(frame.image), frame.k < job.orientations.size() ? job.orientations[frame.k] : 0, job,
                  job.folder / frame.file_name, frame.file_name, frame.k + 1);
    return {};
  };
  // A failure here comes after those of the frames before, which are said
  // first.
  const auto fail_after_settling = [&](const Error& error) {
    if (auto healed = healing.wait(); !healed.ok()) return export_failure(healed.error());
    if (auto saved = settle(); !saved.ok()) return export_failure(saved.error());
    return export_failure(error);
  };
  for (size_t k = 0; k < n; ++k) {
    if (job.cancel && job.cancel->load()) break;
    const uint64_t number = k < job.numbers.size() ? job.numbers[k] : k + 1;
    const std::string file_name =
        first_free_name(plain_base_name(k < job.names.size() ? job.names[k] : "", number), extension, taken);
    const float centre = job.frames[k].center_x;

    auto read = pipeline::read_frame_columns_rgb16(job.scan_file, job.roll_width, level, centre, job.frame_width);
    if (!read.ok()) return fail_after_settling(read.error());
    const pipeline::Rgb16Image& pixels = read.value();
    if (pixels.width == 0 || pixels.height == 0) {
      warn(fmt::format("frame {} lies beyond the roll; it is skipped", number));
      continue;
    }
    const legacy::PreviewParams params = k < job.params.size() ? job.params[k] : legacy::PreviewParams{};
    auto image =
        legacy::render_frame_image(pixels.pixels, pixels.width, pixels.height, params, legacy::renders_in_grey(params));
    if (!image.ok()) return fail_after_settling(image.error());

    if (auto healed = healing.wait(); !healed.ok()) return export_failure(healed.error());
    if (job.cancel && job.cancel->load()) break;
    taken.insert(file_name);
    healing.start("export-heal",
                  [&heal_and_write, frame = RenderedFrame{std::move(image.value()), k, number,
                                                          frame_first_column(centre, job.frame_width, scale),
                                                          file_name}]() mutable {
                    return heal_and_write(std::move(frame));
                  });
  }
  if (auto healed = healing.wait(); !healed.ok()) return export_failure(healed.error());
  if (auto saved = settle(); !saved.ok()) return export_failure(saved.error());
  return {written, {}};
}

}  // namespace

Result<void> write_stamped_export(const cv::Mat& image, const ExportJob& job, const std::filesystem::path& path,
                                  uint16_t dots_per_inch) {
  auto encoded = encode_export_image(image, job.format, dots_per_inch);
  if (!encoded.ok()) return fail(encoded.error().context(fmt::format("could not write {}", path.native())));
  std::string bytes = std::move(encoded.value());
  if (auto stamped = stamp_export_exif(bytes, job, dots_per_inch); stamped.ok()) {
    bytes = std::move(stamped.value());
  } else {
    warn(fmt::format("EXIF: {:#}", stamped.error()));
  }
  return write_export_bytes(bytes, path);
}

ExportOutcome export_failure(const Error& error) { return {std::nullopt, fmt::format("{:#}", error)}; }

void report_export_progress(const ExportJob& job, std::string name, uint64_t done, uint64_t total) {
  job.progress.send(ExportEvent{std::move(name), done, total});  // a receiver that is gone is no error
  if (job.repaint) job.repaint();
}

void run_export_job(ExportJob job) {
  // Noted before anything is written there, so that the next start finds
  // the temporaries of an export that is killed.
  remember_frame_export_folder(job.folder);
  if (!job.exif_date.empty() && !split_exif_date(job.exif_date))
    warn(fmt::format("EXIF date {} is not YYYY:MM:DD HH:MM:SS; left out of the files", job.exif_date));
  // A roll opened without its scan file (missing or unreadable) has no
  // pixels to read: said as the export's error rather than read through.
  ExportOutcome outcome = !job.scan_file.layout ? ExportOutcome{std::nullopt, std::string(no_scan_file_text)}
                          : job.contact_sheet   ? run_contact_sheet(job)
                                                : export_frames(job);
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
