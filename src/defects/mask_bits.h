// Reading fill masks, which are mostly clear, and marking pixels of a whole
// picture in one bit each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel::defects {

// The index of the first non-zero byte in [from, end), or `end` when there
// is none; clear bytes are passed 32 at a time.
inline size_t next_marked(const uint8_t* bytes, size_t from, size_t end) {
  size_t i = from;
  while (i + 32 <= end) {
    uint64_t block[4];
    std::memcpy(block, bytes + i, sizeof block);
    if ((block[0] | block[1] | block[2] | block[3]) != 0) break;
    i += 32;
  }
  while (i < end && bytes[i] == 0) ++i;
  return i;
}

// One bit a pixel, shared by threads that each mark their own pixels: the
// bits of different pixels may share a word, so words are read and set
// atomically.
class SharedPixelBits {
 public:
  explicit SharedPixelBits(size_t pixels) : words_((pixels + 63) / 64, 0) {}
  bool has(size_t i) const {
    return (std::atomic_ref<const uint64_t>(words_[i / 64]).load(std::memory_order_relaxed) >> (i % 64) & 1u) != 0;
  }
  void add(size_t i) {
    std::atomic_ref<uint64_t>(words_[i / 64]).fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
  }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace ostrel::defects
