/*
 * Writes numbered pictures of captures while an environment variable names a folder, and otherwise
 * returns at once. dump_strip converts the image, takes a number from a process-wide counter,
 * checks it against the optional cap, and only then creates the folder and writes.
 */
#include "pipeline/capture/strip_dump.h"

#include "base/environment.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/capture/infrared_marks.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <system_error>
#include <vector>

namespace ostrel::pipeline {

namespace {

// The counter is allocated and not freed, so it stays usable by threads still running while
// statics are destroyed at exit.
std::atomic<uint64_t>& dump_counter() {
  static std::atomic<uint64_t>& n = *new std::atomic<uint64_t>(0);
  return n;
}

// What is written: three channels stay as they are (copied), one is
// repeated into three, four lose their infrared channel.
Result<cv::Mat> dump_image(const cv::Mat& image) {
  if (image.channels() == 1) return grey_to_three_channels(image);
  if (image.channels() == 4) {
    Detached parts = OSTREL_TRY(detach(image));
    return std::move(parts.colour);
  }
  return opencv_result([&] { return image.clone(); });
}

}  // namespace

std::optional<uint64_t> parse_dump_limit(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here; "++5" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters void the whole text: "12a" gives no limit rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void dump_strip(const cv::Mat& image) {
  const std::optional<std::string> folder_text = env_var("OSTREL_DUMP_STRIPS");
  if (!folder_text || !is_valid_utf8(*folder_text)) return;
  Result<cv::Mat> picture = dump_image(image);
  if (!picture.ok()) {
    OSTREL_WARN(pipeline_log_target, "strip dump failed: {}", picture.error());
    return;
  }
  // Taken after the conversion, so a failed conversion uses no number, while a failed write leaves
  // a gap.
  const uint64_t n = dump_counter().fetch_add(1);
  if (const std::optional<std::string> max = env_var("OSTREL_DUMP_MAX")) {
    // Numbers start at 0, so a cap of 3 lets 0, 1 and 2 through; text that does not parse means no
    // cap.
    if (const std::optional<uint64_t> limit = parse_dump_limit(*max); limit && n >= *limit) return;
  }
  const std::filesystem::path folder(*folder_text);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    OSTREL_WARN(pipeline_log_target, "strip dump [{}] failed: {}", n, ec.message());
    return;
  }
  const std::filesystem::path path = folder / fmt::format("strip_{:04}.png", n);
  if (auto written = write_strip_png16(*picture, path); !written.ok())
    OSTREL_WARN(pipeline_log_target, "strip dump [{}] failed: {}", n, written.error());
}

}  // namespace ostrel::pipeline
