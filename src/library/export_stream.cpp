#include "library/export_stream.h"

#include "library/exporter_exif.h"
#include "library/exporter_frame.h"
#include "library/tiff_strips.h"

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::library {

namespace {

// Bytes gathered into writes of a megabyte: the encoders hand on a few
// kilobytes at a time (a TIFF strip, a PNG chunk's parts).
class GatheredWrites {
 public:
  explicit GatheredWrites(PreparedFile& file) : file_(file) {}
  void put(std::string_view bytes) {
    if (gathered_.size() + bytes.size() > capacity) flush();
    if (bytes.size() >= capacity) {
      file_.append(bytes);
      return;
    }
    gathered_.append(bytes);
  }
  void flush() {
    file_.append(gathered_);
    gathered_.clear();
  }
  PreparedFile& file() { return file_; }

 private:
  static constexpr size_t capacity = size_t{1} << 20;
  PreparedFile& file_;
  std::string gathered_;
};

// The file's head, kept until it is whole, stamped and written; the bytes
// after it pass straight on. `head_end` finds where the head ends (none
// while more bytes are needed); `stub` completes a head into a file the
// EXIF writer takes, and stays, unchanged, at the end of what it gives.
class StampedHead {
 public:
  StampedHead(const ExportJob& job, uint16_t dots_per_inch, PreparedFile& file,
              std::optional<size_t> (*head_end)(std::string_view), std::string_view stub)
      : job_(job), dots_per_inch_(dots_per_inch), file_(file), head_end_(head_end), stub_(stub) {}

  Result<void> put(std::string_view bytes) {
    if (passed_) {
      file_.put(bytes);
      return {};
    }
    head_.append(bytes);
    const std::optional<size_t> end = head_end_(head_);
    if (!end) return {};
    passed_ = true;
    auto stamped = stamp_export_exif(head_.substr(0, *end) + std::string(stub_), job_, dots_per_inch_);
    if (!stamped.ok()) {
      // As for a whole file: the bytes go without the block.
      warn_export(fmt::format("EXIF: {:#}", stamped.error()));
      file_.put(head_);
    } else {
      if (!stamped.value().ends_with(stub_)) return fail("the EXIF writer changed the image data");
      file_.put(std::string_view(stamped.value()).substr(0, stamped.value().size() - stub_.size()));
      file_.put(std::string_view(head_).substr(*end));
    }
    std::string().swap(head_);
    return {};
  }

  Result<void> finish() {
    if (!passed_) return fail("the encoder's file ended within its head");
    file_.flush();
    return {};
  }

 private:
  const ExportJob& job_;
  uint16_t dots_per_inch_;
  GatheredWrites file_;
  std::optional<size_t> (*head_end_)(std::string_view);
  std::string_view stub_;
  std::string head_;
  bool passed_ = false;
};

uint32_t be16(std::string_view b, size_t at) {
  return uint32_t{static_cast<unsigned char>(b[at])} << 8 | static_cast<unsigned char>(b[at + 1]);
}

// A JPEG file's head: its segments up to the start of the scan.
std::optional<size_t> jpeg_head_end(std::string_view jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at + 1]) == 0xDA) return at;
    at += 2 + be16(jpeg, at + 2);
  }
  return std::nullopt;
}

// A PNG file's head: its signature and IHDR chunk.
std::optional<size_t> png_head_end(std::string_view png) {
  constexpr size_t head = 8 + 4 + 4 + 13 + 4;
  if (png.size() < head) return std::nullopt;
  return head;
}

// A scan of no data and the file's end: the EXIF writer copies a JPEG
// file's bytes from the start of its scan as they are.
constexpr std::string_view jpeg_stub("\xFF\xDA\x00\x02\xFF\xD9", 6);
// The end chunk, which stays the last.
constexpr std::string_view png_stub("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// libjpeg's fatal errors end the call that made them.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_fatal(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Quality 95 from the 8-bit picture, rows given as they come: the settings
// and bytes of the image encoder's own JPEG files.
class JpegStream final : public ExportStreamEncoder {
 public:
  JpegStream(const ExportJob& job, uint16_t dots_per_inch, PreparedFile& file)
      : head_(job, dots_per_inch, file, jpeg_head_end, jpeg_stub), buffer_(1 << 16) {}

  ~JpegStream() override {
    if (created_) jpeg_destroy_compress(&info_);
  }

  Result<void> start(uint32_t width, uint32_t height, int channels) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jpeg_fatal;
    destination_.init_destination = [](j_compress_ptr info) {
      auto* self = static_cast<JpegStream*>(info->client_data);
      info->dest->next_output_byte = self->buffer_.data();
      info->dest->free_in_buffer = self->buffer_.size();
    };
    destination_.empty_output_buffer = [](j_compress_ptr info) -> boolean {
      auto* self = static_cast<JpegStream*>(info->client_data);
      self->hand_on(self->buffer_.size());
      info->dest->next_output_byte = self->buffer_.data();
      info->dest->free_in_buffer = self->buffer_.size();
      return TRUE;
    };
    destination_.term_destination = [](j_compress_ptr info) {
      auto* self = static_cast<JpegStream*>(info->client_data);
      self->hand_on(self->buffer_.size() - info->dest->free_in_buffer);
    };
    if (setjmp(errors_.jump) != 0) return fail_fmt("JPEG: {}", errors_.message);
    jpeg_create_compress(&info_);
    created_ = true;
    info_.client_data = this;
    info_.dest = &destination_;
    info_.image_width = width;
    info_.image_height = height;
    info_.input_components = channels;
    info_.in_color_space = channels > 1 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info_);
    info_.restart_interval = 0;
    jpeg_set_quality(&info_, 95, TRUE);
    jpeg_start_compress(&info_, TRUE);
    return {};
  }

  Result<void> add(const cv::Mat& rows) override {
    if (setjmp(errors_.jump) != 0) return fail_fmt("JPEG: {}", errors_.message);
    for (int y = 0; y < rows.rows; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(rows.ptr<uchar>(y));
      jpeg_write_scanlines(&info_, &row, 1);
    }
    return taken();
  }

  Result<void> finish() override {
    if (setjmp(errors_.jump) != 0) return fail_fmt("JPEG: {}", errors_.message);
    jpeg_finish_compress(&info_);
    OSTREL_TRY(taken());
    return head_.finish();
  }

 private:
  // Called from within libjpeg: a failure is kept for the call that led to it.
  void hand_on(size_t count) {
    if (failure_) return;
    if (auto put = head_.put(std::string_view(reinterpret_cast<const char*>(buffer_.data()), count)); !put.ok())
      failure_ = put.error();
  }
  Result<void> taken() {
    if (failure_) return fail(*failure_);
    return {};
  }

  StampedHead head_;
  std::vector<JOCTET> buffer_;
  jpeg_compress_struct info_{};
  jpeg_destination_mgr destination_{};
  JpegErrors errors_;
  bool created_ = false;
  std::optional<Error> failure_;
};

// libpng's fatal errors end the call that made them; its warnings are
// dropped.
void png_fatal(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message;
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// The 16-bit picture with the image encoder's own settings (the sub filter
// and zlib's fastest level, run-length strategy), row by row.
class PngStream final : public ExportStreamEncoder {
 public:
  PngStream(const ExportJob& job, uint16_t dots_per_inch, PreparedFile& file)
      : head_(job, dots_per_inch, file, png_head_end, png_stub) {}

  ~PngStream() override {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }

  Result<void> start(uint32_t width, uint32_t height, int channels) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, png_fatal, png_quiet);
    if (!png_) return fail("PNG: libpng could not start");
    info_ = png_create_info_struct(png_);
    if (!info_) return fail("PNG: libpng could not start");
    if (setjmp(png_jmpbuf(png_)) != 0) return fail_fmt("PNG: {}", message_);
    png_set_write_fn(
        png_, this,
        [](png_structp png, png_bytep data, png_size_t size) {
          auto* self = static_cast<PngStream*>(png_get_io_ptr(png));
          if (self->failure_) return;
          if (auto put = self->head_.put(std::string_view(reinterpret_cast<const char*>(data), size)); !put.ok())
            self->failure_ = put.error();
        },
        [](png_structp) {});
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png_, Z_BEST_SPEED);
    png_set_compression_strategy(png_, Z_RLE);
    png_set_IHDR(png_, info_, width, height, 16, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
    png_set_bgr(png_);
    png_set_swap(png_);
    return taken();
  }

  Result<void> add(const cv::Mat& rows) override {
    if (setjmp(png_jmpbuf(png_)) != 0) return fail_fmt("PNG: {}", message_);
    for (int y = 0; y < rows.rows; ++y) png_write_row(png_, rows.ptr<png_byte>(y));
    return taken();
  }

  Result<void> finish() override {
    if (setjmp(png_jmpbuf(png_)) != 0) return fail_fmt("PNG: {}", message_);
    png_write_end(png_, info_);
    OSTREL_TRY(taken());
    return head_.finish();
  }

 private:
  Result<void> taken() {
    if (failure_) return fail(*failure_);
    return {};
  }

  StampedHead head_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::string message_;
  std::optional<Error> failure_;
};

// The strips written after room for the head, each as the EXIF writer
// places it (padded to an even size); the head, from the stamped skeleton
// and the strips' sizes, over that room at the end.
class TiffStream final : public ExportStreamEncoder {
 public:
  TiffStream(TiffHead head, uint32_t width, uint32_t height, uint16_t channels, PreparedFile& file)
      : head_(std::move(head)), compressor_(width, height, channels), file_(file) {
    counts_.reserve(head_.strips);
    file_.put(std::string(head_.bytes.size(), '\0'));
  }

  uint32_t row_multiple() const override { return compressor_.rows_per_strip(); }

  Result<void> add(const cv::Mat& rows) override {
    return compressor_.add(rows, [&](std::span<const uchar> strip) {
      file_.put(std::string_view(reinterpret_cast<const char*>(strip.data()), strip.size()));
      if (strip.size() & 1) file_.put(std::string_view("\0", 1));
      counts_.push_back(strip.size());
      return true;
    });
  }

  Result<void> finish() override {
    OSTREL_TRY(set_tiff_strips(head_, counts_));
    file_.flush();
    file_.file().write_at(0, head_.bytes);
    return {};
  }

 private:
  TiffHead head_;
  TiffStripCompressor compressor_;
  GatheredWrites file_;
  std::vector<uint64_t> counts_;
};

}  // namespace

Result<std::unique_ptr<ExportStreamEncoder>> start_export_stream(const ExportJob& job, uint32_t width, uint32_t height,
                                                                 int type, uint16_t dots_per_inch, PreparedFile& file) {
  const int channels = CV_MAT_CN(type);
  if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return fail("the picture has no pixels to encode");
  const bool eight = CV_MAT_DEPTH(type) == CV_8U;
  if (eight != (job.format == ExportFormat::jpeg) || (!eight && CV_MAT_DEPTH(type) != CV_16U))
    return fail("the picture's depth is not the file's");
  switch (job.format) {
    case ExportFormat::jpeg: {
      auto stream = std::make_unique<JpegStream>(job, dots_per_inch, file);
      OSTREL_TRY(stream->start(width, height, channels));
      return std::unique_ptr<ExportStreamEncoder>(std::move(stream));
    }
    case ExportFormat::png: {
      auto stream = std::make_unique<PngStream>(job, dots_per_inch, file);
      OSTREL_TRY(stream->start(width, height, channels));
      return std::unique_ptr<ExportStreamEncoder>(std::move(stream));
    }
    case ExportFormat::tiff: {
      auto skeleton = tiff_skeleton(width, height, static_cast<uint16_t>(channels), dots_per_inch);
      if (!skeleton.ok()) return fail(skeleton.error());
      const std::string_view bytes(reinterpret_cast<const char*>(skeleton.value().data()), skeleton.value().size());
      auto stamped = stamp_export_exif(bytes, job, dots_per_inch);
      if (!stamped.ok()) return std::unique_ptr<ExportStreamEncoder>();
      auto head = tiff_head_of_skeleton(stamped.value(),
                                        TiffStripCompressor(width, height, static_cast<uint16_t>(channels)).strips());
      if (!head.ok()) return std::unique_ptr<ExportStreamEncoder>();
      return std::unique_ptr<ExportStreamEncoder>(
          std::make_unique<TiffStream>(std::move(head).value(), width, height, static_cast<uint16_t>(channels), file));
    }
  }
  return fail_fmt("unknown export format {}", static_cast<int>(job.format));
}

}  // namespace ostrel::library
