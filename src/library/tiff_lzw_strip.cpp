#include "library/tiff_lzw_strip.h"

#include <cstring>

namespace ostrel::library {

namespace {

constexpr uint32_t clear_code = 256;
constexpr uint32_t end_code = 257;
constexpr uint32_t first_code = 258;
constexpr uint32_t narrowest = 9;
constexpr uint32_t widest = 12;
// libtiff starts a fresh table once code 4093 is given out, so codes stay
// within 12 bits.
constexpr uint32_t codes_that_fill = 4094;
// Bytes read between two checks of the compression ratio.
constexpr int64_t ratio_check_gap = 10000;

// The highest code that `width` bits hold before the next entry widens the
// codes (or, at the widest, fills the table).
constexpr uint32_t last_code_of(uint32_t width) { return width == widest ? codes_that_fill - 1 : (1u << width) - 1; }

// Codes packed high bit first, as TIFF's LZW reads them. Four bytes are
// stored at every code whether they are full or not (the next store writes
// over a part one), which spares a branch that no predictor could foresee;
// the buffer holds three bytes more than the codes need.
class CodeWriter {
 public:
  explicit CodeWriter(uint8_t* to) : at_(to) {}

  void put(uint32_t code, uint32_t width) {
    pending_ = (pending_ << width) | code;
    pending_bits_ += width;
    const uint32_t full = pending_bits_ >= 32 ? 32 : 0;
    pending_bits_ -= full;
    const auto word = static_cast<uint32_t>(pending_ >> pending_bits_);
    const uint8_t high_first[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                   static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    std::memcpy(at_, high_first, 4);
    at_ += full / 8;
  }

  // The last bits, the final byte's low bits zero; the end of the bytes.
  uint8_t* finish() {
    for (; pending_bits_ >= 8; pending_bits_ -= 8) *at_++ = static_cast<uint8_t>(pending_ >> (pending_bits_ - 8));
    if (pending_bits_ > 0) *at_++ = static_cast<uint8_t>(pending_ << (8 - pending_bits_));
    pending_bits_ = 0;
    return at_;
  }

 private:
  uint8_t* at_;
  uint64_t pending_ = 0;  // only the low pending_bits_ bits count
  uint32_t pending_bits_ = 0;
};

// The most bytes `count` input bytes can take: at most one code of 12 bits
// a byte, a clear code for every 3,836 codes (the table full) or 10,000
// bytes (a ratio check), the first clear, the last code, the end code and
// the writer's spare bytes.
size_t packed_bound(size_t count) { return count + count / 2 + count / 500 + 16; }

}  // namespace

// The strings seen so far, each a shorter one's code (its prefix) and one
// byte more, found at once by that pair: a code for every byte and prefix
// (2 MiB), 0 where the pair has none. The prefixes of one byte stand side
// by side: the strings of smooth rows end in few bytes (small differences
// and their high bytes), so their part of the table stays in the nearest
// cache. Only the entries given out are forgotten when the table starts
// afresh.
struct TiffLzwStripEncoder::Table {
  static uint32_t pair(uint32_t prefix, uint32_t byte) { return (byte << 12) | prefix; }
  std::vector<uint16_t> codes = std::vector<uint16_t>(size_t{256} << 12);
  std::vector<uint32_t> given = std::vector<uint32_t>(codes_that_fill - first_code);
  uint32_t given_count = 0;

  void forget() {
    for (uint32_t i = 0; i < given_count; ++i) codes[given[i]] = 0;
    given_count = 0;
  }
};

TiffLzwStripEncoder::TiffLzwStripEncoder() : table_(std::make_unique<Table>()) {}
TiffLzwStripEncoder::~TiffLzwStripEncoder() = default;

void TiffLzwStripEncoder::append_strip(const cv::Mat& rows, std::vector<uchar>& out) {
  const auto channels = static_cast<size_t>(rows.channels());
  const size_t row_samples = static_cast<size_t>(rows.cols) * channels;
  const size_t samples = row_samples * static_cast<size_t>(rows.rows);
  // Each sample less the one of the pixel before it in its row, in the
  // machine's byte order, as libtiff writes the file.
  differences_.resize(samples);
  for (int y = 0; y < rows.rows; ++y) {
    const uint16_t* from = rows.ptr<uint16_t>(y);
    uint16_t* to = differences_.data() + static_cast<size_t>(y) * row_samples;
    for (size_t i = 0; i < channels && i < row_samples; ++i) to[i] = from[i];
    for (size_t i = channels; i < row_samples; ++i) to[i] = static_cast<uint16_t>(from[i] - from[i - channels]);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(differences_.data());
  const size_t count = samples * 2;
  packed_.resize(packed_bound(count));
  CodeWriter writer(packed_.data());
  Table& table = *table_;
  uint16_t* const codes = table.codes.data();

  uint32_t width = narrowest;
  uint32_t next_code = first_code;
  uint32_t last_code = last_code_of(width);
  // libtiff's ratio check: bytes read and bits written since the last clear,
  // the read count of the next check, the ratio found at the last one.
  int64_t bytes_read = 0;
  int64_t bits_written = 0;
  int64_t next_check = ratio_check_gap;
  int64_t last_ratio = 0;
  const auto put = [&](uint32_t code) {
    writer.put(code, width);
    bits_written += width;
  };
  const auto start_afresh = [&] {
    table.forget();
    last_ratio = 0;
    bytes_read = 0;
    bits_written = 0;
    next_code = first_code;
    put(clear_code);
    width = narrowest;
  };

  if (count > 0) {
    put(clear_code);
    uint32_t string = bytes[0];
    bytes_read = 1;
    for (size_t i = 1; i < count; ++i) {
      const uint32_t byte = bytes[i];
      ++bytes_read;
      const uint32_t pair = Table::pair(string, byte);
      if (const uint32_t code = codes[pair]) {
        string = code;
        continue;
      }
      put(string);
      string = byte;
      codes[pair] = static_cast<uint16_t>(next_code++);
      table.given[table.given_count++] = pair;
      // One test for the rare turns: wider codes, a full table, a check.
      if (next_code > last_code || bytes_read >= next_check) [[unlikely]] {
        if (next_code == codes_that_fill) {
          start_afresh();
        } else if (next_code > (1u << width) - 1) {
          ++width;
        } else {
          next_check = bytes_read + ratio_check_gap;
          // Bytes read over bits written, 24.8 fixed point. A table fills
          // within 7.4 million bytes (codes of a run of one byte, each one
          // longer), so the count stays below 2^23 and the shift is safe.
          const int64_t ratio = (bytes_read << 8) / bits_written;
          if (ratio <= last_ratio) {
            start_afresh();
          } else {
            last_ratio = ratio;
          }
        }
        last_code = last_code_of(width);
      }
    }
    // The last string's code; a reader adds an entry for it, so the end
    // code takes the width (or the fresh table) that entry leads to.
    put(string);
    if (next_code + 1 == codes_that_fill) {
      put(clear_code);
      width = narrowest;
    } else if (next_code + 1 > (1u << width) - 1) {
      ++width;
    }
  }
  put(end_code);
  const uint8_t* const end = writer.finish();
  table.forget();
  out.insert(out.end(), static_cast<const uint8_t*>(packed_.data()), end);
}

}  // namespace ostrel::library
