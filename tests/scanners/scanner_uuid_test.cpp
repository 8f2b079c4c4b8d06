// The scanner identity's two text forms and their reading back.
#include "scanners/scanner_uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::scanners {
namespace {

// Each of the three words prints as exactly eight digits, first word first, so 0x1 becomes
// 00000001. The plain form is therefore 24 characters long, and the key form 26 with its two
// hyphens.
TEST(ScannerUuidText, BothFormsPadWithZerosInUpperCase) {
  const ScannerUuid uuid{0x0000ABCD, 0xDEADBEEF, 0x1};
  EXPECT_EQ(uuid_hex24(uuid), "0000ABCDDEADBEEF00000001");
  EXPECT_EQ(uuid_key(uuid), "0000ABCD-DEADBEEF-00000001");
  EXPECT_EQ(uuid_hex24(ScannerUuid{}), std::string(24, '0'));
  EXPECT_EQ(uuid_key(ScannerUuid{0xFFFFFFFF, 0, 0xFFFFFFFF}), "FFFFFFFF-00000000-FFFFFFFF");
  EXPECT_TRUE(ScannerUuid{}.is_zero());
  EXPECT_FALSE(uuid.is_zero());
}

// Every accepted spelling must give the same identity, since all of them are compared with one
// value.
TEST(ScannerUuidText, ParsesEitherFormAndNothingElse) {
  const ScannerUuid want{0x0000ABCD, 0xDEADBEEF, 0x00000001};
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"0000ABCDDEADBEEF00000001", true},
      {"0000abcddeadbeef00000001", true},    // letter case does not matter
      {"0000ABCD-DEADBEEF-00000001", true},
      {"0000ABCD-deadbeef-00000001", true},
      {"0000ABCDDEADBEEF0000001", false},    // 23 digits
      {"0000ABCDDEADBEEF000000011", false},  // 25 digits
      {"0000ABCD-DEADBEEF00000001", false},  // one hyphen only
      {"0000ABC-DDEADBEEF-00000001", false}, // hyphen in the wrong place
      {"0000ABCD_DEADBEEF_00000001", false},
      {"0000ABCDDEADBEEG00000001", false},   // not a hexadecimal digit
      {"+000ABCDDEADBEEF00000001", false},
      {" 000ABCDDEADBEEF00000001", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto got = parse_scanner_uuid(c.text);
    EXPECT_EQ(got.has_value(), c.parses) << c.text;
    // The parsed value is read only when there is one. A text that parses against expectation has
    // already failed the check above, so it is not compared as well.
    if (got && c.parses) {
      EXPECT_EQ(*got, want) << c.text;
    }
  }
}

TEST(ScannerUuidText, RoundTripsThroughBothForms) {
  // The last identity uses all sixteen hexadecimal digits, and its three words differ, so swapped
  // words or a misread digit would show.
  for (const ScannerUuid u : {ScannerUuid{}, ScannerUuid{1, 2, 3}, ScannerUuid{0x89ABCDEF, 0x01234567, 0xFEDCBA98}}) {
    EXPECT_EQ(parse_scanner_uuid(uuid_hex24(u)), u);
    EXPECT_EQ(parse_scanner_uuid(uuid_key(u)), u);
  }
}

}  // namespace
}  // namespace ostrel::scanners
