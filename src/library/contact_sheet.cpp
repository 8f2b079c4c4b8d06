#include "library/contact_sheet.h"

#include "legacy/frame_render.h"
#include "library/exporter.h"
#include "library/exporter_frame.h"
#include "library/exporter_image.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace ostrel::library {

namespace {

int nearest(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

Result<ContactSheetLayout> contact_sheet_layout(std::span<const cv::Size> thumbnails, uint32_t roll_height,
                                                float frame_width) {
  if (roll_height == 0) return fail("The contact sheet cannot be laid out: the roll has no rows.");
  if (!(frame_width > 0.0f) || !std::isfinite(frame_width))
    return fail("The contact sheet cannot be laid out: the roll's frame width is not a positive number.");
  ContactSheetLayout layout;
  // The frame's width in millimetres, its image taken as 24 mm high.
  const double mm = 24.0 * static_cast<double>(frame_width) / roll_height;
  layout.cell_width = 1;
  layout.cell_height = 1;
  for (const cv::Size& s : thumbnails) {
    layout.cell_width = std::max(layout.cell_width, s.width);
    layout.cell_height = std::max(layout.cell_height, s.height);
  }
  const double gap = std::round(2.0 * layout.cell_width / mm);  // 2 mm
  if (!(gap < INT_MAX / 16))
    return fail("The contact sheet cannot be laid out: the frames are too narrow for the roll.");
  layout.gap = gap < 2.0 ? 1 : static_cast<int>(gap);
  layout.band = nearest(layout.cell_height * 11.0 / 24.0);  // 11 mm
  layout.dots_per_inch = static_cast<uint16_t>(std::clamp(nearest(layout.cell_height * 25.4 / 24.0), 1, 65535));
  if (layout.band < 2) layout.band = 1;

  const auto n = static_cast<int64_t>(thumbnails.size());
  const int64_t columns = std::min<int64_t>(n, contact_sheet_columns);
  const int64_t rows = (n + contact_sheet_columns - 1) / contact_sheet_columns;
  const int64_t width = columns * layout.cell_width + (columns + 1) * layout.gap;
  const int64_t height = rows * (layout.cell_height + layout.band) + 2 * layout.gap;
  if (width > INT_MAX || height > INT_MAX)
    return fail_fmt("The contact sheet of {} frames would be too large to make ({}×{} px).", n, width, height);
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  for (size_t k = 0; k < thumbnails.size(); ++k) {
    const cv::Size s = thumbnails[k];
    if (s.width < 2 || s.height < 2) {
      layout.places.emplace_back();
      continue;
    }
    const auto column = static_cast<int>(k % contact_sheet_columns);
    const auto row = static_cast<int>(k / contact_sheet_columns);
    const int x = layout.gap + column * (layout.cell_width + layout.gap) + (layout.cell_width - s.width) / 2;
    const int y = layout.gap + row * (layout.cell_height + layout.band) + (layout.cell_height - s.height) / 2;
    layout.places.emplace_back(x, y, s.width, s.height);
  }
  return layout;
}

namespace {

// The text with every character beyond ASCII (a UTF-8 sequence) as "?",
// which is all the sheet's stroke font can draw.
std::string drawable_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += byte < 0x20 ? '?' : c;
    } else if ((byte & 0xC0) != 0x80) {
      out += '?';  // a sequence's first byte; the rest are passed over
    }
  }
  return out;
}

// Draws `text` with the top of its capitals at `top`, `cap_height` px high;
// `centre_x` centres it there, otherwise it begins at `left`.
void draw_label(cv::Mat& sheet, const std::string& text, int top, int cap_height, int left, bool centre) {
  if (text.empty() || cap_height < 1) return;
  constexpr int font = cv::FONT_HERSHEY_SIMPLEX;
  int baseline = 0;
  const double scale = cap_height / static_cast<double>(cv::getTextSize("0", font, 1.0, 1, &baseline).height);
  const int thickness = std::max(1, nearest(cap_height / 9.0));
  const cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
  const int x = centre ? left - size.width / 2 : left;
  cv::putText(sheet, text, cv::Point(x, top + size.height), font, scale, cv::Scalar::all(52000), thickness,
              cv::LINE_AA);
}

}  // namespace

void label_contact_sheet(cv::Mat& sheet, const ContactSheetLayout& layout, std::span<const uint64_t> numbers,
                         std::string_view roll_name) {
  const int number_height = nearest(layout.band * 0.3);
  // A row's band begins below its cells.
  int last_band_top = layout.gap + layout.cell_height;
  for (size_t k = 0; k < layout.places.size(); ++k) {
    const auto row = static_cast<int>(k / contact_sheet_columns);
    const int band_top = layout.gap + row * (layout.cell_height + layout.band) + layout.cell_height;
    last_band_top = band_top;
    if (layout.places[k].empty() || k >= numbers.size()) continue;
    const auto column = static_cast<int>(k % contact_sheet_columns);
    const int centre = layout.gap + column * (layout.cell_width + layout.gap) + layout.cell_width / 2;
    draw_label(sheet, std::to_string(numbers[k]), band_top + nearest(layout.band * 0.12), number_height, centre, true);
  }
  draw_label(sheet, drawable_text(roll_name), last_band_top + nearest(layout.band * 0.58), nearest(layout.band * 0.24),
             layout.gap, false);
}

Result<cv::Mat> contact_sheet_thumbnail(const cv::Mat& oriented, FrameOrientationCode code) {
  try {
    cv::Mat image;
    if (oriented.channels() == 1) {
      cv::cvtColor(oriented, image, cv::COLOR_GRAY2BGR);
    } else {
      image = oriented;
    }
    // Every thumbnail lies landscape, as frames lie on the film. A frame the
    // photographer turned a quarter stands upright only because of that
    // turn: laid down against it, it lies as on the film, where a second
    // turn the same way would add up to a half and stand it on its head.
    // A mirror left to right, taken after the turn, swaps the film's top
    // and bottom on the upright picture: such a frame is laid down the
    // same way as it was turned, which brings the film's top back up and
    // keeps the mirror left to right on the sheet. A frame upright on the
    // film itself is laid down clockwise, or counter-clockwise when
    // mirrored left to right, so that its thumbnail is the unmirrored
    // one's mirror image.
    if (image.rows > image.cols) {
      const bool quarter_turned = (code & 1u) != 0;
      bool clockwise = quarter_turned ? (code & 3u) == 3 : true;
      if ((code & 4u) != 0) clockwise = !clockwise;
      cv::rotate(image, image, clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
    }
    const double factor = std::min(1.0, static_cast<double>(thumbnail_longest_side) / std::max(image.cols, image.rows));
    const cv::Size size(std::max(1, nearest(image.cols * factor)), std::max(1, nearest(image.rows * factor)));
    cv::Mat thumbnail;
    cv::resize(image, thumbnail, size, 0, 0, cv::INTER_AREA);
    return thumbnail;
  } catch (const cv::Exception& e) {
    return fail_fmt("thumbnail: {}", e.what());
  }
}

Result<cv::Mat> compose_contact_sheet(std::span<const cv::Mat> thumbnails, const ContactSheetLayout& layout) {
  try {
    cv::Mat sheet(layout.height, layout.width, CV_16UC3, cv::Scalar::all(0));
    for (size_t k = 0; k < thumbnails.size() && k < layout.places.size(); ++k) {
      if (layout.places[k].empty()) continue;
      thumbnails[k].copyTo(sheet(layout.places[k]));
    }
    return sheet;
  } catch (const cv::Exception& e) {
    return fail_fmt("contact sheet: {}", e.what());
  }
}

ExportOutcome run_contact_sheet(const ExportJob& job) {
  const size_t n = job.frames.size();
  if (n == 0) return {0, {}};
  const uint32_t level = std::min<uint32_t>(pipeline::SCAN_LEVELS - 1, 2);  // quarter resolution always
  std::vector<cv::Mat> thumbnails;
  for (size_t k = 0; k < n; ++k) {
    if (job.cancel && job.cancel->load()) return {k, {}};
    auto read = pipeline::read_frame_columns_rgb16(job.scan_file, job.roll_width, level, job.frames[k].center_x,
                                                   export_frame_width(job, k));
    if (!read.ok()) return export_failure(read.error());
    const pipeline::Rgb16Image& pixels = read.value();
    if (pixels.width == 0 || pixels.height == 0) {
      thumbnails.emplace_back(1, 1, CV_16UC3, cv::Scalar::all(0));  // an empty cell
      continue;
    }
    const legacy::PreviewParams params = k < job.params.size() ? job.params[k] : legacy::PreviewParams{};
    auto image =
        legacy::render_frame_image(pixels.pixels, pixels.width, pixels.height, params, legacy::renders_in_grey(params));
    if (!image.ok()) return export_failure(image.error());
    const FrameOrientationCode code = k < job.orientations.size() ? job.orientations[k] : 0;
    auto oriented = orient_frame_image(image.value(), code);
    if (!oriented.ok()) return export_failure(oriented.error());
    auto thumbnail = contact_sheet_thumbnail(oriented.value(), code);
    if (!thumbnail.ok()) return export_failure(thumbnail.error());
    thumbnails.push_back(std::move(thumbnail.value()));
    report_export_progress(job, "contact-sheet", k + 1, n);
  }
  std::vector<cv::Size> sizes;
  for (const cv::Mat& t : thumbnails) sizes.push_back(t.size());
  const uint32_t roll_height = job.scan_file.layout ? job.scan_file.layout->height() : 0;
  auto layout = contact_sheet_layout(sizes, roll_height, job.frame_width);
  if (!layout.ok()) return export_failure(layout.error());
  auto sheet = compose_contact_sheet(thumbnails, layout.value());
  if (!sheet.ok()) return export_failure(sheet.error());
  label_contact_sheet(sheet.value(), layout.value(), job.numbers, job.roll_name);
  const std::string file_name = contact_sheet_file_name(job.format);
  if (auto written =
          write_sheet_export(sheet.value(), job.format, job.folder / file_name, layout.value().dots_per_inch);
      !written.ok())
    return export_failure(written.error());
  report_export_progress(job, file_name, n, n);
  return {n, {}};
}

}  // namespace ostrel::library
