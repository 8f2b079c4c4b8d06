/*
 * Packs three channel histograms into one byte string and reads them back. The constructor writes
 * each channel as first bin, length and counts; each_count walks the same layout for both unpack
 * and add_to, so a change to one side must be made to the other.
 */
#include "roll_model/packed_histograms.h"

#include <cstddef>
#include <limits>

namespace ostrel::gui {
namespace {

void put_count(std::vector<uint8_t>& out, uint32_t v) {
  // Low seven bits go first: 300 becomes 0xAC, 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Reads one count at `at`; a form cut short reads as zero from there on.
uint32_t take_count(const std::vector<uint8_t>& in, size_t& at) {
  uint32_t v = 0;
  // Five bytes, shifts 0 to 28, cover 32 bits; the bound also ends a run whose top bits never
  // clear.
  for (unsigned shift = 0; at < in.size() && shift < 35; shift += 7) {
    const uint8_t b = in[at++];
    v |= static_cast<uint32_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

}  // namespace

PackedHistograms::PackedHistograms(const legacy::ChannelHistograms& histograms) {
  bool any = false;
  for (const legacy::ChannelHistogram& h : histograms)
    for (const uint32_t v : h) any = any || v != 0;
  // An all-zero set stays empty, equal to a default-constructed one.
  if (!any) return;
  for (const legacy::ChannelHistogram& h : histograms) {
    size_t first = 0;
    while (first < h.size() && h[first] == 0) ++first;
    size_t end = h.size();
    while (end > first && h[end - 1] == 0) --end;
    // Each channel: its first occupied bin, how many bins follow from it,
    // then their counts.
    put_count(bytes_, static_cast<uint32_t>(first));
    put_count(bytes_, static_cast<uint32_t>(end - first));
    for (size_t b = first; b < end; ++b) put_count(bytes_, h[b]);
  }
  bytes_.shrink_to_fit();
}

template <class Put>
void PackedHistograms::each_count(Put&& put) const {
  size_t at = 0;
  for (size_t c = 0; c < 3 && at < bytes_.size(); ++c) {
    const uint32_t first = take_count(bytes_, at);
    const uint32_t length = take_count(bytes_, at);
    for (uint32_t k = 0; k < length; ++k) {
      const uint32_t v = take_count(bytes_, at);
      // A bin past the end is still read, which keeps the position right for the next channel.
      if (size_t{first} + k < legacy::histogram_bins) put(c, size_t{first} + k, v);
    }
  }
}

legacy::ChannelHistograms PackedHistograms::unpack() const {
  legacy::ChannelHistograms out{};
  each_count([&](size_t c, size_t b, uint32_t v) { out[c][b] = v; });
  return out;
}

void PackedHistograms::add_to(legacy::ChannelHistograms& sum) const {
  each_count([&](size_t c, size_t b, uint32_t v) {
    const uint32_t s = sum[c][b] + v;
    // An unsigned sum that wrapped is smaller than either term, so it is held at the maximum.
    sum[c][b] = s < v ? std::numeric_limits<uint32_t>::max() : s;
  });
}

}  // namespace ostrel::gui
