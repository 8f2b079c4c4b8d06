// The release manifest read strictly, the versions and display texts it
// holds, and the release notes made of it.
#include "gui/update/release_manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// Stands in for the installed version throughout these tests. A manifest gives information only
// above 2.1.0, and history entries count only above it too, so changing this value changes many of
// the expected results below.
constexpr Version current{2, 1, 0};

// Here `n` counts copies of `s`, not bytes: repeat("é", 141) is 141 characters but 282 bytes in
// UTF-8, which lets a test tell the two measures apart.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Expects the body to be a valid manifest. A refused body fails the test here and also returns
// nullopt, so a caller that expects no information cannot pass by accident on a malformed body.
std::optional<UpdateInfo> info_of(const std::string& body) {
  Result<Manifest> m = parse_manifest(body);
  EXPECT_TRUE(m.ok()) << body << ": " << (m.ok() ? "" : m.error().message);
  if (!m.ok()) return std::nullopt;
  return update_info_from(*m, current);
}

TEST(ReleaseManifest, VersionsReadByTheRule) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  // A single leading "v" or "+", leading zeros and outer white space are accepted, but a capital
  // "V" or inner space is not. The largest part is 4294967295, the top of 32 bits; one more is
  // refused and does not wrap to 0.
  const Case cases[] = {
      {"2.2.0", Version{2, 2, 0}},
      {" v2.2.0 ", Version{2, 2, 0}},
      {"\u00a0\u20032.2.0\u3000", Version{2, 2, 0}},  // Unicode white space
      {"+2.02.0", Version{2, 2, 0}},
      {"002.000.010", Version{2, 0, 10}},
      {"4294967295.0.1", Version{4294967295u, 0, 1}},
      {"V2.2.0", std::nullopt},
      {"vv2.2.0", std::nullopt},
      {"2.2", std::nullopt},
      {"2.2.0.", std::nullopt},
      {"2.2.0.1", std::nullopt},
      {"2.2.0-beta", std::nullopt},
      {"2..0", std::nullopt},
      {"2.+.0", std::nullopt},
      {"2.-1.0", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"2. 2.0", std::nullopt},
      {"", std::nullopt},
  };
  // The quotes in the failure message make leading and trailing white space visible.
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << '"' << c.text << '"';
}

TEST(ReleaseManifest, DisplayTextsAreCleanedAndCut) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  // Exactly at the limit of 140, so it must come back uncut. With one more character the text
  // keeps 139 and gains the ellipsis, which itself counts towards the 140.
  const std::string a140 = repeat("a", 140);
  const std::string e141 = repeat("é", 141);
  // Control characters are dropped with no space put in their place, so "two\twords" becomes one
  // word. White space is trimmed only at the ends, and a text of nothing else becomes empty.
  const Case cases[] = {
      {"two\twords", 140, "twowords"},
      {"line\nbreak\r", 140, "linebreak"},
      {"  \x01spaced\x7f \u0085", 140, "spaced"},  // U+0085 is a control character
      {"\u2003wide space\u2003", 140, "wide space"},
      {a140, 140, a140},
      {a140 + "b", 140, repeat("a", 139) + "…"},
      {e141, 140, repeat("é", 139) + "…"},  // characters, not bytes
      {repeat("x", 33), 32, repeat("x", 31) + "…"},
      {"   ", 32, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_display_text(c.text, c.limit), c.want) << c.text;
}

TEST(ReleaseManifest, StrictReading) {
  struct Case {
    const char* body;
    bool valid;
  };
  // The array form gives its values by position: version, released, highlights, history. Unknown
  // keys are ignored, but a repeated key, a missing version or a known key of the wrong kind
  // refuses the whole manifest.
  const Case cases[] = {
      {R"({"version":"2.2.0"})", true},
      {R"({"version":"2.2.0","extra":{"a":[1]}})", true},
      {R"(["2.2.0", "today", ["x"], null])", true},
      {R"(["2.2.0"])", true},
      {R"(["2.2.0", null, [], [], 5])", false},  // more than four values
      {R"([])", false},
      {R"({"version":"2.2.0","version":"2.3.0"})", false},
      {R"({"released":"today"})", false},
      {R"({"version":220})", false},
      {R"({"version":"2.2.0","highlights":null})", false},
      {R"({"version":"2.2.0","highlights":"x"})", false},
      {R"({"version":"2.2.0","released":7})", false},
      {R"({"version":"2.2.0"} x)", false},
      {"{\"version\":\"2.2.0\"} \n", true},
      {"{\"version\":\"2.2.0\",\"released\":\"\xff\"}", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(parse_manifest(c.body).ok(), c.valid) << c.body;
}

TEST(ReleaseManifest, OnlyANewerVersionGivesInformation) {
  // The first four are equal to or older than `current`. The last two are valid manifests whose
  // version text cannot be read, which also gives no information and no error.
  for (const char* v : {"2.1.0", "v2.1.0", "2.0.9", "1.99.99", "2.2", "2.2.0-beta"}) {
    EXPECT_FALSE(info_of(fmt::format(R"({{"version":"{}","highlights":["x"]}})", v))) << v;
  }
  const auto info = info_of(R"({"version":"2.2.0","highlights":["x"]})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest, (Version{2, 2, 0}));
  EXPECT_EQ(info->current, current);
  EXPECT_EQ(info->releases, (std::vector<ReleaseNotes>{{{2, 2, 0}, {"x"}}}));
  EXPECT_EQ(info->earlier, 0u);
  // A missing "released" leaves the optional unset, which differs from a blank text.
  EXPECT_FALSE(info->released);
}

TEST(ReleaseManifest, ReleasedTextIsKeptCleaned) {
  // Null counts as missing, while a blank string stays present and is cleaned to an empty one.
  EXPECT_FALSE(info_of(R"({"version":"2.2.0","released":null})")->released);
  EXPECT_EQ(info_of(R"({"version":"2.2.0","released":"   "})")->released, "");
  // The limit is 32 characters: 33 are cut to 31 and the ellipsis.
  EXPECT_EQ(info_of(fmt::format(R"({{"version":"2.2.0","released":"{}"}})", repeat("r", 33)))->released,
            repeat("r", 31) + "…");
}

TEST(ReleaseManifest, HistoryBetweenTheVersionsNewestFirst) {
  // Only the first two entries survive. The second 2.3.0 loses to the one before it, 2.1.0 is not
  // above `current`, and 2.4.0 and 2.5.0 are not below the latest. Malformed entries are skipped
  // one by one without refusing the manifest.
  const auto info = info_of(R"({"version":"2.4.0","highlights":["four"],"history":[
      {"version":"2.2.0","highlights":["two"]},
      ["2.3.0",["three"]],
      {"version":"2.3.0","highlights":["three again"]},
      {"version":"2.1.0","highlights":["current"]},
      {"version":"2.4.0","highlights":["latest again"]},
      {"version":"2.5.0","highlights":["future"]},
      {"version":"x","highlights":["bad version"]},
      {"highlights":["no version"]},
      {"version":"2.2.5","highlights":"not a list"},
      ["2.2.6",["a"],"third value"],
      [],
      7]})");
  ASSERT_TRUE(info);
  // Sorted by version, not by place in the body, where 2.2.0 comes before 2.3.0.
  const std::vector<ReleaseNotes> want{{{2, 4, 0}, {"four"}}, {{2, 3, 0}, {"three"}}, {{2, 2, 0}, {"two"}}};
  EXPECT_EQ(info->releases, want);
}

TEST(ReleaseManifest, HistoryOfAnotherKindGivesTheLatestOnly) {
  // A history that is not a list is passed over, unlike "highlights", where the wrong kind refuses
  // the manifest.
  for (const char* history : {"null", "{}", "\"text\"", "3"}) {
    const auto info = info_of(fmt::format(R"({{"version":"2.2.0","highlights":["x"],"history":{}}})", history));
    ASSERT_TRUE(info) << history;
    EXPECT_EQ(info->releases.size(), 1u) << history;
  }
}

TEST(ReleaseManifest, FourHighlightsCountPerReleaseAndRepeatsShowOnce) {
  const auto info = info_of(R"({"version":"2.3.0","highlights":["a","\t","b","c","d","e"],"history":[
      {"version":"2.2.0","highlights":["a","f","g","h","i"]}]})");
  ASSERT_TRUE(info);
  // The blank one does not count; "e" is the fifth counted and never read.
  // "a" was shown under 2.3.0 already but still counts under 2.2.0.
  const std::vector<ReleaseNotes> want{{{2, 3, 0}, {"a", "b", "c", "d"}}, {{2, 2, 0}, {"f", "g", "h"}}};
  // The four counted for 2.2.0 are "a", "f", "g" and "h", so three are shown and "i" is past the
  // limit.
  EXPECT_EQ(info->releases, want);
}

TEST(ReleaseManifest, ReleasesWithoutNotesAreLeftOutAndNotCounted) {
  const auto info = info_of(R"({"version":"2.3.0","highlights":[" ","\n"],"history":[
      {"version":"2.2.0","highlights":[]}, {"version":"2.1.5","highlights":["only"]}]})");
  ASSERT_TRUE(info);
  // Even the latest release is left out of the list when all its highlights are blank; the
  // information itself is still given.
  EXPECT_EQ(info->releases, (std::vector<ReleaseNotes>{{{2, 1, 5}, {"only"}}}));
  EXPECT_EQ(info->earlier, 0u);
  const auto bare = info_of(R"({"version":"2.3.0"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->releases.empty());
  EXPECT_EQ(bare->earlier, 0u);
}

TEST(ReleaseManifest, FifteenReleasesKeepTwelveAndCountTheRest) {
  std::string history;
  // Builds 2.1.1 to 2.1.14 in rising order, with a comma before each entry but the first. With the
  // latest, 2.2.0, that makes fifteen releases.
  for (uint32_t p = 1; p <= 14; ++p) history += fmt::format(R"({}["2.1.{}",["note {}"]])", p > 1 ? "," : "", p, p);
  const auto info = info_of(fmt::format(R"({{"version":"2.2.0","highlights":["latest"],"history":[{}]}})", history));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->releases.size(), 12u);
  EXPECT_EQ(info->earlier, 3u);
  EXPECT_EQ(info->releases.front().version, (Version{2, 2, 0}));
  // The twelve kept are 2.2.0 and 2.1.14 down to 2.1.4; the three counted in `earlier` are 2.1.1
  // to 2.1.3.
  EXPECT_EQ(info->releases.back().version, (Version{2, 1, 4}));
}

// A fetch that answers from a table by address and records what was asked.
struct TableFetch {
  std::vector<std::pair<std::string, Result<std::string>>> answers;
  std::vector<std::string> asked;
  ManifestFetch fn() {
    // The function holds a pointer to this table, so the table must outlive it and must not be
    // moved while it is in use.
    return [this](const std::string& url) -> Result<std::string> {
      // Recorded before the lookup, so addresses that fail are in the list too.
      asked.push_back(url);
      for (const auto& [u, r] : answers) {
        if (u == url) return r;
      }
      return fail("no answer");
    };
  }
};

TEST(ReleaseManifest, EachAddressInTurnUntilOneIsValid) {
  TableFetch f;
  // The first fails in transport and the second is refused for its repeated key. The third is
  // valid and ends the search, so the higher 9.0.0 at the fourth is never asked for.
  f.answers = {{"https://a/latest.json", fail("HTTP 404")},
               {"https://b/latest.json", std::string(R"({"version":"2.2.0","version":"2.2.0"})")},
               {"https://c/latest.json", std::string(R"({"version":"2.2.0","highlights":["x"]})")},
               {"https://d/latest.json", std::string(R"({"version":"9.0.0"})")}};
  auto got = fetch_update_info(
      {"https://a/latest.json", "https://b/latest.json", "https://c/latest.json", "https://d/latest.json"}, current,
      f.fn());
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->latest, (Version{2, 2, 0}));
  EXPECT_EQ(f.asked,
            (std::vector<std::string>{"https://a/latest.json", "https://b/latest.json", "https://c/latest.json"}));
}

TEST(ReleaseManifest, AnUnreadableVersionEndsTheSearchQuietly) {
  TableFetch f;
  // The trailing dot spoils only the version, not the manifest. That counts as an answer, so the
  // result is ok but empty, and the second address is not tried.
  f.answers = {{"https://a/latest.json", std::string(R"({"version":"2.2.0."})")},
               {"https://b/latest.json", std::string(R"({"version":"2.2.0"})")}};
  auto got = fetch_update_info({"https://a/latest.json", "https://b/latest.json"}, current, f.fn());
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_EQ(f.asked.size(), 1u);
}

TEST(ReleaseManifest, EveryAddressFailingJoinsTheirErrors) {
  TableFetch f;
  f.answers = {{"https://a/latest.json", fail("HTTP 500")}, {"https://b/latest.json", std::string("{")}};
  auto got = fetch_update_info({"https://a/latest.json", "https://b/latest.json"}, current, f.fn());
  ASSERT_FALSE(got.ok());
  // Errors are joined in the order asked, each after its address. Only the start is compared,
  // since the rest is the parser's own wording for the unfinished "{".
  EXPECT_TRUE(got.error().message.starts_with("https://a/latest.json: HTTP 500; https://b/latest.json: "))
      << got.error().message;
  // An empty or non-web address is never handed to the transport.
  auto empty = fetch_update_info({""}, current, f.fn());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "OSTREL_UPDATE_URL is empty, which turns the release check off");
  auto plain = fetch_update_info({"ftp://a/latest.json"}, current, f.fn());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message,
            "ftp://a/latest.json: only https addresses are asked (plain http only on this computer)");
  // Both requests come from the first call; the two later calls share `f` and add none.
  EXPECT_EQ(f.asked.size(), 2u);
}

TEST(ReleaseManifest, BodiesAtTheSizeLimitAreRefused) {
  // Ends inside the open string of "pad", an unknown key that is ignored, so the body can grow
  // without changing what the manifest says.
  const std::string head = R"({"version":"2.2.0","highlights":["x"],"pad":")";
  // The 2 is for the closing quote and brace. `total` must be at least head.size() + 2, or the
  // unsigned subtraction wraps to a huge count.
  const auto body = [&](size_t total) { return head + std::string(total - head.size() - 2, 'p') + "\"}"; };
  // The limit itself is refused: 65535 bytes is the largest body accepted.
  for (const auto& [size, ok] : {std::pair<size_t, bool>{65535, true}, {65536, false}}) {
    TableFetch f;
    f.answers = {{"https://a/latest.json", body(size)}};
    EXPECT_EQ(fetch_update_info({"https://a/latest.json"}, current, f.fn()).ok(), ok) << size;
  }
}

}  // namespace
}  // namespace ostrel::gui
