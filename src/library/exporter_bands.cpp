/*
 * Makes one frame's export file a band of rows at a time, so that a frame need not be held whole.
 * The file's shape is settled first and its encoder started; then each band of output rows is
 * mapped back to the part of the unturned frame it comes from, rendered, turned and handed to the
 * encoder from top to bottom. Healed and quarter-turned frames are built whole first and then cut
 * into the same bands. Where no streaming encoder is given, the frame goes to the whole-frame
 * form.
 */
#include "library/export_stream.h"
#include "library/exporter.h"
#include "library/exporter_frame.h"

#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>

namespace ostrel::library {

namespace {

// The rows [first, end) of the finished picture, oriented by `code`.
using OrientedRows = std::function<Result<cv::Mat>(uint32_t first, uint32_t end)>;

// The frame's rows read, rendered and cut to the file's depth, not turned.
class FrameRows {
 public:
  // The renderer is given the pixel count of the whole frame, though it is later handed single
  // bands. The initialisers follow the order of the fields, since `grey_` is worked out from
  // `params_` and `renderer_` from both.
  FrameRows(const ExportJob& job, size_t k, uint32_t width, uint32_t height)
      : job_(job),
        centre_(job.frames[k].center_x),
        frame_width_(export_frame_width(job, k)),
        level_(export_level(job)),
        params_(k < job.params.size() ? job.params[k] : legacy::PreviewParams{}),
        grey_(legacy::renders_in_grey(params_)),
        renderer_(params_, grey_, uint64_t{width} * height) {}

  bool grey() const { return grey_; }

  // `first` and `count` are rows of the unturned frame at the export's level. JPEG rows are
  // brought to 8 bits here, so each band already has the type the encoder was started with.
  Result<cv::Mat> rows(uint32_t first, uint32_t count) const {
    auto read =
        pipeline::read_frame_rows_rgb16(job_.scan_file, job_.roll_width, level_, centre_, frame_width_, first, count);
    if (!read.ok()) return fail(read.error());
    auto rendered = renderer_.render(read.value().pixels, read.value().width, read.value().height);
    if (!rendered.ok() || job_.format != ExportFormat::jpeg) return rendered;
    return jpeg_picture(rendered.value());
  }

 private:
  // Held by reference: the job must outlive this object.
  const ExportJob& job_;
  float centre_;
  float frame_width_;
  uint32_t level_;
  legacy::PreviewParams params_;
  bool grey_;
  legacy::FrameImageRenderer renderer_;
};

// A frame past the end of the list has no spots, and spots switched off do not count.
bool heals_by_spots(const ExportJob& job, size_t k) {
  return k < job.heal_spots.size() &&
         std::any_of(job.heal_spots[k].begin(), job.heal_spots[k].end(), [](const Spot& s) { return !s.off; });
}

// A mask that marks nothing heals nothing; one that does not fit its cells
// fails its heal, which the whole frame's form says.
bool heals_by_mask(const FrameDefectMasks* mask) {
  // The size test comes first, so a mask of the wrong size counts as healing even when its cells
  // are all zero.
  return mask && (mask->cells.size() != size_t{mask->columns} * mask->rows ||
                  std::any_of(mask->cells.begin(), mask->cells.end(), [](uint8_t c) { return c != 0; }));
}

FrameOrientationCode orientation(const ExportJob& job, size_t k) {
  return k < job.orientations.size() ? job.orientations[k] : 0;
}

}  // namespace

// Answers before any mask is made or looked into, so it may say yes for a frame that then goes in
// bands: a mask maker alone is enough. stream_export_frame calls `banded` once it knows better.
bool export_frame_may_hold_whole(const ExportJob& job, size_t k) {
  return (k < job.defect_masks.size() && job.defect_masks[k]) || job.defect_mask_maker || heals_by_spots(job, k) ||
         (orientation(job, k) & 1);
}

// For a source 100 wide and 60 high, output rows [10, 20) come from columns 10 to 19 with code 1,
// rows 40 to 49 with code 2 and columns 80 to 89 with code 3. `end` must not exceed the turned
// picture's height, or the unsigned subtraction wraps.
cv::Rect oriented_rows_source(FrameOrientationCode code, cv::Size source, uint32_t first, uint32_t end) {
  const bool quarter = (code & 1) != 0;
  const auto turned_rows = static_cast<uint32_t>(quarter ? source.width : source.height);
  // The turned picture's rows, before its mirror top to bottom.
  uint32_t a = first, b = end;
  if (code & 8) std::tie(a, b) = std::pair(turned_rows - end, turned_rows - first);
  const auto ia = static_cast<int>(a), ib = static_cast<int>(b);
  switch (code & 3) {
    case 1: return {ia, 0, ib - ia, source.height};
    case 2: return {0, source.height - ib, source.width, ib - ia};
    case 3: return {source.width - ib, 0, ib - ia, source.height};
    default: return {0, ia, source.width, ib - ia};
  }
}

// An error means that reading, rendering or healing failed; an encoder's failure comes back as a
// value in `encode_failure`. An empty optional means nothing was streamed and the caller must make
// the file another way.
Result<std::optional<ExportFrameFile>> stream_export_frame(const ExportJob& job, size_t k,
                                                           const std::function<void()>& banded) {
  const uint32_t level = export_level(job);
  const float centre = job.frames[k].center_x;
  // Asks for no rows: only the width the frame has at this level is wanted.
  auto shape =
      pipeline::read_frame_rows_rgb16(job.scan_file, job.roll_width, level, centre, export_frame_width(job, k), 0, 0);
  if (!shape.ok()) return fail(shape.error());
  const uint32_t width = shape.value().width;
  const uint32_t height = job.scan_file.layout->height() >> level;
  if (width == 0 || height == 0) {
    warn_export(fmt::format("frame {} lies beyond the roll; it is skipped", export_frame_number(job, k)));
    return std::optional(ExportFrameFile{.beyond_roll = true});
  }
  const FrameOrientationCode code = orientation(job, k);
  const bool quarter = (code & 1) != 0;
  const FrameRows frame(job, k, width, height);
  const int channels = frame.grey() ? 1 : 3;
  const int type = CV_MAKETYPE(job.format == ExportFormat::jpeg ? CV_8U : CV_16U, channels);
  const uint32_t out_width = quarter ? height : width;
  const uint32_t out_height = quarter ? width : height;
  const uint16_t dots_per_inch = export_dots_per_inch(job.resolution);

  PreparedFile file(job.folder / fmt::format("{}.{}", k + 1, export_extension(job.format)), {});
  auto started = start_export_stream(job, out_width, out_height, type, dots_per_inch, file);
  if (!started.ok()) return std::optional(ExportFrameFile{.encode_failure = started.error()});
  if (!started.value()) return std::optional<ExportFrameFile>();  // the whole picture's encoder writes it
  ExportStreamEncoder& encoder = *started.value();

  // A heal reaches across bands and a quarter turn makes each row of the
  // file from a column of the frame: such a frame is held whole, healed as
  // the whole-frame form heals it, and its file's rows are cut from it.
  const ExportFrameMask mask = export_frame_mask(job, k);
  const bool heals = heals_by_mask(mask.mask()) || heals_by_spots(job, k);
  // Told before the first band is read, and only when the frame will not be held whole.
  if (!heals && !quarter && banded) banded();
  MadeExportFrame whole;
  OrientedRows rows;
  if (heals) {
    auto made = make_export_frame(job, k, mask.mask());
    if (!made.ok()) return fail(made.error());
    whole = std::move(made).value();
  } else if (quarter) {
    try {
      whole.picture = cv::Mat(static_cast<int>(height), static_cast<int>(width), type);
    } catch (const cv::Exception& e) {
      return fail_fmt("render: {}", e.what());
    }
    // These are rows of the unturned frame, so the band follows `width`, not `out_width`, and
    // needs no rounding to the encoder's strips.
    const uint32_t band = export_stream_band_rows(job, width, 1);
    for (uint32_t y = 0; y < height; y += band) {
      auto part = frame.rows(y, std::min(band, height - y));
      if (!part.ok()) return fail(part.error());
      // Fills the picture in place, which needs the part to have the picture's width and type;
      // both follow from the same format and greyness.
      part.value().copyTo(whole.picture.rowRange(static_cast<int>(y), static_cast<int>(y) + part.value().rows));
    }
  }
  if (!whole.picture.empty()) {
    rows = [&](uint32_t first, uint32_t end) {
      return orient_frame_image(whole.picture(oriented_rows_source(code, whole.picture.size(), first, end)), code);
    };
  } else {
    rows = [&](uint32_t first, uint32_t end) -> Result<cv::Mat> {
      const cv::Rect from =
          oriented_rows_source(code, cv::Size(static_cast<int>(width), static_cast<int>(height)), first, end);
      // Without a quarter turn the source spans the full width, so its `y` and `height` say
      // everything.
      auto part = frame.rows(static_cast<uint32_t>(from.y), static_cast<uint32_t>(from.height));
      if (!part.ok()) return fail(part.error());
      return orient_frame_image(part.value(), code);
    };
  }
  // Each band but the last is a whole multiple of the encoder's rows: at 4000 wide with a multiple
  // of 16 and no `band_rows` set, 131 rows become 144.
  const uint32_t band = export_stream_band_rows(job, out_width, encoder.row_multiple());
  for (uint32_t y = 0; y < out_height; y += band) {
    auto part = rows(y, std::min(out_height, y + band));
    if (!part.ok()) return fail(part.error());
    if (auto added = encoder.add(part.value()); !added.ok())
      return std::optional(ExportFrameFile{.encode_failure = added.error()});
  }
  if (auto finished = encoder.finish(); !finished.ok())
    return std::optional(ExportFrameFile{.encode_failure = finished.error()});
  // Handed over only after `finish` has succeeded, so a prepared file has all its rows.
  return std::optional(ExportFrameFile{.prepared = std::move(file)});
}

// The fallback starts afresh: an empty result is returned before `banded` is called or a band is
// rendered.
Result<ExportFrameFile> export_frame_in_bands(const ExportJob& job, size_t k, const std::function<void()>& banded) {
  auto streamed = stream_export_frame(job, k, banded);
  if (!streamed.ok()) return fail(streamed.error());
  if (streamed.value()) return std::move(*streamed.value());
  return export_frame_file(job, k);
}

}  // namespace ostrel::library
