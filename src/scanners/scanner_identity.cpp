/*
 * Recomputes the check word from a scanner's first two words, then reads the main board's major
 * version from the factory record; the first objection found comes back as a sentence, and no
 * value means there is none. Separately, one log line is written for each distinct set of
 * identity, serial and software version, which a process-wide set behind a mutex remembers.
 */
#include "scanners/scanner_identity.h"

#include "base/log.h"
#include "scanners/velket_log.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <set>
#include <tuple>

namespace ostrel::scanners {
namespace {

constexpr std::string_view supported_main_board = "6";

}  // namespace

uint32_t identity_check_word(uint32_t w0, uint32_t w1) {
  // The reflected CRC-32 (polynomial 0xEDB88320, initial and final inversion)
  // over eight bytes, bit by bit: too few bytes to be worth a table.
  const std::array<uint8_t, 8> bytes{
      static_cast<uint8_t>(w0 >> 24), static_cast<uint8_t>(w0 >> 16), static_cast<uint8_t>(w0 >> 8),
      static_cast<uint8_t>(w0),       static_cast<uint8_t>(w1 >> 24), static_cast<uint8_t>(w1 >> 16),
      static_cast<uint8_t>(w1 >> 8),  static_cast<uint8_t>(w1)};
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    // The bracket 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::optional<std::string> check_scanner_identity(const ScannerUuid& uuid,
                                                  const std::optional<FactoryRecord>& factory) {
  if (!uuid.is_zero() && identity_check_word(uuid.w0, uuid.w1) != uuid.w2) {
    return "it runs software from before Velket 6.0.0, which this Ostrel does not support";
  }
  // A missing record, a record without a main board and a board without a version are no
  // objection; only a version that is present can refuse the scanner.
  if (!factory) return std::nullopt;
  const auto main = factory->pcbs.find("main");
  if (main == factory->pcbs.end() || !main->second.version) return std::nullopt;
  const std::string& version = *main->second.version;
  // Without a dot, find gives npos and substr keeps the whole text: "6.2" and "6" both give "6"
  // and pass, "60.1" gives "60" and is refused.
  const std::string major = version.substr(0, version.find('.'));
  if (major == supported_main_board) return std::nullopt;
  return fmt::format("its main board is version {}; this Ostrel supports Velket {}.x boards only", version,
                     supported_main_board);
}

void log_scanner_identity_once(const ScannerUuid& uuid, const std::optional<FactoryRecord>& factory,
                               uint32_t software_version) {
  if (uuid.is_zero()) return;
  using Key = std::tuple<uint32_t, uint32_t, uint32_t, std::optional<std::string>, uint32_t>;
  // Both objects are never freed, so a thread that still logs while the process exits does not
  // meet a destroyed mutex or set.
  static std::mutex& mutex = *new std::mutex;  // guards `seen`
  static std::set<Key>& seen = *new std::set<Key>;
  const std::optional<std::string> serial = factory ? factory->serial : std::nullopt;
  {
    std::lock_guard lock(mutex);
    if (!seen.insert(Key{uuid.w0, uuid.w1, uuid.w2, serial, software_version}).second) return;
  }
  OSTREL_INFO(velket_log_target, "scanner {} is {}, firmware {:07x}", uuid_hex24(uuid),
              serial ? log::escape_outside_text(*serial) : std::string("without a serial number"), software_version);
}

}  // namespace ostrel::scanners
