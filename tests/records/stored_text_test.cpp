// Texts of records and settings files are kept only as long as a person
// types one: a file of megabytes in one field keeps its first 4,096 bytes,
// cut between two characters, and the record is read as before.
#include "base/text.h"
#include "base/text_cut.h"
#include "records/export_settings.h"
#include "records/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ostrel {
namespace {

// A JSON text holding `text` under one field, read back as that field.
struct Case {
  const char* what;
  std::function<std::string(const std::string&)> json;
  std::function<std::string(std::string_view)> read;  // the field as read, or "refused"
};

TEST(StoredText, ALongTextKeepsItsFirstBytesCutBetweenCharacters) {
  const Case cases[] = {
      {"a roll's title in session.json",
       [](const std::string& t) { return R"({"scan": {"name": ")" + t + R"("}, "frames": []})"; },
       [](std::string_view j) {
         auto r = read_session_json(j);
         return r.ok() ? r->scan.name : std::string("refused");
       }},
      {"the make in exif_defaults.json", [](const std::string& t) { return R"({"make": ")" + t + R"("})"; },
       [](std::string_view j) {
         auto r = records::read_json<ExifDefaults>(j);
         return r.ok() ? r->make : std::string("refused");
       }},
      {"the folder template in export_settings.json",
       [](const std::string& t) { return R"({"folder_template": ")" + t + R"("})"; },
       [](std::string_view j) {
         auto r = records::read_json<ExportSettings>(j);
         return r.ok() ? r->folder_template : std::string("refused");
       }},
  };
  // About 4 MiB: "é" (two bytes) after one "a", so that the 4,096th byte
  // falls inside a character; and the same with an escape, read through the
  // reader's own buffer.
  const std::string accents = "a" + [] {
    std::string s;
    for (int i = 0; i < 2'000'000; ++i) s += "\xc3\xa9";
    return s;
  }();
  const std::string escaped = "\\n" + accents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = c.read(c.json(accents));
    EXPECT_EQ(plain.size(), stored_text_max_bytes - 1) << "the last whole character before the limit";
    EXPECT_TRUE(is_valid_utf8(plain));
    EXPECT_EQ(plain, accents.substr(0, plain.size()));
    const std::string unescaped = c.read(c.json(escaped));
    EXPECT_EQ(unescaped.size(), stored_text_max_bytes);
    EXPECT_TRUE(is_valid_utf8(unescaped));
    EXPECT_EQ(unescaped, "\n" + accents.substr(0, stored_text_max_bytes - 1));
    // What a person types is kept whole.
    EXPECT_EQ(c.read(c.json("Nikon F3 \xc3\xa9")), "Nikon F3 \xc3\xa9");
  }
}

TEST(StoredText, FirstCharsCountsCharactersAndMarksTheCut) {
  struct Cut {
    std::string text;
    size_t chars;
    std::string shown;
  };
  const Cut cuts[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9…"},
      {"a\xff" "b", 5, "a\xef\xbf\xbd" "b"},  // invalid bytes read as U+FFFD
      {"", 0, ""},
  };
  for (const Cut& c : cuts) EXPECT_EQ(first_chars(c.text, c.chars), c.shown) << c.text;
}

}  // namespace
}  // namespace ostrel
