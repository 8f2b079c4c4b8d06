// A frame's three channel histograms as the open roll keeps them: 48 KB
// unpacked, and a roll holds one set per frame for as long as it is open,
// so they are kept as the counts from the first to the last occupied bin
// of each channel, each count in as few bytes as it needs (seven bits a
// byte, the top bit saying another byte follows). A preview's counts are
// small and its occupied bins few, so a set takes a few kilobytes. The
// packing is exact: unpacking gives back every count.
#pragma once

#include "legacy/display_levels.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

class PackedHistograms {
 public:
  PackedHistograms() = default;
  explicit PackedHistograms(const legacy::ChannelHistograms& histograms);

  legacy::ChannelHistograms unpack() const;
  // Adds the counts into `sum` as legacy::add_counts does, without
  // unpacking them first.
  void add_to(legacy::ChannelHistograms& sum) const;
  // The bytes held, for the memory a roll's analyses take.
  size_t packed_bytes() const { return bytes_.size(); }

  // One set of counts has one packed form, so equal bytes are equal counts.
  bool operator==(const PackedHistograms&) const = default;

 private:
  template <class Put>
  void each_count(Put&& put) const;  // put(channel, bin, count) for every stored bin

  std::vector<uint8_t> bytes_;  // empty: every count zero
};

}  // namespace ostrel::gui
