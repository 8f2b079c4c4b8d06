/*
 * Checks how a template and its token values become a single file or folder name, and how a clash
 * with names already taken is settled. One table of templates is rendered twice over in kind: each
 * row picks the file or the folder sanitiser, which the renderer applies to token values. Smaller
 * tests then pin the cap on number widths, the two sanitisers called directly, and the numbering
 * of clashing names. The token lists are shared constants, and a row that needs another value gets
 * a changed copy of one.
 */
#include "library/export_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

// Selects which sanitiser a row hands to the renderer; it has no other effect on the row.
enum class As { file, folder };

struct NameCase {
  const char* what;
  std::string name_template;
  NameTokenValues tokens;
  As as;
  std::string expected;
};

// The frame values are plain numbers, so a width in the template has digits to pad. The film's
// value is text, which lets a row show that a width leaves text alone.
const NameTokenValues frame7 = {{"frame_name", "7"}, {"frame", "7"}, {"film", "Portra 400"}};
const NameTokenValues roll = {{"iso_datetime", "2026-05-04T2149"}, {"film", "Kodak Portra 400"}, {"name", "Holiday"}};

// The new pair goes to the front because the renderer takes the first pair of a name: with(frame7,
// "frame", "8") holds 8 and then 7, and renders 8. Adding it at the back would leave the old value
// in force. The base is taken by value, so the shared constants stay as they are.
NameTokenValues with(NameTokenValues base, std::string name, std::string value) {
  base.insert(base.begin(), {std::move(name), std::move(value)});
  return base;
}

TEST(ExportNames, RendersTemplatesToOnePlainName) {
  // Several rows pin an order of steps. An empty film leaves two underscores side by side, which
  // collapse to one, and the run " -_ " keeps only its first character. Yet "a/_b" gives "a__b",
  // so the slash is replaced after runs have been collapsed. In "x/{name}" the template's own
  // slash becomes "_" even for a folder, while the slash inside the value is dropped.
  const std::vector<NameCase> cases = {
      {"zero-padded width", "{frame:03}", frame7, As::file, "007"},
      {"plain width", "{frame:3}", frame7, As::file, "007"},
      {"width of zeros only", "{frame:0}", frame7, As::file, "7"},
      {"no format", "{frame}", frame7, As::file, "7"},
      {"empty format", "{frame:}", frame7, As::file, "7"},
      {"format that is not a width", "{frame:x}", frame7, As::file, "7"},
      {"width with a plus", "{frame:+4}", frame7, As::file, "0007"},
      {"width on a text value", "{film:05}", frame7, As::file, "Portra 400"},
      {"trimmed number with a plus", "{n:4}", with(frame7, "n", " +42 "), As::file, "0042"},
      {"number beyond 64 bits", "{n:2}", with(frame7, "n", "99999999999999999999"), As::file,
       "99999999999999999999"},
      {"value a/b:c as a file name", "{name}", with(frame7, "name", "a/b:c"), As::file, "a_b_c"},
      {"value a/b:c as a folder name", "{name}", with(frame7, "name", "a/b:c"), As::folder, "abc"},
      {"words as a folder name", "{name}", with(roll, "name", "Night Roll 400"), As::folder, "Night-Roll-400"},
      {"other white space as a folder name", "{name}", with(roll, "name", " Night\u00a0\tRoll "), As::folder,
       "Night-Roll"},
      {"default folder template", "{iso_datetime}_{film}_{name}", roll, As::folder,
       "2026-05-04T2149_Kodak-Portra-400_Holiday"},
      {"empty film collapses its separators", "{iso_datetime}_{film}_{name}", with(roll, "film", ""), As::folder,
       "2026-05-04T2149_Holiday"},
      {"runs of separators", "a -_ b__c--d", frame7, As::file, "a b_c-d"},
      {"ends trimmed of separators and dots", "._ {frame} -.", frame7, As::file, "7"},
      {"missing token dropped", "a_{nosuch}_b", frame7, As::file, "a_b"},
      {"names compare with case", "x{Frame}", frame7, As::file, "x"},
      {"first pair of a name wins", "{frame}", with(frame7, "frame", "8"), As::file, "8"},
      {"unclosed brace kept", "a{frame", frame7, As::file, "a_frame"},
      {"unclosed brace at the start", "{frame", frame7, As::file, "frame"},
      {"slash in the template text", "a/b", frame7, As::file, "a_b"},
      {"slash in a folder template's text", "x/{name}", with(roll, "name", "a/b"), As::folder, "x_ab"},
      {"sanitising makes runs that stay", "a/_b", frame7, As::file, "a__b"},
      {"letters of any script stay", "{film}", with(frame7, "film", "Åsa Фото 東京"), As::file, "Åsa Фото 東京"},
      {"NUL becomes _", "{name}", with(frame7, "name", std::string("a\0b", 3)), As::file, "a_b"},
      {"invalid UTF-8 becomes _", "{name}", with(frame7, "name", "a\xff" "b"), As::file, "a_b"},
      {"dot-dot gives the fallback", "{name}", with(frame7, "name", ".."), As::file, "fallback"},
      {"everything empty gives the fallback", "{film}", with(frame7, "film", ""), As::file, "fallback"},
      {"separators and dots trimmed around a value", "_{film}-.", frame7, As::file, "Portra 400"},
      {"only separators left gives the fallback", "_ {nosuch} -.", frame7, As::file, "fallback"},
  };
  for (const NameCase& c : cases) {
    const NameValueTransform transform = c.as == As::file ? NameValueTransform(sanitize_file_name_token)
                                                          : NameValueTransform(sanitize_folder_name_token);
    // The text "fallback" appears in no template or value, so a row that expects it can only have
    // got it from this argument.
    EXPECT_EQ(file_name_template_render(c.name_template, c.tokens, "fallback", transform), c.expected) << c.what;
  }
}

TEST(ExportNames, WidthsAboveTheLimitAreCapped) {
  const std::string name = file_name_template_render("{frame:999999999999}", frame7, "f", sanitize_file_name_token);
  // The capped name is 65534 zeros and then the 7, so the first character that is not a zero is
  // also the last, at index 65534. The size is asserted first because back() needs a name that is
  // not empty.
  ASSERT_EQ(name.size(), 65535u);
  EXPECT_EQ(name.back(), '7');
  EXPECT_EQ(name.find_first_not_of('0'), 65534u);
}

TEST(ExportNames, SanitisersKeepTheirOwnCharacterSets) {
  // The same input goes through both: the file sanitiser turns the slash, backslash and star into
  // "_" and keeps inner spaces, while the folder one drops those three and turns spaces into "-".
  // Both trim the ends.
  EXPECT_EQ(sanitize_file_name_token("  a.b c-d_e/f\\g*h  "), "a.b c-d_e_f_g_h");
  EXPECT_EQ(sanitize_folder_name_token("  a.b c-d_e/f\\g*h  "), "a.b-c-d_efgh");
}

// A clashing name takes the first free "-N" before its extension; the file
// names of the exporter and the Export tab's names both follow it.
TEST(ExportNames, AClashTakesTheFirstFreeNumber) {
  // Numbering starts at 2 and fills gaps, so 3 is chosen although 4 is taken. Only the full name
  // counts: a taken "a" does not block "a.jpg". A base that already ends in "-2" is not counted up
  // but gets a suffix of its own, and the dot in "1.5" is not mistaken for an extension.
  const struct {
    const char* base;
    const char* extension;
    std::set<std::string> taken;
    const char* expected;
  } cases[] = {
      {"a", "jpg", {}, "a.jpg"},
      {"a", "jpg", {"a.jpg"}, "a-2.jpg"},
      {"a", "jpg", {"a.jpg", "a-2.jpg", "a-4.jpg"}, "a-3.jpg"},
      {"a", "jpg", {"a"}, "a.jpg"},
      {"a", "", {"a", "a-2"}, "a-3"},
      {"a-2", "", {"a-2"}, "a-2-2"},
      {"1.5", "tiff", {"1.5.tiff"}, "1.5-2.tiff"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_free_name(c.base, c.extension, c.taken), c.expected) << c.base;
}

}  // namespace
}  // namespace ostrel::library
