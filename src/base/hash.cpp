/*
 * Reads the input as 64-bit little-endian words, mixes each into four words of state, adds a
 * closing word that carries the length, and folds the state into one number.
 */
#include "base/hash.h"

#include <bit>

namespace ostrel {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Builds the word from the highest byte down, so the result does not depend on the host's byte
// order and `p` needs no alignment; eight bytes must be readable.
uint64_t load_le64(const uint8_t* p) {
  uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

uint64_t siphash13(std::span<const uint8_t> bytes, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(bytes.data() + i));
  // The last word holds the remaining bytes and, in its top byte, the
  // length modulo 256.
  uint64_t last = static_cast<uint64_t>(bytes.size() & 0xff) << 56;
  // For 11 bytes `whole` is 8, so bytes 8, 9 and 10 land at bits 0, 8 and 16; at most seven
  // remain, which leaves the length byte untouched.
  for (size_t i = whole; i < bytes.size(); ++i) last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace ostrel
