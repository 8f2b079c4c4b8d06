/*
 * Compresses 16-bit grey or colour rows into LZW strips on several threads and builds TIFF files
 * in memory. TiffStripCompressor cuts rows into bands of whole strips, compresses a wave of bands
 * in parallel, then hands the strips over in file order; tiff_in_strips passes them to libtiff.
 * For strips written elsewhere, tiff_skeleton makes a file of dummy strips, tiff_head_of_skeleton
 * checks its layout and cuts them off, and set_tiff_strips enters the real offsets and sizes. Both
 * ways take their strip height from tiff_rows_per_strip, so they agree on the number of strips.
 */
#include "library/tiff_strips.h"

#include "base/result.h"
#include "library/tiff_lzw_strip.h"

#include <tbb/parallel_for.h>
#include <tiffio.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace ostrel::library {

namespace {

// A file libtiff writes into memory.
struct MemoryFile {
  std::vector<uchar> bytes;
  // May lie past the end of `bytes` after a seek; the next write fills the gap with zeros.
  uint64_t at = 0;
};

tsize_t read_none(thandle_t, tdata_t, tsize_t) { return 0; }

// Reports failed memory as -1, since an exception must not pass through libtiff's C code.
tsize_t write_at(thandle_t handle, tdata_t data, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) return -1;
  const auto count = static_cast<uint64_t>(size);
  try {
    // Only ever grows: 4 bytes written at 10 into a file of 8 make it 14 long, with bytes 8 and 9
    // zero, while a write inside the file keeps its size.
    if (file->at + count > file->bytes.size()) file->bytes.resize(file->at + count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(file->bytes.data() + file->at, data, count);
  file->at += count;
  return size;
}

toff_t seek_to(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
  // The offset is unsigned, so a step backwards arrives as a huge number and comes out right by
  // wraparound.
  file->at = base + offset;
  return file->at;
}

// The bytes belong to the caller's MemoryFile and outlive the TIFF handle, so closing has nothing
// to release.
int close_none(thandle_t) { return 0; }
toff_t size_of(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero tells libtiff that the file cannot be mapped.
int map_none(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_none(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of `file`, and closing may still write to it, so `file` must be
// declared before the handle and stay where it is.
TiffHandle open_memory_tiff(MemoryFile& file) {
  return TiffHandle(
      TIFFClientOpen("export", "w", &file, read_none, write_at, seek_to, close_none, size_of, map_none, unmap_none));
}

// The directory of the image's file, stating `dots_per_inch` (at least 1).
bool set_fields(TIFF* tiff, uint32_t width, uint32_t height, uint16_t channels, uint32_t rows_per_strip,
                uint16_t dots_per_inch) {
  // Stops at the first field refused. The compression has to be set before the predictor, a field
  // libtiff knows only once the LZW codec is chosen.
  bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
             TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
             TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels) &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
             TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
             TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const auto dpi = static_cast<float>(std::max<uint16_t>(dots_per_inch, 1));
  return set && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, dpi) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, dpi);
}

// One band's strips compressed: each strip's bytes as its file holds them.
struct CompressedBand {
  std::vector<uchar> bytes;
  std::vector<std::pair<uint64_t, uint64_t>> strips;  // offset, size in `bytes`
  bool ok = false;
};

// Runs on a worker thread. When memory runs out the band comes back with `ok` false and perhaps
// some of its strips, which the caller must not use.
CompressedBand compress_band(const cv::Mat& image, uint32_t first_row, uint32_t rows, uint32_t rows_per_strip) {
  CompressedBand band;
  const cv::Mat from = image.rowRange(static_cast<int>(first_row), static_cast<int>(first_row + rows));
  // The rows in the file's sample order (a copy for colour, never written
  // into the image's own rows).
  cv::Mat samples;
  try {
    if (image.channels() == 3) {
      cv::cvtColor(from, samples, cv::COLOR_BGR2RGB);
    } else {
      // Shares the image's rows without copying them; the encoder only reads them.
      samples = from;
    }
    // Each thread keeps its encoder (its table is 2 MiB) from band to band.
    thread_local TiffLzwStripEncoder encoder;
    for (uint32_t y = 0; y < rows; y += rows_per_strip) {
      // The last strip may be shorter: 10 rows in strips of 4 give 4, 4 and 2.
      const uint32_t strip_rows = std::min(rows_per_strip, rows - y);
      const uint64_t offset = band.bytes.size();
      encoder.append_strip(samples.rowRange(static_cast<int>(y), static_cast<int>(y + strip_rows)), band.bytes);
      band.strips.emplace_back(offset, band.bytes.size() - offset);
    }
  } catch (const std::bad_alloc&) {
    return band;
  }
  band.ok = true;
  return band;
}

}  // namespace

// As many whole rows as fit in 8 KiB, but at least one and no more than the image has. 500 grey
// pixels take 1,000 bytes a row, so 8 rows; 1,000 colour pixels take 6,000, so 1 row.
uint32_t tiff_rows_per_strip(uint32_t width, uint32_t height, uint32_t channels) {
  const uint64_t row_bytes = std::max<uint64_t>(uint64_t{width} * channels * 2, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(8192 / row_bytes, 1, std::max<uint32_t>(height, 1)));
}

bool tiff_strips_take(const cv::Mat& image) {
  return image.depth() == CV_16U && (image.channels() == 1 || image.channels() == 3) && image.rows > 0 &&
         image.cols > 0 && image.step[0] <= size_t{std::numeric_limits<int32_t>::max()};
}

// A band holds about 1 MiB of samples: with 6,000-byte rows and one row a strip, 1,048,576 / 6,000
// gives 174 strips. Unless told otherwise, a wave is two bands per hardware thread, counting one
// thread when the number is unknown (0).
TiffStripCompressor::TiffStripCompressor(uint32_t width, uint32_t height, uint16_t channels, uint32_t bands_at_once)
    : width_(width),
      height_(height),
      channels_(channels),
      rows_per_strip_(tiff_rows_per_strip(width, height, channels)),
      wave_(bands_at_once > 0 ? bands_at_once : 2 * std::max(1u, std::thread::hardware_concurrency())) {
  const uint64_t row_bytes = uint64_t{width} * channels * 2;
  const auto strips_per_band = static_cast<uint32_t>(
      std::max<uint64_t>(1, (uint64_t{1} << 20) / std::max<uint64_t>(row_bytes * rows_per_strip_, 1)));
  // A whole number of strips, so that every band starts on a strip's first row.
  band_rows_ = strips_per_band * rows_per_strip_;
}

uint32_t TiffStripCompressor::strips() const {
  // Rounded up for a short last strip, in 64 bits so that the sum cannot overflow: 10 rows in
  // strips of 4 make 13 / 4 = 3.
  return static_cast<uint32_t>((uint64_t{height_} + rows_per_strip_ - 1) / rows_per_strip_);
}

// Takes the image in one or more calls, top to bottom. `take` runs on the calling thread, one
// strip at a time and in order, so it needs no lock.
Result<void> TiffStripCompressor::add(const cv::Mat& rows, const std::function<bool(std::span<const uchar>)>& take) {
  if (!tiff_strips_take(rows) || rows.cols != static_cast<int>(width_) || rows.channels() != channels_)
    return fail("TIFF strips: the rows are not of the file's width and samples");
  const auto count = static_cast<uint32_t>(rows.rows);
  // Refuses more rows than remain, and a part strip anywhere but at the image's end, since the
  // next call's rows would start in the middle of a strip. With 8 of 10 rows added, 2 more pass
  // and 3 do not.
  if (count > height_ - std::min(height_, added_) || (added_ + count < height_ && count % rows_per_strip_ != 0))
    return fail("TIFF strips: rows that do not end on a strip");
  added_ += count;
  const uint32_t bands = (count + band_rows_ - 1) / band_rows_;
  // Working in waves bounds the memory: no more than `wave_` compressed bands are held at once.
  for (uint32_t first = 0; first < bands; first += wave_) {
    std::vector<CompressedBand> done(std::min(wave_, bands - first));
    tbb::parallel_for(size_t{0}, done.size(), [&](size_t i) {
      const uint32_t y = (first + static_cast<uint32_t>(i)) * band_rows_;
      // Each task writes only its own element of `done`, so the bands keep their order whichever
      // finishes first.
      done[i] = compress_band(rows, y, std::min(band_rows_, count - y), rows_per_strip_);
    });
    for (CompressedBand& band : done) {
      if (!band.ok) return fail("TIFF strips: a strip could not be compressed");
      for (const auto& [offset, size] : band.strips)
        if (!take(std::span<const uchar>(band.bytes.data() + offset, size)))
          return fail("TIFF strips: libtiff could not write a strip");
      // Frees this band's bytes now instead of at the end of the wave.
      band = {};
    }
  }
  return {};
}

Result<std::vector<uchar>> tiff_in_strips(const cv::Mat& image, uint16_t dots_per_inch, uint32_t bands_at_once) {
  if (!tiff_strips_take(image)) return fail("TIFF strips: the image is not 16-bit grey or colour");
  const auto width = static_cast<uint32_t>(image.cols);
  const auto height = static_cast<uint32_t>(image.rows);
  const auto channels = static_cast<uint16_t>(image.channels());
  TiffStripCompressor compressor(width, height, channels, bands_at_once);
  MemoryFile file;
  TiffHandle tiff = open_memory_tiff(file);
  if (!tiff || !set_fields(tiff.get(), width, height, channels, compressor.rows_per_strip(), dots_per_inch))
    return fail("TIFF strips: libtiff refused the file's fields");
  // Counts up with each call of the function below, which is right only because strips arrive in
  // file order.
  uint32_t strip = 0;
  OSTREL_TRY(compressor.add(image, [&](std::span<const uchar> bytes) {
    return TIFFWriteRawStrip(tiff.get(), strip++, const_cast<uchar*>(bytes.data()),
                             static_cast<tmsize_t>(bytes.size())) >= 0;
  }));
  // Written explicitly because TIFFClose returns nothing and could not report a failure.
  if (!TIFFWriteDirectory(tiff.get())) return fail("TIFF strips: libtiff could not write the directory");
  // Closing can still write through the callbacks, so it must come before the bytes are moved out.
  tiff.reset();
  return std::move(file.bytes);
}

Result<std::vector<uchar>> tiff_skeleton(uint32_t width, uint32_t height, uint16_t channels, uint16_t dots_per_inch) {
  MemoryFile file;
  TiffHandle tiff = open_memory_tiff(file);
  const uint32_t rows_per_strip = tiff_rows_per_strip(width, height, channels);
  if (!tiff || !set_fields(tiff.get(), width, height, channels, rows_per_strip, dots_per_inch))
    return fail("TIFF strips: libtiff refused the file's fields");
  const auto strips = static_cast<uint32_t>((uint64_t{height} + rows_per_strip - 1) / rows_per_strip);
  // tiff_head_of_skeleton expects exactly this size for every strip.
  uchar two[2] = {0, 0};
  for (uint32_t strip = 0; strip < strips; ++strip)
    if (TIFFWriteRawStrip(tiff.get(), strip, two, 2) < 0) return fail("TIFF strips: libtiff could not write a strip");
  if (!TIFFWriteDirectory(tiff.get())) return fail("TIFF strips: libtiff could not write the directory");
  tiff.reset();
  return std::move(file.bytes);
}

namespace {

// Reads low byte first; the caller keeps `at` + 4 within the text. The casts to uchar stop bytes
// above 0x7F from being sign-extended.
uint32_t le32(std::string_view b, uint64_t at) {
  return uint32_t{static_cast<uchar>(b[at])} | uint32_t{static_cast<uchar>(b[at + 1])} << 8 |
         uint32_t{static_cast<uchar>(b[at + 2])} << 16 | uint32_t{static_cast<uchar>(b[at + 3])} << 24;
}

uint32_t le16(std::string_view b, uint64_t at) {
  return uint32_t{static_cast<uchar>(b[at])} | uint32_t{static_cast<uchar>(b[at + 1])} << 8;
}

}  // namespace

// Accepts only a little-endian file whose dummy strips come last, and keeps what lies before them;
// any other layout is an error.
Result<TiffHead> tiff_head_of_skeleton(std::string_view stamped, uint32_t strips) {
  const auto fault = [] { return fail("TIFF strips: the EXIF writer laid the file out otherwise"); };
  // The header is eight bytes, the last four giving the directory's offset. The signature needs
  // its length spelled out because it contains a zero byte.
  if (strips == 0 || stamped.size() < 8 || stamped.substr(0, 4) != std::string_view("II*\0", 4)) return fault();
  const uint64_t directory = le32(stamped, 4);
  if (directory + 2 > stamped.size()) return fault();
  const uint32_t entries = le16(stamped, directory);
  if (directory + 2 + uint64_t{entries} * 12 > stamped.size()) return fault();
  TiffHead head;
  head.strips = strips;
  for (uint32_t i = 0; i < entries; ++i) {
    // A directory is a two-byte count and then entries of 12 bytes: tag at 0, type at 2, number of
    // values at 4, and at 8 the values or their offset.
    const uint64_t entry = directory + 2 + uint64_t{i} * 12;
    const uint32_t tag = le16(stamped, entry);
    if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS) continue;
    // Values of four bytes or fewer in all sit in the entry itself: two short sizes do, while
    // three take 6 bytes and are found through the offset.
    const uint32_t type = le16(stamped, entry + 2);
    if ((type != TIFF_LONG && type != TIFF_SHORT) || le32(stamped, entry + 4) != strips) return fault();
    // libtiff writes a strip's size in two bytes where no strip can need more.
    const TiffArray array{strips * (type == TIFF_LONG ? 4u : 2u) <= 4 ? entry + 8 : le32(stamped, entry + 8),
                          type == TIFF_LONG ? 4u : 2u};
    (tag == TIFFTAG_STRIPOFFSETS ? head.offsets : head.counts) = array;
  }
  // A width still 0 means that the directory had no such entry.
  if (head.offsets.width == 0 || head.counts.width == 0) return fault();
  const uint64_t first = head.offsets.get(stamped, 0);
  // The skeleton's strips of two bytes each, one after the other, end the
  // file; the arrays and everything else lie before them.
  if (stamped.size() != first + uint64_t{strips} * 2 ||
      head.offsets.at + uint64_t{strips} * head.offsets.width > first ||
      head.counts.at + uint64_t{strips} * head.counts.width > first)
    return fault();
  // With the first strip at 400, the offsets must run 400, 402, 404 and so on.
  for (uint32_t i = 0; i < strips; ++i)
    if (head.offsets.get(stamped, i) != first + uint64_t{i} * 2 || head.counts.get(stamped, i) != 2) return fault();
  head.bytes = std::string(stamped.substr(0, first));
  return head;
}

// Rounds up to an even size, 7 to 8 and 8 to 8, because TIFF wants strips to begin on even
// offsets.
uint64_t tiff_padded(uint64_t size) { return size + (size & 1); }

// Strips follow the head, each padded to an even size, and whoever writes them must pad alike.
// After a head of 400 bytes, sizes 7 and 10 give offsets 400 and 408; the sizes are entered
// unpadded. On an error the head may be partly filled in.
Result<void> set_tiff_strips(TiffHead& head, std::span<const uint64_t> counts) {
  if (counts.size() != head.strips) return fail("TIFF strips: not every strip was written");
  uint64_t at = head.bytes.size();
  for (size_t i = 0; i < counts.size(); ++i) {
    if (!head.offsets.set(head.bytes, i, at) || !head.counts.set(head.bytes, i, counts[i]))
      return fail("TIFF strips: the file is too large for a TIFF file");
    at += tiff_padded(counts[i]);
  }
  return {};
}

uint64_t TiffArray::get(std::string_view bytes, uint64_t i) const {
  const uint64_t from = at + i * width;
  return width == 4 ? le32(bytes, from) : le16(bytes, from);
}

bool TiffArray::set(std::string& bytes, uint64_t i, uint64_t value) const {
  // Refuses a value that its field cannot hold instead of cutting it short: 65,536 does not fit a
  // width of 2.
  if (value >> (8 * width) != 0) return false;
  // Low byte first, as `get` reads it: 400 in two bytes is 0x90, 0x01.
  for (uint32_t b = 0; b < width; ++b) bytes[at + i * width + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
  return true;
}

}  // namespace ostrel::library
