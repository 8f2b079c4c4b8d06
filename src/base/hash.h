// Two small non-cryptographic hashes the program writes into its records and
// compares across runs, so they must never change: SipHash-1-3 (one
// compression round, three finalisation rounds) and FNV-1a taken over
// 32-bit words instead of bytes.
#pragma once

#include <cstdint>
#include <span>

namespace ostrel {

// SipHash-1-3 of `bytes` under the 128-bit key (k0, k1), the two halves read
// as little-endian words.
uint64_t siphash13(std::span<const uint8_t> bytes, uint64_t k0 = 0, uint64_t k1 = 0);

inline constexpr uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a64_prime = 0x100000001b3ull;

// One FNV-1a step over a 32-bit word: exclusive-or, then multiply by the
// prime, modulo 2^64.
constexpr uint64_t fnv1a64_word(uint64_t hash, uint32_t word) { return (hash ^ word) * fnv1a64_prime; }

}  // namespace ostrel
