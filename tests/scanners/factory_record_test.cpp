// The factory record: its parser, and the read through the cache against the
// emulated scanner.
#include "scanners/factory_record.h"
#include "scanners/velket_fs.h"

#include "scanner_fixture.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace emu = usb::emu;

// Parses a text that is expected to be valid. A failed parse is recorded without ending the test,
// and a default record is returned so that the caller's comparisons can still run without reading
// a value from a failed result.
FactoryRecord parsed(std::string_view text) {
  auto r = parse_factory_record(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : FactoryRecord{};
}

TEST(FactoryRecordParse, EmptyObjectGivesEveryDefault) {
  EXPECT_EQ(parsed("{}"), FactoryRecord{});
  EXPECT_EQ(parsed(" \n{ }\t"), FactoryRecord{});
}

TEST(FactoryRecordParse, TextsAreTrimmedAndEmptyOnesAbsent) {
  struct Case {
    std::string json;
    std::optional<std::string> serial;
  };
  // A value of the wrong type makes the field absent and does not fail the parse. Trimming touches
  // the ends alone, so the space inside "a b" stays.
  const std::vector<Case> cases{
      {R"({"serial":"  VQ135-7  "})", "VQ135-7"},
      {R"({"serial":" \t\n "})", std::nullopt},
      {"{\"serial\":\"\xE3\x80\x80VQ\xC2\xA0\"}", "VQ"},  // ideographic and no-break spaces
      {R"({"serial":12})", std::nullopt},
      {R"({"serial":null})", std::nullopt},
      {R"({"serial":"a b"})", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.json).serial, c.serial) << c.json;
}

TEST(FactoryRecordParse, NumbersAreNonNegativeIntegersCutToTheirLow32Bits) {
  struct Case {
    std::string value;
    std::optional<uint32_t> revision;
  };
  // How the number is spelled matters, not just its value: 3.0 and 3e0 equal 3 but count as
  // absent. 4294967299 is 2^32 + 3, so its low 32 bits are 3.
  const std::vector<Case> cases{
      {"3", 3},           {"-3", std::nullopt},  {"3.0", std::nullopt}, {"\"3\"", std::nullopt},
      {"4294967299", 3},  {"3e0", std::nullopt}, {"0", 0},
      {"36893488147419103235", 3},  // 2^65 + 3: beyond 64 bits, still its low 32
  };
  for (const Case& c : cases) {
    // The doubled braces are fmt's escapes for literal ones: the value 3 gives
    // {"revision":3,"schema_version":3}. Both fields follow the same number rule, but an absent
    // schema version reads as 0, where an absent revision stays empty.
    const FactoryRecord r = parsed(fmt::format(R"({{"revision":{},"schema_version":{}}})", c.value, c.value));
    EXPECT_EQ(r.revision, c.revision) << c.value;
    EXPECT_EQ(r.schema_version, c.revision.value_or(0)) << c.value;
  }
}

TEST(FactoryRecordParse, BoardsWriterAndOtherKeys) {
  const FactoryRecord r = parsed(R"({
    "pcbs": {"main": {"version": " 6.0 ", "batch": "B7", "x": 1}, "led": "not an object", " sensor ": {}},
    "writer": {"tool": "station 4", "user": "x"},
    "batch": "2024-17", "manufactured_date": "2024-03-01", "manufacturer": "Velket",
    "written": "2024-03-02T10:00:00Z", "notes": " first run ", "unknown": [1, {"a": 2}]
  })");
  // Fatal, because the at() calls below throw on a missing board. The count includes "led", whose
  // value is not an object: it still gets an entry, with nothing filled in.
  ASSERT_EQ(r.pcbs.size(), 3u);
  EXPECT_EQ(r.pcbs.at("main"), (PcbInfo{"6.0", "B7"}));
  EXPECT_EQ(r.pcbs.at("led"), PcbInfo{});
  EXPECT_EQ(r.pcbs.at(" sensor "), PcbInfo{});  // board names are kept as written
  EXPECT_EQ(r.writer_tool, "station 4");
  EXPECT_EQ(r.batch, "2024-17");
  EXPECT_EQ(r.manufactured_date, "2024-03-01");
  EXPECT_EQ(r.manufacturer, "Velket");
  EXPECT_EQ(r.written, "2024-03-02T10:00:00Z");
  EXPECT_EQ(r.notes, "first run");

  EXPECT_TRUE(parsed(R"({"pcbs":[1,2]})").pcbs.empty());
  EXPECT_EQ(parsed(R"({"writer":"station 4"})").writer_tool, std::nullopt);
}

TEST(FactoryRecordParse, OnlyTwoErrors) {
  // These are valid JSON with something other than an object at the top, which has its own
  // message. The second list is text that does not parse: cut short, followed by more text, empty,
  // or lacking a value.
  for (std::string_view text : {"[]", "12", "\"x\"", "null"}) {
    auto r = parse_factory_record(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "factory record is not a JSON object") << text;
  }
  for (std::string_view text : {"{\"serial\":\"x\"", "{} x", "", "{\"a\":}"}) {
    auto r = parse_factory_record(text);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().text(), StartsWith("factory record is not valid JSON: ")) << text;
  }
}

TEST(FactoryRecordCacheRules, EntriesHoldForTheSameDeviceInTheSameState) {
  FactoryRecordCache cache;
  const auto t0 = FactoryRecordCache::Clock::now();
  const ScannerUuid uuid{1, 2, 3};
  FactoryRecord rec;
  rec.serial = "S1";
  // An entry holds the record, an optional expiry, the scanner's id and its state number, filed
  // under the device's place. The first entry has a record and no expiry; the second remembers for
  // two seconds that there is none.
  cache.store({1, 4}, {rec, std::nullopt, uuid, 7});
  cache.store({1, 5}, {std::nullopt, t0 + std::chrono::seconds(2), uuid, 7});

  // A lookup answers in two layers: the outer optional is empty when the cache knows nothing, the
  // inner one when it knows the scanner has no record. The expected type is spelled out so that
  // the record lands in the inner layer.
  EXPECT_EQ(cache.lookup({1, 4}, uuid, 7, t0), std::optional<std::optional<FactoryRecord>>(rec));
  EXPECT_EQ(cache.lookup({1, 4}, uuid, 8, t0), std::nullopt);            // re-flashed
  EXPECT_EQ(cache.lookup({1, 4}, {1, 2, 4}, 7, t0), std::nullopt);       // another scanner
  EXPECT_EQ(cache.lookup({2, 4}, uuid, 7, t0), std::nullopt);            // another place
  // The expiry instant itself is already too late: 1999 ms after t0 still hits, 2000 ms misses.
  ASSERT_TRUE(cache.lookup({1, 5}, uuid, 7, t0 + std::chrono::milliseconds(1999)).has_value());
  EXPECT_EQ(*cache.lookup({1, 5}, uuid, 7, t0), std::nullopt);           // known to have none
  EXPECT_EQ(cache.lookup({1, 5}, uuid, 7, t0 + std::chrono::seconds(2)), std::nullopt);  // expired

  // The argument lists the places to keep. {1, 4} is not in it and goes, while {3, 3}, which has
  // no entry, gains none.
  cache.prune({{1, 5}, {3, 3}});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup({1, 4}, uuid, 7, t0), std::nullopt);
}

// Every read uses the same place, id and state number, so a second read in a test can be answered
// from the fixture's cache.
class FactoryRecordRead : public testing::ClaimedScannerTest {
 protected:
  std::optional<FactoryRecord> read() {
    return read_factory_record(*rt, iface, {0, 1}, uuid, 5, cache);
  }
  size_t fs_request_count() const { return fs_requests().size(); }
  FactoryRecordCache cache;
  const ScannerUuid uuid{0x0123ABCD, 0x4567EF01, 0x89ABCDEF};
};

TEST_F(FactoryRecordRead, ReadsTheSeededRecordOnceAndThenFromTheCache) {
  testing::LogCapture log;
  const auto r = read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->serial, "EMU-VQ135V1-00001");
  EXPECT_EQ(r->pcbs.at("main").version, "6.0");
  EXPECT_EQ(r->writer_tool, "ostrel emulator");
  EXPECT_EQ(r->schema_version, 1u);
  // Cleared so that the count below covers the second read alone.
  emu::clear_requests();
  EXPECT_EQ(read(), r);
  EXPECT_EQ(fs_request_count(), 0u);
  EXPECT_TRUE(log.matching("scanner").empty());
}

TEST_F(FactoryRecordRead, OutcomesAreLoggedAndRememberedAsTheyDeserve) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> warning;
    bool remembered;
  };
  const std::vector<Case> cases{
      {"missing file", [] { emu::fs_remove("factory.json"); }, std::nullopt, true},
      {"not JSON", [] { emu::fs_put("factory.json", {'{', '\x1b', '['}); },
       "scanner 0123ABCD-4567EF01-89ABCDEF: factory record is not valid JSON: ", true},
      {"other file-system error", [] { emu::fs_fail_next(0x18, -84); },
       "scanner 0123ABCD-4567EF01-89ABCDEF: no factory record: file system op 0x18 factory.json: CORRUPT (-84)", true},
      {"refused", [] { emu::fs_fail_next(0x82, 0); }, std::nullopt, true},
      {"other error", [] { emu::set_reply_length(0x19, 3); },
       "scanner 0123ABCD-4567EF01-89ABCDEF: factory record read failed: file system result: 3 bytes, expected 8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all the cases, so each starts by resetting the emulator and running SetUp
    // by hand.
    emu::reset();
    emu::set_pace(emu::Pace::Fast);
    SetUp();
    testing::LogCapture log;
    // With no place to keep, this empties the cache; otherwise an outcome remembered from the
    // previous case would answer the read.
    cache.prune({});
    // Arranged after SetUp, so that a failure armed for the next request meets the read and not
    // the setup.
    c.arrange();
    EXPECT_EQ(read(), std::nullopt);
    const auto warnings = log.matching("scanner ");
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], StartsWith(*c.warning));
      EXPECT_EQ(warnings[0].find('\x1b'), std::string::npos);  // device bytes are escaped
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    EXPECT_EQ(cache.size(), c.remembered ? 1u : 0u);
  }
}

TEST_F(FactoryRecordRead, MissingFileIsForgottenAfterTwoSeconds) {
  emu::fs_remove("factory.json");
  EXPECT_EQ(read(), std::nullopt);
  emu::clear_requests();
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(fs_request_count(), 0u);  // within 2 s: from the cache
  // The lookup takes the time as an argument, so the expiry is tested without waiting.
  const auto later = FactoryRecordCache::Clock::now() + std::chrono::milliseconds(2100);
  EXPECT_EQ(cache.lookup({0, 1}, uuid, 5, later), std::nullopt);
}

TEST_F(FactoryRecordRead, ReadPastItsFiveSecondsIsLoggedAndNotRemembered) {
  testing::LogCapture log;
  // Four replies held this long already take 5.2 s.
  emu::hold_replies(std::chrono::milliseconds(1300));  // each reply in time, the whole read not
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_THAT(log.matching("scanner "),
              ElementsAre("scanner 0123ABCD-4567EF01-89ABCDEF: factory record read timed out"));
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(FactoryRecordRead, OversizedRecordIsRefusedWithoutReadingIt) {
  testing::LogCapture log;
  // One byte over the limit, the smallest size that is refused.
  emu::fs_put("factory.json", std::vector<uint8_t>(factory_record_max_bytes + 1, ' '));
  emu::clear_requests();
  EXPECT_EQ(read(), std::nullopt);
  // One request and its 8-byte result are the whole exchange: the size is known from them, and no
  // content is fetched.
  EXPECT_THAT(fs_requests(), ElementsAre("OUT 0x18", "IN 0x82/8"));
  EXPECT_THAT(log.matching("factory record"),
              ElementsAre(HasSubstr("factory.json on the scanner is 65537 bytes, more than the 65536 bytes allowed")));
}

}  // namespace
}  // namespace ostrel::scanners
