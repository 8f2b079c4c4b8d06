// The reader of the flat-field file, through libtiff over the bytes in
// memory. Every size is checked against the caps before a buffer is made,
// and libtiff's own allocations are capped as well.
#include "pipeline/capture/float_image.h"
#include "pipeline/control/flat_field_tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace ostrel::pipeline {
namespace {

// The bytes libtiff reads from, and the first error it reported.
struct Source {
  // A view, not a copy: the caller's buffer has to outlive the TIFF handle.
  std::string_view bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t source_read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  // Rejecting sizes of zero or less comes first, since a negative one would turn into a huge
  // unsigned count. A position at or past the end reads as end of file.
  if (size <= 0 || s->pos >= s->bytes.size()) return 0;
  // A request running over the end is cut short: with 100 bytes and position 90, asking for 20
  // returns 10.
  const uint64_t n = std::min<uint64_t>(uint64_t(size), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return tmsize_t(n);
}

// The file is opened for reading only, so a write is answered with an error.
tmsize_t source_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t source_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  else if (whence == SEEK_END) base = s->bytes.size();
  else if (whence != SEEK_SET) return toff_t(-1);
  // Offsets are unsigned, so a step of -4 from position 10 arrives as a number close to 2^64. The
  // sum would wrap, and it is refused. A position beyond the end is allowed; reading there returns
  // nothing.
  if (off > UINT64_MAX - base) return toff_t(-1);
  s->pos = base + off;
  return s->pos;
}

// Nothing to close, as the bytes belong to the caller.
int source_close(thandle_t) { return 0; }
toff_t source_size(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }

// Offers the whole buffer as a mapping, which lets libtiff take data from it without the read
// callback. The const_cast is there only because libtiff's signature wants a mutable pointer.
int source_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<char*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}

void source_unmap(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  // Later errors are often consequences of the first, so only the first is kept, cut to 511
  // characters if longer.
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = text;
  }
  // A nonzero return tells libtiff the message has been dealt with, so its global handler is not
  // called as well.
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The decoder's message, or a plain one when it said nothing.
Failure<Error> decoder_failure(const Source& s, std::string_view fallback) {
  return fail(s.error.empty() ? std::string(fallback) : s.error);
}

struct PageShape {
  // These values stand when a tag is absent. A missing width or height stays 0, which the checks
  // on either page refuse.
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t inkset = INKSET_CMYK;
};

PageShape page_shape(TIFF* t) {
  PageShape p;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &p.inkset);
  // Photometric has no default in libtiff, so a missing tag is read as grey. A page of three
  // samples without the tag then has no colour type and is refused.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric)) p.photometric = PHOTOMETRIC_MINISBLACK;
  return p;
}

// The colour type as "Gray(8)", "RGB(16)", …; none for a layout that has
// no such name.
std::optional<std::string> colour_type(const PageShape& p) {
  // Stays null for combinations of photometric and sample count that have no name. The resulting
  // text is compared literally with "RGB(16)" and "Gray(8)" by the reader, so its spelling must
  // not change.
  const char* kind = nullptr;
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: kind = p.samples == 1 ? "Gray" : p.samples == 2 ? "GrayA" : nullptr; break;
    case PHOTOMETRIC_RGB: kind = p.samples == 3 ? "RGB" : p.samples == 4 ? "RGBA" : nullptr; break;
    case PHOTOMETRIC_PALETTE: kind = p.samples == 1 ? "Palette" : nullptr; break;
    case PHOTOMETRIC_SEPARATED: kind = p.samples == 4 && p.inkset == INKSET_CMYK ? "CMYK" : nullptr; break;
    case PHOTOMETRIC_YCBCR: kind = p.samples == 3 ? "YCbCr" : nullptr; break;
    default: break;
  }
  if (!kind) return std::nullopt;
  return fmt::format("{}({})", kind, p.bits);
}

Result<std::string> described_colour_type(const PageShape& p, std::string_view page) {
  auto type = colour_type(p);
  if (!type) {
    return fail_fmt("the {} page has a colour layout that cannot be read (photometric {}, {} samples per pixel)",
                    page, p.photometric, p.samples);
  }
  return std::move(*type);
}

// The whole page, samples interleaved pixel by pixel, row after row, in the
// machine's byte order. The caller has checked the shape and its size.
Result<std::vector<uint8_t>> decode_page(TIFF* t, const PageShape& p, Source& s, std::string_view page) {
  // Exact only for whole bytes, which holds because the callers let through 16 and 8 bits alone.
  const size_t bytes_per_sample = p.bits / 8;
  const size_t pixel_bytes = bytes_per_sample * p.samples;
  const size_t row_bytes = size_t(p.width) * pixel_bytes;
  // The page caps bound this buffer: 2^18 pixels of 6 bytes make 1.5 MiB for the first page, and
  // 64 times as many single bytes make 16 MiB for the second.
  std::vector<uint8_t> out(row_bytes * p.height);
  // With one sample per pixel both planar layouts are the same, so such a page takes the simpler
  // path.
  const bool contiguous = p.planar == PLANARCONFIG_CONTIG || p.samples == 1;
  const uint16_t planes = contiguous ? 1 : p.samples;
  // Within a chunk (strip or tile) a pixel holds all samples when
  // contiguous, one sample of plane `plane` otherwise.
  const size_t chunk_pixel_bytes = contiguous ? pixel_bytes : bytes_per_sample;
  // Copies the used part of one chunk to its place in the page. The source steps by chunk_cols,
  // the full chunk width, and the target by the page's row, so padding at the right of an edge
  // tile is left behind.
  auto place = [&](const uint8_t* chunk, size_t chunk_cols, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows,
                   uint16_t plane) {
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* from = chunk + size_t(y) * chunk_cols * chunk_pixel_bytes;
      uint8_t* to = out.data() + size_t(y0 + y) * row_bytes + size_t(x0) * pixel_bytes;
      if (contiguous) {
        std::memcpy(to, from, size_t(cols) * pixel_bytes);
      } else {
        for (uint32_t x = 0; x < cols; ++x) {
          // Interleaves one plane: in 16-bit RGB, the green sample (plane 1) of pixel 2 lands at
          // byte 2 × 6 + 1 × 2 = 14 of the row.
          std::memcpy(to + x * pixel_bytes + plane * bytes_per_sample, from + x * bytes_per_sample, bytes_per_sample);
        }
      }
    }
  };
  // A lambda, so that the message is built after the failing read, when the error has been
  // recorded in s.
  const auto read_failed = [&] { return decoder_failure(s, fmt::format("the {} page could not be decoded", page)); };
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    // Tile sizes come from the file. A zero would keep the loops below from advancing, so it is
    // refused here together with oversized tiles.
    if (tw == 0 || th == 0 || uint64_t(tw) * th * chunk_pixel_bytes > flat_field_file_max_bytes) {
      return fail_fmt("the {} page's tiles of {} x {} pixels are larger than a flat field can have", page, tw, th);
    }
    std::vector<uint8_t> tile(size_t(tw) * th * chunk_pixel_bytes);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y = 0; y < p.height; y += th) {
        for (uint32_t x = 0; x < p.width; x += tw) {
          const ttile_t index = TIFFComputeTile(t, x, y, 0, plane);
          if (TIFFReadEncodedTile(t, index, tile.data(), tmsize_t(tile.size())) < 0) return read_failed();
          // Tiles at the right and bottom edges reach past the page: on a page 100 wide with tiles
          // of 64, the second column contributes 36 pixels.
          place(tile.data(), tw, x, y, std::min(tw, p.width - x), std::min(th, p.height - y), plane);
        }
      }
    }
  } else {
    uint32_t rows_per_strip = p.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // Without the tag, libtiff's default is a huge number meaning a single strip, which is cut to
    // the page height. The lower bound of 1 keeps the loop advancing. The height is at least 1
    // here, as clamp requires.
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, p.height);
    std::vector<uint8_t> strip(size_t(rows_per_strip) * p.width * chunk_pixel_bytes);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y = 0; y < p.height; y += rows_per_strip) {
        // The last strip may be shorter: 480 rows in strips of 200 give 200, 200 and 80.
        const uint32_t rows = std::min(rows_per_strip, p.height - y);
        const tstrip_t index = TIFFComputeStrip(t, y, plane);
        const tmsize_t want = tmsize_t(size_t(rows) * p.width * chunk_pixel_bytes);
        // A short read counts as a failure too, because the buffer is reused and would still hold
        // rows of the strip before.
        if (TIFFReadEncodedStrip(t, index, strip.data(), want) < want) return read_failed();
        place(strip.data(), p.width, 0, y, p.width, rows, plane);
      }
    }
  }
  return out;
}

std::string dimensions(const PageShape& p) { return fmt::format("({}, {})", p.width, p.height); }

}  // namespace

Result<FlatFieldImage> read_flat_field_tiff(std::string_view bytes) {
  if (bytes.size() > flat_field_file_max_bytes) {
    return fail_fmt("the flat field is {} bytes, more than the {} MiB a flat-field file may hold", bytes.size(),
                    flat_field_file_max_bytes >> 20);
  }
  // Declared before the handle, so it is destroyed after it; the callbacks and handlers use its
  // address until TIFFClose has returned.
  Source s{bytes};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return fail("the TIFF decoder could not start");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &s);
  // Limits each single allocation inside libtiff, so a small file that declares enormous sizes
  // can't make it request them.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(flat_field_file_max_bytes));
  TiffPtr tiff(TIFFClientOpenExt("flat field", "r", &s, source_read, source_write, source_seek, source_close,
                                 source_size, source_map, source_unmap, options.get()));
  if (!tiff) return decoder_failure(s, "the flat field is not a TIFF file");
  TIFF* t = tiff.get();

  const PageShape first = page_shape(t);
  const std::string first_type = OSTREL_TRY(described_colour_type(first, "first"));
  // Keeps eight times a side within a signed int, as the second page's sizes need: 8 × (2^28 - 1)
  // = 2147483640, just under 2^31.
  constexpr uint32_t max_side = (1u << 28) - 1;
  if (first.width < 1 || first.height < 1 || first.width > max_side || first.height > max_side ||
      first_type != "RGB(16)") {
    return fail_fmt("the first page is {} {}, not RGB of 16 bits", dimensions(first), first_type);
  }
  // Multiplied in 64 bits, since the product of two allowed sides can exceed 32 bits.
  if (uint64_t(first.width) * first.height > flat_field_max_page_pixels) {
    return fail_fmt("the first page is {}, more than the {} pixels a flat field can have", dimensions(first),
                    flat_field_max_page_pixels);
  }
  // Data marked as untyped is accepted and read as unsigned; signed and floating-point samples are
  // refused.
  if (first.format != SAMPLEFORMAT_UINT && first.format != SAMPLEFORMAT_VOID) {
    return fail("the first page did not read as 16-bit samples");
  }
  const std::vector<uint8_t> colour = OSTREL_TRY(decode_page(t, first, s, "first"));
  const int w = int(first.width), h = int(first.height);
  const size_t n = size_t(w) * size_t(h);
  // decode_page leaves the samples in the machine's byte order, so they can be read as uint16_t
  // directly.
  const auto* samples = reinterpret_cast<const uint16_t*>(colour.data());

  FlatFieldImage image;
  cv::Mat* planes[] = {&image.red, &image.green, &image.blue};
  std::vector<float> values(n);
  for (size_t c = 0; c < 3; ++c) {
    // Every third sample belongs to colour c. 32768 becomes 1.0, 49152 becomes 1.5 and the largest
    // value, 65535, just under 2.0.
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(double(samples[3 * i + c]) / 32768.0);
    *planes[c] = OSTREL_TRY(plane_from_floats(values, h, w));
  }

  // A file of one page is complete: infrared stays empty, which means it was not measured. Pages
  // after the second are not looked at.
  if (TIFFLastDirectory(t)) return image;
  if (!TIFFReadDirectory(t)) return decoder_failure(s, "the second page could not be read");
  const PageShape second = page_shape(t);
  const std::string second_type = OSTREL_TRY(described_colour_type(second, "second"));
  // The infrared page has to be exactly eight times the first in both directions, so that each
  // colour sample covers a whole block of it.
  if (second.width != 8 * first.width || second.height != 8 * first.height || second_type != "Gray(8)") {
    return fail_fmt("the second page is {} {}, not {} x {} grey of 8 bits", dimensions(second), second_type,
                    8 * first.width, 8 * first.height);
  }
  if (second.format != SAMPLEFORMAT_UINT && second.format != SAMPLEFORMAT_VOID) {
    return fail("the second page did not read as 8-bit samples");
  }
  const std::vector<uint8_t> grey = OSTREL_TRY(decode_page(t, second, s, "second"));
  std::vector<float> ir(grey.size());
  // 200 becomes 1.0, which leaves room up to 255, or 1.275, for sensels brighter than the smooth
  // field's peak.
  for (size_t i = 0; i < grey.size(); ++i) ir[i] = static_cast<float>(grey[i]) / 200.0f;
  image.infrared = OSTREL_TRY(plane_from_floats(ir, 8 * h, 8 * w));
  return image;
}

}  // namespace ostrel::pipeline
