#include "library/exporter_frame.h"

#include "base/log.h"
#include "base/text.h"
#include "legacy/frame_render.h"
#include "library/export_names.h"
#include "library/exporter.h"
#include "library/exporter_exif.h"
#include "library/exporter_image.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::library {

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

// One frame's healing by its mask (none: not by a mask) and its spots:
// failures are logged and the frame goes on unhealed.
void heal_frame(cv::Mat& image, const ExportJob& job, size_t k, const FrameDefectMasks* mask, uint64_t number,
                uint32_t x0, float scale) {
  if (mask) {
    if (auto healed = heal_by_defect_mask(image, *mask, kept_bits(job.format)); !healed.ok())
      warn_export(fmt::format("inpaint frame {}: {:#}", number, healed.error()));
  }
  if (k < job.heal_spots.size() && !job.heal_spots[k].empty()) {
    std::vector<FrameSpot> spots;
    for (const Spot& s : job.heal_spots[k])
      if (!s.off) spots.push_back(frame_spot(s, x0, scale));  // one switched off is kept, never exported
    if (auto healed = heal_frame_spots(image, spots); !healed.ok())
      warn_export(fmt::format("heal frame {}: {:#}", number, healed.error()));
  }
}

}  // namespace

uint64_t export_frame_number(const ExportJob& job, size_t k) { return k < job.numbers.size() ? job.numbers[k] : k + 1; }

void warn_export(std::string_view message) {
  OSTREL_WARN(kExporterLogTarget, "[exporter] {}", log::escape_outside_text(message));
}

uint32_t export_level(const ExportJob& job) {
  return std::min<uint32_t>(static_cast<uint32_t>(job.resolution), pipeline::SCAN_LEVELS - 1);
}

float export_frame_width(const ExportJob& job, size_t k) {
  return k < job.frame_widths.size() ? job.frame_widths[k] : job.frame_width;
}

ExportFrameMask export_frame_mask(const ExportJob& job, size_t k) {
  ExportFrameMask out;
  if (k < job.defect_masks.size() && job.defect_masks[k]) {
    out.given = &*job.defect_masks[k];
  } else if (job.defect_mask_maker) {
    out.made = job.defect_mask_maker(k);
  }
  return out;
}

Result<MadeExportFrame> make_export_frame(const ExportJob& job, size_t k) {
  const ExportFrameMask mask = export_frame_mask(job, k);
  return make_export_frame(job, k, mask.mask());
}

Result<MadeExportFrame> make_export_frame(const ExportJob& job, size_t k, const FrameDefectMasks* mask) {
  const uint32_t level = export_level(job);
  const auto scale = static_cast<float>(1u << level);
  const uint64_t number = export_frame_number(job, k);
  const float centre = job.frames[k].center_x;
  const float width = export_frame_width(job, k);
  auto read = pipeline::read_frame_columns_rgb16(job.scan_file, job.roll_width, level, centre, width);
  if (!read.ok()) return fail(read.error());
  MadeExportFrame made;
  made.storage = std::make_unique<pipeline::Rgb16Image>(std::move(read).value());
  pipeline::Rgb16Image& pixels = *made.storage;
  if (pixels.width == 0 || pixels.height == 0) {
    warn_export(fmt::format("frame {} lies beyond the roll; it is skipped", number));
    return MadeExportFrame{.beyond_roll = true};
  }
  const legacy::PreviewParams params = k < job.params.size() ? job.params[k] : legacy::PreviewParams{};
  const bool grey = legacy::renders_in_grey(params);
  // Rendered band by band into the read pixels' own buffer: a band's image
  // takes its own rows of the read pixels (a grey one rows before them),
  // which the render has read already, so that the frame never holds a
  // second whole 16-bit copy.
  cv::Mat image;
  try {
    image = cv::Mat(static_cast<int>(pixels.height), static_cast<int>(pixels.width), grey ? CV_16UC1 : CV_16UC3,
                    pixels.pixels.data());
  } catch (const cv::Exception& e) {
    return fail_fmt("render: {}", e.what());
  }
  const uint32_t band = export_band_rows(pixels.width, pixels.height);
  const size_t row_samples = size_t{pixels.width} * 3;
  const legacy::FrameImageRenderer renderer(params, grey, uint64_t{pixels.width} * pixels.height);
  for (uint32_t y = 0; y < pixels.height; y += band) {
    const uint32_t rows = std::min(band, pixels.height - y);
    const std::span<const uint16_t> from(pixels.pixels.data() + y * row_samples, rows * row_samples);
    auto rendered = renderer.render(from, pixels.width, rows);
    if (!rendered.ok()) return fail(rendered.error());
    std::memcpy(image.ptr(static_cast<int>(y)), rendered.value().data,
                rendered.value().total() * rendered.value().elemSize());
  }
  heal_frame(image, job, k, mask, number, frame_first_column(centre, job.frame_width, scale), scale);
  if (job.format != ExportFormat::jpeg) {
    made.picture = image;  // held by `storage`
    return made;
  }
  // A JPEG file keeps eight bits: the 16-bit image goes as soon as they
  // are taken, and the rest of the frame's way holds half as much.
  auto eight = jpeg_picture(image);
  if (!eight.ok()) return fail(eight.error());
  image.release();
  made.storage.reset();
  made.picture = std::move(eight).value();
  return made;
}

Result<ExportFrameFile> finish_export_frame(const ExportJob& job, size_t k, MadeExportFrame made,
                                            ExportEncoder encode) {
  if (made.beyond_roll) return ExportFrameFile{.beyond_roll = true};
  auto oriented = orient_frame_image(made.picture, k < job.orientations.size() ? job.orientations[k] : 0);
  if (!oriented.ok()) return fail(oriented.error());
  // An unturned picture is the same pixels; a turned one is a copy, and
  // the buffer the picture lay in can go.
  const bool turned = oriented.value().data != made.picture.data;
  made.picture.release();
  if (turned) made.storage.reset();
  const uint16_t dots_per_inch = export_dots_per_inch(job.resolution);
  auto encoded = encode(oriented.value(), job.format, dots_per_inch);
  oriented.value().release();
  made.storage.reset();
  if (!encoded.ok()) return ExportFrameFile{.encode_failure = encoded.error()};
  const std::string_view view(reinterpret_cast<const char*>(encoded.value().data()), encoded.value().size());
  auto stamped = stamp_export_exif(view, job, dots_per_inch);
  if (stamped.ok()) return ExportFrameFile{.bytes = std::move(stamped).value()};
  warn_export(fmt::format("EXIF: {:#}", stamped.error()));
  return ExportFrameFile{.bytes = std::string(view)};
}

Result<ExportFrameFile> export_frame_file(const ExportJob& job, size_t k, ExportEncoder encode) {
  auto made = make_export_frame(job, k);
  if (!made.ok()) return fail(made.error());
  return finish_export_frame(job, k, std::move(made).value(), encode);
}

void prepare_export_file(const ExportJob& job, size_t k, ExportFrameFile& file) {
  if (file.beyond_roll || file.encode_failure || file.bytes.empty()) return;
  // Named after the frame's place in the export, a name of its own.
  file.prepared.emplace(job.folder / fmt::format("{}.{}", k + 1, export_extension(job.format)), file.bytes);
  std::string().swap(file.bytes);
}

Result<void> ExportFileWriter::write(size_t k, ExportFrameFile& file) {
  if (file.beyond_roll) return {};
  const std::string name =
      first_free_name(plain_base_name(k < job_.names.size() ? job_.names[k] : "", export_frame_number(job_, k)),
                      export_extension(job_.format), taken_);
  // Taken even when its write fails: that ends the export.
  taken_.insert(name);
  const std::filesystem::path path = job_.folder / name;
  if (file.encode_failure) return fail(file.encode_failure->context(fmt::format("could not write {}", path.native())));
  if (file.prepared) {
    if (!is_valid_utf8(path.native())) return fail("non-UTF-8 path");
    OSTREL_TRY(file.prepared->commit(path));
  } else {
    OSTREL_TRY(write_export_bytes(file.bytes, path));
  }
  ++written_;
  report_export_progress(job_, name, k + 1, job_.frames.size());
  return {};
}

ExportOutcome export_frames_in_turn(const ExportJob& job, ExportEncoder encode) {
  ExportFileWriter writer(job);
  for (size_t k = 0; k < job.frames.size(); ++k) {
    if (job.cancel && job.cancel->load()) break;
    auto file = export_frame_file(job, k, encode);
    if (!file.ok()) return export_failure(file.error());
    if (auto written = writer.write(k, file.value()); !written.ok()) return export_failure(written.error());
  }
  return {writer.written(), {}};
}

}  // namespace ostrel::library
