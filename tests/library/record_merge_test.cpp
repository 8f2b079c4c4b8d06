/*
 * Checks the merging of imported JSON records into a library, as tables of small texts run through
 * the real functions. Each case parses its texts anew, lets the function change the library's
 * value in place and compares the whole result with the expected JSON. One test covers adding and
 * replacing records by id, with the counts reported; the other covers which profile keeps a film
 * that two of them claim.
 */
#include "library/record_merge.h"

#include <gtest/gtest.h>

namespace {

using namespace ostrel::library;
using ostrel::records::Value;

TEST(RecordMerge, MergesByStringId) {
  struct Case {
    const char* name;
    const char* library;
    const char* imported;
    bool replace;
    const char* merged;
    // In order: records added, replaced, and left as they were because replacing is off. An
    // imported item without a string id enters none of them, so four items with one usable id give
    // {1, 0, 0}.
    TransferCounts counts;
  };
  // A record merged earlier in the same import counts as present for the next: with "a" twice, the
  // first is added and the second replaces it, giving {1, 1, 0} and v 2.
  const std::vector<Case> cases = {
      {"into nothing", "{}", R"([{"id": "a"}, {"id": "b"}])", false, R"({"entries": [{"id": "a"}, {"id": "b"}]})",
       {2, 0, 0}},
      {"a list that is no array", R"({"entries": 5, "v": 1})", R"([{"id": "a"}])", false,
       R"({"entries": [{"id": "a"}], "v": 1})", {1, 0, 0}},
      {"records without a string id", "{}", R"([{"name": "x"}, {"id": 7}, "a", {"id": "a"}])", true,
       R"({"entries": [{"id": "a"}]})", {1, 0, 0}},
      {"same id, replacing off", R"({"entries": [{"id": "a", "v": 1}, {"id": "b"}]})", R"([{"id": "a", "v": 2}])",
       false, R"({"entries": [{"id": "a", "v": 1}, {"id": "b"}]})", {0, 0, 1}},
      {"same id, replacing on, in place", R"({"entries": [{"id": "a", "v": 1}, {"id": "b"}]})",
       R"([{"id": "a", "v": 2, "new": true}])", true, R"({"entries": [{"id": "a", "v": 2, "new": true}, {"id": "b"}]})",
       {0, 1, 0}},
      {"an id twice in the import", "{}", R"([{"id": "a", "v": 1}, {"id": "a", "v": 2}])", true,
       R"({"entries": [{"id": "a", "v": 2}]})", {1, 1, 0}},
      {"the first of two library records", R"({"entries": [7, {"id": "a", "v": 1}, {"id": "a", "v": 2}]})",
       R"([{"id": "a", "v": 3}])", true, R"({"entries": [7, {"id": "a", "v": 3}, {"id": "a", "v": 2}]})", {0, 1, 0}},
  };
  for (const auto& c : cases) {
    Value library = Value::parse(c.library);
    const auto out = merge_records(library, "entries", Value::parse(c.imported), c.replace);
    // Comparing the whole value also catches a lost neighbour, such as "v" beside the list or the
    // bare 7 inside it.
    EXPECT_EQ(library, Value::parse(c.merged)) << c.name;
    EXPECT_EQ(out.counts, c.counts) << c.name;
  }
}

TEST(RecordMerge, OneDefaultProfilePerFilm) {
  struct Case {
    const char* name;
    bool replace;
    const char* after;
  };
  // "mine" is the library's own profile, "soft" came with the import.
  const char* before = R"([{"id": "mine", "film_ids": ["portra", "gold", 3]},
                           "not a profile",
                           {"id": "plain"},
                           {"id": "soft", "film_ids": ["portra", "x", "x", null]}])";
  // Only "portra" is claimed by both profiles, so `replace` decides who loses it. The second "x"
  // in "soft" goes either way, while the 3 and the null, being no strings, stay.
  const std::vector<Case> cases = {
      {"replacing: the imported profile keeps its films", true,
       R"([{"id": "mine", "film_ids": ["gold", 3]}, "not a profile", {"id": "plain"},
           {"id": "soft", "film_ids": ["portra", "x", null]}])"},
      {"not replacing: the library's own profile keeps them", false,
       R"([{"id": "mine", "film_ids": ["portra", "gold", 3]}, "not a profile", {"id": "plain"},
           {"id": "soft", "film_ids": ["x", null]}])"},
  };
  for (const auto& c : cases) {
    Value profiles = Value::parse(before);
    // The set names the profiles that came with the import; "mine" is not in it and so counts as
    // the library's own.
    deduplicate_film_defaults(profiles, {"soft"}, c.replace);
    EXPECT_EQ(profiles, Value::parse(c.after)) << c.name;
  }
}

}  // namespace
