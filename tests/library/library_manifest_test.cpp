/*
 * Pins down the text of an export's manifest and the rule for accepting one. The writing half
 * turns a time into fixed JSON, whatever the local time zone; the reading half takes raw text and
 * refuses a newer format or text that does not parse.
 */
#include "library/library_manifest.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

using namespace ostrel::library;
using namespace std::chrono;

// 2026-12-17 13:05:39 UTC.
const system_clock::time_point base = system_clock::from_time_t(1797512739);

TEST(LibraryManifest, TimeTextIsUtcWithTheFewestFractionDigits) {
  // The local zone must make no difference.
  auto tz = std::make_unique<ostrel::testing::ScopedEnv>("TZ", "Pacific/Chatham");
  ::tzset();
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120ms gives .120, 1us
  // gives .000001 and 5ns needs all nine.
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {0ns, "2026-12-17T13:05:39+00:00"},
      {120ms, "2026-12-17T13:05:39.120+00:00"},
      {1us, "2026-12-17T13:05:39.000001+00:00"},
      {999'999us, "2026-12-17T13:05:39.999999+00:00"},
      {5ns, "2026-12-17T13:05:39.000000005+00:00"},
      {120'000'001ns, "2026-12-17T13:05:39.120000001+00:00"},
  };
  // The cast fits the fraction to the clock's own tick. On a clock coarser than nanoseconds the
  // 5ns row would lose its fraction and fail.
  for (const auto& [fraction, text] : cases)
    EXPECT_EQ(manifest_time_text(base + duration_cast<system_clock::duration>(fraction)), text);
  // The guard has to go before tzset, which reads TZ anew; the other way round the C library would
  // keep the test's zone.
  tz.reset();
  ::tzset();
}

TEST(LibraryManifest, WrittenWithItsThreeMembersInOrder) {
  EXPECT_EQ(manifest_json(base + 120ms),
            "{\n  \"created\": \"2026-12-17T13:05:39.120+00:00\",\n  \"format\": 1,\n  \"ostrel\": \"2.1.0\"\n}");
  EXPECT_TRUE(check_manifest(manifest_json(base)).ok());
}

TEST(LibraryManifest, RefusesOnlyNewerFormatsAndUnreadableText) {
  const std::string newer = "This export was made by a newer Ostrel. Update Ostrel to import it.";
  const std::string unreadable = "the export's manifest is unreadable";
  // Only a whole number above 1 counts as newer. A missing format, the string "2", 2.5, -3 and
  // even an array pass, as does white space after the value, but a second value after the first
  // makes the text unreadable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"format": 1})", ""},
      {R"({"format": 0})", ""},
      {R"({})", ""},
      {R"([2])", ""},
      {R"({"format": "2"})", ""},
      {R"({"format": 2.5})", ""},
      {R"({"format": -3})", ""},
      {"{\"format\": 1}\n \t\r\n", ""},
      {R"({"format": 2})", newer},
      {R"({"format": 7, "ostrel": "9.0.0"})", newer},
      {R"({"format": 1} {"format": 1})", unreadable},
      {R"({"format": 1)", unreadable},
      {"", unreadable},
  };
  for (const auto& [text, error] : cases) {
    const auto checked = check_manifest(text);
    if (error.empty()) {
      EXPECT_TRUE(checked.ok()) << text;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << text;
    EXPECT_EQ(checked.error().message, error) << text;
    // An unreadable manifest says why, after the reader's ": ".
    if (error == unreadable) {
      ASSERT_NE(checked.error().cause, nullptr);
      EXPECT_NE(checked.error().chain().find(" at line 1 column "), std::string::npos) << checked.error().chain();
    }
  }
}

}  // namespace
