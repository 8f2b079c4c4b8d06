// Whether a scanner may be driven: its identity check word and main board.
#include "scanners/scanner_identity.h"

#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ostrel::scanners {
namespace {

const std::string old_software = "it runs software from before Velket 6.0.0, which this Ostrel does not support";

FactoryRecord with_main_board(std::optional<std::string> version) {
  FactoryRecord r;
  r.pcbs["main"] = PcbInfo{std::move(version), std::nullopt};
  return r;
}

TEST(ScannerIdentity, CheckWordAndMainBoard) {
  // Check words from zlib's crc32 of the eight big-endian bytes.
  const ScannerUuid good{0x0123ABCD, 0x4567EF01, 0x7A309BAE};
  struct Case {
    const char* what;
    ScannerUuid uuid;
    std::optional<FactoryRecord> factory;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases{
      {"valid word", good, std::nullopt, std::nullopt},
      {"another valid word", {0xDEADBEEF, 0x00000001, 0xAD8A1B74}, std::nullopt, std::nullopt},
      {"zero identity", {0, 0, 0}, std::nullopt, std::nullopt},
      {"zero words, nonzero check", {0, 0, 0x6522DF69}, std::nullopt, std::nullopt},
      {"zero words, zero check word is not zero identity", {0, 0, 1}, std::nullopt, old_software},
      {"w0 bit flipped", {0x0123ABCC, 0x4567EF01, 0x7A309BAE}, std::nullopt, old_software},
      {"w1 bit flipped", {0x0123ABCD, 0x4567EF81, 0x7A309BAE}, std::nullopt, old_software},
      {"w2 bit flipped", {0x0123ABCD, 0x4567EF01, 0x7A309BAF}, std::nullopt, old_software},
      {"word before board", {0x0123ABCD, 0x4567EF01, 0}, with_main_board("7.0"), old_software},
      {"board 6", good, with_main_board("6"), std::nullopt},
      {"board 6.3", good, with_main_board("6.3"), std::nullopt},
      {"board 7.0", good, with_main_board("7.0"),
       "its main board is version 7.0; this Ostrel supports Velket 6.x boards only"},
      {"board 60", good, with_main_board("60"),
       "its main board is version 60; this Ostrel supports Velket 6.x boards only"},
      {"board empty", good, with_main_board(""),
       "its main board is version ; this Ostrel supports Velket 6.x boards only"},
      {"board without version", good, with_main_board(std::nullopt), std::nullopt},
      {"no main board", good, FactoryRecord{}, std::nullopt},
      {"zero identity, board 7", {0, 0, 0}, with_main_board("7"),
       "its main board is version 7; this Ostrel supports Velket 6.x boards only"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_scanner_identity(c.uuid, c.factory), c.problem) << c.what;
}

TEST(ScannerIdentity, LoggedOncePerCombinationNeverForZero) {
  testing::LogCapture log;
  FactoryRecord record;
  record.serial = "VQ-77";
  const ScannerUuid id{0xDEADBEEF, 0x00000001, 0xAD8A1B74};
  log_scanner_identity_once(id, record, 0x1234);
  log_scanner_identity_once(id, record, 0x1234);
  log_scanner_identity_once(id, std::nullopt, 0x1234);
  log_scanner_identity_once({0, 0, 0}, record, 0x1234);
  EXPECT_THAT(log.matching("scanner "),
              ::testing::ElementsAre("scanner DEADBEEF00000001AD8A1B74 is VQ-77, firmware 0001234",
                                     "scanner DEADBEEF00000001AD8A1B74 is without a serial number, firmware 0001234"));
}

}  // namespace
}  // namespace ostrel::scanners
