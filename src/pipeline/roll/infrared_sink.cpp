#include "pipeline/roll/infrared_sink.h"

#include "base/error.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/binary_records.h"
#include "records/json_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace ostrel::pipeline {

namespace fs = std::filesystem;

namespace {

// Created alone: a file already there belongs to another scan.
Result<UniqueFd> create_with_head(const fs::path& path, std::span<const unsigned char> head) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return fail_fmt("could not create {}: {}", path.string(), os_error_text(errno));
  OSTREL_TRY(
      pwrite_full(fd.get(), head.data(), head.size(), 0).context(fmt::format("could not write {}", path.string())));
  return fd;
}

std::string percent_or_unknown(const std::optional<float>& v) {
  return v ? fmt::format("{:.1f}%", double{*v} * 100.0) : std::string("unknown");
}

// The columns of the strip, each H u16 values from the top row down:
// reading x 65535 truncated, clamped to 0..65535; unread pixels (zero,
// negative or not a number) are 0.
std::vector<uint16_t> column_major_samples(const cv::Mat& read) {
  std::vector<uint16_t> out(read.total());
  const size_t rows = static_cast<size_t>(read.rows);
  for (int y = 0; y < read.rows; ++y) {
    const float* p = read.ptr<float>(y);
    for (int x = 0; x < read.cols; ++x)
      out[static_cast<size_t>(x) * rows + static_cast<size_t>(y)] = float_to_sample(p[x]);
  }
  return out;
}

Result<void> check_strip(const cv::Mat& strip, uint32_t height) {
  if (strip.type() != CV_32FC1) return fail_fmt("infrared tile of type {}", strip.type());
  if (static_cast<uint32_t>(strip.rows) != height)
    return fail_fmt("infrared tile is {} rows, not {}", strip.rows, height);
  return {};
}

}  // namespace

// "ir.raw" as a scan fills it, shared by whoever stores its strips and the
// sink's thread, which syncs it. A failed store is kept: nothing more is
// stored, and the sink ends with it.
struct InfraredRawFile {
  UniqueFd fd;
  uint32_t height = 0;
  std::function<int(int fd)> sync;
  std::function<int()> write_fault;
  std::mutex mutex;
  uint64_t columns = 0;
  std::optional<Error> failed;

  // The file only grows, its header last.
  Result<void> store(const cv::Mat& strip) {
    std::lock_guard lock(mutex);
    if (failed) return fail(*failed);
    Result<void> stored = [&]() -> Result<void> {
      OSTREL_TRY(check_strip(strip, height));
      if (const int error = write_fault ? write_fault() : 0; error != 0) return fail(Error(os_error_text(error)));
      const std::vector<uint16_t> samples = column_major_samples(strip);
      OSTREL_TRY(pwrite_full(fd.get(), samples.data(), samples.size() * 2,
                             records::INFRARED_HEADER_BYTES + 2 * uint64_t{height} * columns));
      columns += static_cast<uint64_t>(strip.cols);
      const auto head = records::encode_infrared_header({static_cast<uint32_t>(columns), height});
      return pwrite_full(fd.get(), head.data(), head.size(), 0);
    }();
    if (!stored.ok()) failed = stored.error();
    return stored;
  }

  // A sync now and then keeps what was scanned through a power cut or a
  // failing drive.
  Result<void> sync_now() {
    const int descriptor = fd.get();
    if ((sync ? sync(descriptor) : ::fdatasync(descriptor)) != 0)
      return fail_fmt("could not sync ir.raw: {}", os_error_text(errno));
    return {};
  }

  std::optional<Error> failure() {
    std::lock_guard lock(mutex);
    return failed;
  }
};

namespace {

struct SinkRun {
  InfraredSinkInputs& in;
  DustMapState state;
  IrHeatmapWriter writer;
  // "ir.raw" while the scan writes it (a rebuild only reads it), and
  // whether the strips reach this thread already stored there.
  std::shared_ptr<InfraredRawFile> raw;
  bool raw_stored_before = false;
  cv::Mat image;  // the tail and the new strip, reused from strip to strip
  uint64_t strips = 0;

  Result<void> take_strip(const cv::Mat& strip) {
    OSTREL_TRY(check_strip(strip, in.height));
    if (raw) {
      if (!raw_stored_before) OSTREL_TRY(raw->store(strip));
      if (++strips % STRIPS_PER_SYNC == 0) OSTREL_TRY(raw->sync_now());
    }
    // The map splits off the unread pixels itself.
    if (state.tail.empty()) return update_dust_map(state, strip, writer, false);
    OSTREL_TRY(opencv_result([&] { cv::hconcat(state.tail, strip, image); }));
    return update_dust_map(state, image, writer, false);
  }

  Result<InfraredSummary> finish() {
    if (!state.tail.empty()) OSTREL_TRY(update_dust_map(state, state.tail, writer, true));
    InfraredSummary summary;
    summary.pulse_us = in.pulse_us;
    summary.width = writer.columns_mapped;
    summary.height = in.height;
    summary.base_level = base_level_of(state.base_histogram);
    summary.noise = noise_of(state.noise_histogram);
    const double total = static_cast<double>(std::max<uint64_t>(writer.total_cells, 1));
    for (size_t t = 0; t < 3; ++t)
      summary.flagged[t] = static_cast<float>(static_cast<double>(writer.at_or_above[t]) / total);
    summary.settings = in.settings;

    // The map must be on the disk before its final name points at it.
    if (::fsync(in.files.heatmap.get()) != 0) return fail(os_error_text(errno));
    in.files.heatmap.reset();
    in.files.raw.reset();
    raw.reset();
    const fs::path part = in.folder / "heatmap_ir.raw.part", final_path = in.folder / "heatmap_ir.raw";
    if (::rename(part.c_str(), final_path.c_str()) != 0) return fail(os_error_text(errno));
    OSTREL_TRY(replace_file_contents(in.folder / "ir.json", infrared_summary_json(summary)));

    OSTREL_INFO(INFRARED_LOG,
                "infrared: {} columns; film base at {} of the range, noise {} of it in a pixel; {:.3f}% of the film in "
                "shadow at the Moderate threshold ({:.3f}% Aggressive, {:.3f}% Cautious)",
                summary.width, percent_or_unknown(summary.base_level), percent_or_unknown(summary.noise),
                100.0 * summary.flagged[1], 100.0 * summary.flagged[0], 100.0 * summary.flagged[2]);
    return summary;
  }
};

void report_status(const InfraredSinkInputs& in, uint8_t value) {
  if (in.status) in.status->store(value);
  if (in.repaint) in.repaint();
}

}  // namespace

Result<InfraredFiles> create_infrared_files(const fs::path& folder, uint32_t height) {
  if (height % 2 != 0) return fail("the scan's height must be even");
  InfraredFiles files;
  files.raw = OSTREL_TRY(create_with_head(folder / "ir.raw", records::encode_infrared_header({0, height})));
  files.heatmap = OSTREL_TRY(
      create_with_head(folder / "heatmap_ir.raw.part", records::encode_heatmap_header({0, height / 2, 0, height})));
  return files;
}

std::string infrared_summary_json(const InfraredSummary& s) {
  records::JsonWriter w;
  w.begin_object();
  w.key("pulse_us");
  w.number(s.pulse_us);
  w.key("width");
  w.number(s.width);
  w.key("height");
  w.number(s.height);
  w.key("base_level");
  if (s.base_level) w.number(*s.base_level);
  else w.null();
  w.key("noise");
  if (s.noise) w.number(*s.noise);
  else w.null();
  w.key("flagged");
  w.begin_array();
  for (float f : s.flagged) w.number(f);
  w.end_array();
  write_infrared_settings_member(w, s.settings);
  w.end_object();
  return w.take();
}

namespace {

std::shared_ptr<InfraredRawFile> raw_file_of(InfraredSinkInputs& inputs) {
  if (!inputs.files.raw.valid()) return nullptr;
  auto raw = std::make_shared<InfraredRawFile>();
  raw->fd = std::move(inputs.files.raw);
  raw->height = inputs.height;
  raw->sync = inputs.sync_raw;
  raw->write_fault = inputs.raw_write_fault;
  return raw;
}

// The sink's body over strips whose raw channel `raw` holds or, without
// `raw_stored_before`, is to hold.
Result<InfraredSummary> run_sink(InfraredSinkInputs& inputs, chan::Receiver<cv::Mat>& strips,
                                 std::shared_ptr<InfraredRawFile> raw, bool raw_stored_before) {
  SinkRun run{inputs, new_dust_map_state(inputs.settings), {}, std::move(raw), raw_stored_before};
  run.writer.fd = inputs.files.heatmap.get();
  run.writer.height = inputs.height;
  run.writer.thresholds = inputs.thresholds;
  Result<InfraredSummary> outcome = [&]() -> Result<InfraredSummary> {
    const auto giving_up = [&inputs] { return inputs.given_up && inputs.given_up->load(); };
    const auto raw_failure = [&run] { return run.raw ? run.raw->failure() : std::nullopt; };
    while (std::optional<cv::Mat> strip = strips.recv()) {
      if (giving_up()) break;
      // Its sender could not store it: the map ends with that.
      if (std::optional<Error> failed = raw_failure()) return fail(std::move(*failed));
      OSTREL_TRY(run.take_strip(*strip));
    }
    if (giving_up()) return fail("its roll folder is gone");
    if (std::optional<Error> failed = raw_failure()) return fail(std::move(*failed));
    return run.finish();
  }();
  if (!outcome.ok()) {
    OSTREL_ERROR(INFRARED_LOG, "infrared: the scan's dust map was not written: {}", outcome.error());
    report_status(inputs, INFRARED_FAILED);
  } else {
    report_status(inputs, INFRARED_WRITTEN);
  }
  return outcome;
}

}  // namespace

Result<InfraredSummary> infrared_sink_thread(InfraredSinkInputs inputs, chan::Receiver<cv::Mat> strips) {
  std::shared_ptr<InfraredRawFile> raw = raw_file_of(inputs);
  return run_sink(inputs, strips, std::move(raw), false);
}

Result<InfraredSummary> rebuild_infrared_map(const fs::path& folder, uint32_t columns, uint32_t height,
                                             uint32_t pulse_us) {
  if (height == 0 || height % 2 != 0) return fail("the scan's height must be even");
  const fs::path raw = folder / "ir.raw", part = folder / "heatmap_ir.raw.part";
  const records::ScanExtent roll{records::LARGEST_SCAN.columns, height};
  const auto head = records::read_infrared_window(raw, 0, 0, roll, INFRARED_LOG);
  if (!head) return fail_fmt("{} cannot be read", raw.string());
  if (head->header.height != height)
    return fail_fmt("{} is {} rows high, the scan {}", raw.string(), head->header.height, height);
  const uint32_t width = std::min(columns, head->header.width);

  struct stat st {};
  if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(part.c_str()) != 0)
    return fail_fmt("could not remove {}: {}", part.string(), os_error_text(errno));
  InfraredSinkInputs in;
  in.folder = folder;
  in.height = height;
  in.pulse_us = pulse_us;
  in.files.heatmap = OSTREL_TRY(create_with_head(part, records::encode_heatmap_header({0, height / 2, 0, height})));
  SinkRun run{in, new_dust_map_state(in.settings), {}, nullptr, false};
  run.writer.fd = in.files.heatmap.get();
  run.writer.height = height;
  run.writer.thresholds = in.thresholds;
  cv::Mat strip(static_cast<int>(height), static_cast<int>(TILE_SIZE), CV_32FC1);
  for (uint32_t x = 0; x < width; x += TILE_SIZE) {
    const uint32_t end = std::min<uint32_t>(width, x + TILE_SIZE);
    const auto window = records::read_infrared_window(raw, x, end, roll, INFRARED_LOG);
    if (!window || window->columns != end - x) return fail_fmt("{} cannot be read past column {}", raw.string(), x);
    cv::Mat piece = strip.colRange(0, static_cast<int>(end - x));
    // Back to readings, each in the middle of the values its sample stands
    // for; a stored 0 stays an unread pixel.
    for (uint32_t c = 0; c < window->columns; ++c)
      for (uint32_t y = 0; y < height; ++y) {
        const uint16_t v = window->samples[size_t{c} * height + y];
        piece.at<float>(static_cast<int>(y), static_cast<int>(c)) =
            v == 0 ? 0.0f : (static_cast<float>(v) + 0.5f) / 65535.0f;
      }
    OSTREL_TRY(run.take_strip(piece.clone()));
  }
  return run.finish();
}

Result<InfraredSink> start_infrared_sink(InfraredSinkInputs inputs) {
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  InfraredSink sink;
  sink.outcome_ = std::make_shared<InfraredSink::Outcome>();
  // The handle stores each strip in "ir.raw" before it hands it on, the
  // thread maps it and syncs the file.
  sink.raw_ = raw_file_of(inputs);
  sink.given_up_ = inputs.given_up;
  auto body = [inputs = std::make_shared<InfraredSinkInputs>(std::move(inputs)),
               rx = std::make_shared<chan::Receiver<cv::Mat>>(std::move(rx)), outcome = sink.outcome_,
               raw = sink.raw_]() mutable {
    InfraredSink::Outcome::EndMark end{*outcome};
    InfraredSinkInputs reporter;  // the status cell and repaint, kept past the move
    reporter.status = inputs->status;
    reporter.repaint = inputs->repaint;
    try {
      outcome->store(run_sink(*inputs, *rx, std::move(raw), true));
    } catch (...) {
      // A panic skips the body's own report: the map is failed all the
      // same, or the scan would wait for it for ever.
      report_status(reporter, INFRARED_FAILED);
      throw;
    }
  };
  sink.thread_ =
      OSTREL_TRY(spawn_named(ThreadSpec{.name = "infrared-sink"}, std::move(body)).context("could not start a thread"));
  sink.strips_ = std::move(tx);
  return sink;
}

InfraredSink& InfraredSink::operator=(InfraredSink&& other) noexcept {
  if (this != &other) {
    (void)finish();
    strips_ = std::move(other.strips_);
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
    raw_ = std::move(other.raw_);
    given_up_ = std::move(other.given_up_);
  }
  return *this;
}

InfraredSink::~InfraredSink() { (void)finish(); }

bool InfraredSink::send(cv::Mat strip) const {
  if (raw_ && !(given_up_ && given_up_->load()) && !raw_->store(strip).ok()) {
    // Wakes the thread, which ends with the failure.
    (void)strips_.send(cv::Mat());
    return false;
  }
  return strips_.send(std::move(strip));
}

std::optional<Error> InfraredSink::failure() const {
  if (!outcome_) return std::nullopt;
  if (raw_) {
    if (std::optional<Error> failed = raw_->failure()) return failed;
  }
  return outcome_->failure("the infrared sink's thread panicked");
}

Result<InfraredSummary> InfraredSink::finish() {
  if (!outcome_) return fail("the infrared sink has already finished");
  strips_ = chan::Sender<cv::Mat>();
  thread_.join();  // the join orders the thread's write of the outcome before this read
  raw_.reset();
  const std::shared_ptr<Outcome> outcome = std::move(outcome_);
  std::optional<Result<InfraredSummary>> result = outcome->take();
  if (!result) return fail("the infrared sink's thread panicked");
  return std::move(*result);
}

}  // namespace ostrel::pipeline
