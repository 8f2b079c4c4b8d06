#include "app/log_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::app {
namespace {

const std::vector<ScrubRule> home_x1 = {{"/home/x1", "~"}};

TEST(LogReport, ScrubReplacesFolderNamesOnly) {
  struct Case {
    std::string text;
    std::vector<ScrubRule> rules;
    std::string user;
    std::string want;
  };
  const std::vector<ScrubRule> two = {{"/mnt/photo/lib", "<library>"}, {"/home/x1", "~"}};
  const std::vector<Case> cases = {
      {"/home/x1/scans", home_x1, "x1", "~/scans"},
      {"/media/x1/disk", home_x1, "x1", "/media/<user>/disk"},
      {"/media/x1", home_x1, "x1", "/media/<user>"},
      {"/media/x1b", home_x1, "x1", "/media/x1b"},
      {"/srv/x1.bak", home_x1, "x1", "/srv/x1.bak"},
      {"/srv/x1-old /data/x1_b", home_x1, "x1", "/srv/x1-old /data/x1_b"},
      {"/srv/x1\xC3\xA9", home_x1, "x1", "/srv/x1\xC3\xA9"},      // a letter of another script continues the name
      {"/srv/x1\xE2\x80\xA6", home_x1, "x1", "/srv/<user>\xE2\x80\xA6"},  // punctuation ends it
      {"says x1 here", home_x1, "x1", "says x1 here"},
      {"x1/notes", home_x1, "x1", "x1/notes"},
      {"/home/x1-old", home_x1, "x1", "~-old"},  // plain text, not whole components
      {"C:\\x1\\logs", home_x1, "x1", "C:\\<user>\\logs"},
      {"/mnt/photo/lib/roll and /home/x1/a", two, "x1", "<library>/roll and ~/a"},
      {"/home/x1/home/x1", home_x1, "", "~~"},
      {"aaaa", {{"aa", "a"}}, "", "aa"},  // the replaced text is not scanned again
      {"/home/x1/a", {}, "", "/home/x1/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_log_text(c.text, c.rules, c.user), c.want) << c.text;
}

std::string numbered_lines(size_t bytes) {
  // Lines of 100 bytes each, the last one ending the text.
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) out += fmt::format("{:099}\n", i);
  out.resize(bytes);
  return out;
}

TEST(LogReport, CutKeepsHeadAndTailAtLineBoundaries) {
  const std::string text = numbered_lines(5'000'000);
  const std::string cut = cut_log_text(text);
  // The last feed within the first 524,288 bytes is at 524,199 (lines of 100);
  // the first feed at or after 5,000,000 - 3,670,016 = 1,329,984 is at 1,329,999.
  const size_t h = 524'200, t = 1'330'000;
  const std::string marker = fmt::format("# \u2026 {} bytes left out here \u2026\n", t - h);
  ASSERT_EQ(cut.size(), h + marker.size() + (text.size() - t));
  EXPECT_EQ(cut.substr(0, h), text.substr(0, h));
  EXPECT_EQ(cut.substr(h, marker.size()), marker);
  EXPECT_EQ(cut.substr(h + marker.size()), text.substr(t));
}

TEST(LogReport, CutEdges) {
  const std::string exact = numbered_lines(log_cut_limit);
  EXPECT_EQ(cut_log_text(exact), exact);

  const std::string no_feeds(log_cut_limit + 1, 'a');
  EXPECT_EQ(cut_log_text(no_feeds), fmt::format("# \u2026 {} bytes left out here \u2026\n", no_feeds.size()));

  std::string feed_only_at_start = std::string(10, 'a') + "\n" + std::string(log_cut_limit, 'b');
  EXPECT_EQ(cut_log_text(feed_only_at_start),
            fmt::format("aaaaaaaaaa\n# \u2026 {} bytes left out here \u2026\n", log_cut_limit));
}

TEST(LogReport, VersionAndSystemFromTheHeaderLine) {
  struct Case {
    std::string body;
    VersionAndSystem want;
  };
  const std::vector<Case> cases = {
      {"# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux aarch64) log, started 2026-12-17\nx", {"2.1.0-0-gc2a1368", "linux aarch64"}},
      {"# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log\r\n", {"2.1.0-0-gc2a1368", "linux x86_64"}},
      {"# ostrel 2.1.0 firmware log for scanner 0000ABCD00000001DEADBEEF\n", {"2.1.0", "linux x86_64"}},
      {"# ostrel 2.1.0 (no closing paren", {"2.1.0", "linux x86_64"}},
      {"# ostrel 2.1.0 (a b) log", {"2.1.0", "linux x86_64"}},
      {"# ostrel 2.1.0", {"2.1.0", "linux x86_64"}},
      {"2026-12-17 10:00:00.000 INFO  hello", {"", "linux x86_64"}},
      {"", {"", "linux x86_64"}},
  };
  for (const Case& c : cases) EXPECT_EQ(log_version_and_system(c.body), c.want) << c.body;
}

TEST(LogReport, FirmwareLogScannerId) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"20261216-084240-velket-0000ABCD00000001DEADBEEF.log", "0000ABCD00000001DEADBEEF"},
      {"20261216-084240-velket-0000abcd00000001deadbeef.log", std::nullopt},
      {"20261216-084240-velket-0000ABCD00000001DEADBEEF0.log", std::nullopt},
      {"20261216-084240-velket-0000ABCD00000001DEADBEEG.log", std::nullopt},
      {"20261216-084240-velket-0000ABCD00000001DEADBEEF.txt", std::nullopt},
      {"xxxxxxxxxxxxxxx-velket-0000ABCD00000001DEADBEEF.log", "0000ABCD00000001DEADBEEF"},  // stamp not examined
  };
  for (const Case& c : cases) EXPECT_EQ(firmware_log_scanner_id(c.name), c.want) << c.name;
}

TEST(LogReport, ScannerPartChoosesTheRunsScanner) {
  const std::string a = "AAAAAAAAAAAAAAAAAAAAAAAA", b = "BBBBBBBBBBBBBBBBBBBBBBBB";
  const auto fw = [](const std::string& stamp, const std::string& id) {
    return FirmwareLogName{fmt::format("{}-velket-{}.log", stamp, id), stamp};
  };
  const std::string machine = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string stamp;
    std::vector<FirmwareLogName> firmware;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"20261216-100000", {}, "none-" + machine},
      {"20261216-100000", {fw("20261216-100000", b), fw("20261216-100000", a)}, a},  // smaller id of the run
      {"20261216-100000", {fw("20261215-090000", a), fw("20261216-090000", b), fw("20261217-090000", a)}, b},
      {"20261216-100000", {fw("20261217-090000", b), fw("20261218-090000", a)}, b},  // all newer: the first
      {"20261216-100000", {{"20261216-100000-velket-aaaa.log", "20261216-100000"}}, "none-" + machine},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_scanner_part(c.stamp + "-ostrel.log", c.stamp, LogFileKind::app, c.firmware, machine), c.want);
  }
  const std::string lower = "20261216-100000-velket-0000abcd00000001deadbeef.log";
  EXPECT_EQ(log_scanner_part(lower, "20261216-100000", LogFileKind::firmware, {fw("20261216-100000", a)}, machine),
            "none-" + machine);
  EXPECT_EQ(log_scanner_part(fw("20261216-100000", b).name, "20261216-100000", LogFileKind::firmware,
                             {fw("20261216-100000", a)}, machine),
            b);
}

TEST(LogReport, ScannerDetailFromTheScannerLine) {
  const std::string id = "0000ABCD00000001DEADBEEF";
  struct Case {
    std::string text;
    std::optional<ScannerDetail> want;
  };
  const std::vector<Case> cases = {
      {"t INFO  scanner 0000ABCD00000001DEADBEEF is VK135-0042, firmware 1.4.2 \r\n", ScannerDetail{"VK135-0042", "1.4.2"}},
      {"x\nt INFO  scanner 0000ABCD00000001DEADBEEF is without a serial number, firmware 1.4\n",
       ScannerDetail{std::nullopt, "1.4"}},
      {"t scanner 0000ABCD00000001DEADBEEF is  a, firmware b, firmware  2.0", ScannerDetail{" a, firmware b", "2.0"}},
      {"t scanner 0000ABCD00000001DEADBEEF is nothing\nt scanner 0000ABCD00000001DEADBEEF is s, firmware 1", std::nullopt},
      {"t scanner 1111ABCD00000001DEADBEEF is s, firmware 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_scanner_detail(c.text, id), c.want) << c.text;
}

TEST(LogReport, OutcomeOfARun) {
  const std::string panic = "2026-12-17 10:00:01.000 ERROR thread 'velket-worker' panicked at a.cpp:1:2: boom";
  const std::string no_start = "2026-12-17 10:00:01.000 ERROR ostrel could not start: no display";
  const std::string closed = "2026-12-17 10:00:02.000 INFO  ostrel closed";
  struct Case {
    std::string body;
    LogOutcome want;
  };
  const std::vector<Case> cases = {
      {"# header\n" + closed + "\n" + panic + "\n", {"panic", "thread 'velket-worker' panicked at a.cpp:1:2: boom"}},
      {no_start + "\r\n" + closed, {"no-start", "ostrel could not start: no display"}},
      {"a\n" + closed, {"closed", std::nullopt}},
      {closed + " again\n", {"unclean", std::nullopt}},
      {"", {"unclean", std::nullopt}},
      {" ERROR thread '' panicked at ", {"panic", " ERROR thread '' panicked at "}},  // shorter than 30 bytes
      {"x ERROR thread '' panicked at ", {"panic", ""}},                             // exactly 30 bytes
      {std::string(29, 'x') + "\xC3\xA9" + " ERROR thread 'a' panicked at b",
       {"panic", std::string(29, 'x') + "\xC3\xA9 ERROR thread 'a' panicked at b"}},  // byte 30 inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(log_outcome(c.body), c.want) << c.body;
}

TEST(LogReport, HeaderValueIsPrintableAsciiOfAtMost300) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  thread 'main'\tpanicked  ", "thread 'main'?panicked"},
      {"caf\xC3\xA9 \xE2\x80\xA6", "caf? ?"},
      {std::string(400, 'a'), std::string(300, 'a')},
      {std::string(299, 'a') + "\xC3\xA9" + "bb", std::string(299, 'a') + "?"},
      {"line\r\nX-Injected: 1", "line??X-Injected: 1"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(header_value(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ostrel::app
