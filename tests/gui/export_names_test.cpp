// The export names of an open roll: the roll's token values, the folder
// name and the frames' file names rendered from the two templates.
#include "edit_roll.h"
#include "gui/export/name_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// A roll scanned on 4 May 2026 at 21:49, named Holiday, on Kodak Portra 400,
// with the library's default templates.
EditRoll holiday_roll(uint32_t frames) {
  EditRoll r(frames);
  r.roll.session.scan.datetime = "2026-05-04T21:49:00Z";
  r.roll.session.scan.name = "Holiday";
  FilmSnapshot film;
  // The surrounding spaces are deliberate: the film label must come out as "Kodak Portra 400",
  // without them.
  film.manufacturer = " Kodak ";
  film.series = "Portra";
  film.speed_design = "400";
  r.roll.session.film = film;
  r.roll.folder_template = std::string(default_folder_template);
  r.roll.file_template = std::string(default_file_template);
  return r;
}

TEST(ExportNames, DefaultTemplatesNameTheFolderAndTheFrame) {
  EditRoll r = holiday_roll(8);
  EXPECT_EQ(export_folder_name(r.roll, 1), "2026-05-04T2149_Kodak-Portra-400_Holiday");
  // The list holds zero-based positions while names count from one, so position 6 gives "7".
  EXPECT_EQ(expand_frame_name_tokens(r.roll, {6}), std::vector<std::string>{"7"});
}

// The number after the colon is a minimum width filled with zeros, with or without a leading 0 or
// plus sign; a width that is empty, zero or not a number leaves the frame number bare, and a text
// token ignores it. Unknown tokens vanish and the doubled underscore closes up. An unclosed brace
// turns into an underscore, which is trimmed at the start of the name. When nothing but separators
// is left, the frame number stands in, so a file always has a name.
TEST(ExportNames, FileTemplatesForTheSeventhFrame) {
  const struct {
    const char* file_template;
    const char* expected;
  } cases[] = {
      {"{frame:03}", "007"},   {"{frame:3}", "007"},   {"{frame:+4}", "0007"},     {"{frame}", "7"},
      {"{frame:}", "7"},       {"{frame:0}", "7"},     {"{frame:x}", "7"},         {"{film:05}", "Kodak Portra 400"},
      {"a_{nosuch}_b", "a_b"}, {"a{frame", "a_frame"}, {"{frame", "frame"},        {"", "7"},
      {" -_. ", "7"},          {"{nosuch}", "7"},      {"roll/{frame}", "roll_7"}, {"{name} {frame:02}", "Holiday 07"},
  };
  EditRoll r = holiday_roll(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_template);
    r.roll.file_template = c.file_template;
    EXPECT_EQ(expand_frame_name_tokens(r.roll, {6}), std::vector<std::string>{c.expected});
  }
}

TEST(ExportNames, FolderTemplates) {
  const struct {
    const char* datetime;
    const char* folder_template;
    // Empty when the template is blank, which gives no folder name at all. A template that merely
    // renders to nothing falls back to the scan time, then to "export".
    std::optional<std::string> expected;
  } cases[] = {
      {"2026-05-04T21:49:00Z", "   ", std::nullopt},
      {"2026-05-04T21:49:00Z", "{nosuch}", "2026-05-04T2149"},
      {"", "{nosuch}", "export"},  // the folder's name holds no time either
      {"2026-05-04T2", "{iso_datetime}", "2026-05-04"},
      {"2026-05-04T21:49:00Z", "{name}/{iso_date}", "Holiday_2026-05-04"},
      {"2026-05-04T21:49:00Z", "{frames} of {name}", "3 of Holiday"},
  };
  EditRoll r = holiday_roll(3);
  r.roll.folder = r.roll.folder.parent_path() / "roll";  // a name too short to give a date
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder_template);
    r.roll.session.scan.datetime = c.datetime;
    r.roll.folder_template = c.folder_template;
    // The second argument is the count that {frames} shows.
    EXPECT_EQ(export_folder_name(r.roll, 3), c.expected);
  }
}

// Inside a token's value the slash and the spaces around it collapse into one hyphen. Spaces typed
// in the template itself stay, as in "3 of Holiday" above.
TEST(ExportNames, FolderTokenValuesLoseSeparatorsAndSpaces) {
  EditRoll r = holiday_roll(1);
  r.roll.session.scan.name = "Summer / Winter";
  r.roll.folder_template = "{name}";
  EXPECT_EQ(export_folder_name(r.roll, 1), "Summer-Winter");
}

TEST(ExportNames, TheFolderNameComesFromTheRollFolderWithoutAStoredTime) {
  EditRoll r = holiday_roll(1);
  r.roll.session.scan.datetime.clear();
  // The leading digits of the folder name stand in for the missing scan time: 20260504-214900 is
  // read as 4 May 2026, 21:49, and the seconds are dropped.
  r.roll.folder = r.roll.folder.parent_path() / "20260504-214900-abcd1234";
  r.roll.folder_template = "{iso_datetime}";
  EXPECT_EQ(export_folder_name(r.roll, 1), "2026-05-04T2149");
}

TEST(ExportNames, RepeatedNamesAreNumbered) {
  EditRoll r = holiday_roll(4);
  r.roll.file_template = "{name}";
  // The first use of a name stays bare and numbering starts at 2.
  EXPECT_EQ(expand_frame_name_tokens(r.roll, {0, 1, 2}),
            (std::vector<std::string>{"Holiday", "Holiday-2", "Holiday-3"}));
  // A frame named like a numbered one keeps the numbering unique.
  r.roll.file_template = "{frame_name}";
  // The names are keyed by frame number, from 1, while the call below takes positions from 0. The
  // third frame wants "x", finds both "x" and "x-2" taken, and so becomes "x-3".
  r.roll.frame_names[1] = "x";
  r.roll.frame_names[2] = "x-2";
  r.roll.frame_names[3] = "x";
  EXPECT_EQ(expand_frame_name_tokens(r.roll, {0, 1, 2}), (std::vector<std::string>{"x", "x-2", "x-3"}));
}

// The number in a name is the frame's place in the list, and its name is
// found by the frame's own number.
TEST(ExportNames, FramesAreNumberedByTheirPlaceInTheList) {
  EditRoll r = holiday_roll(3);
  // Numbers and places are made to disagree, so that mixing them up shows. The first frame has
  // number 3 and no name: both tokens give its place, "1-1". The second has number 1 and so finds
  // the stored name, in which the slash leaves a single space, unlike in a folder name.
  r.roll.frames[0].number = 3;
  r.roll.frames[1].number = 1;
  r.roll.frames[2].number = 2;
  r.roll.frame_names = {{1, "Beach / Sun"}};
  r.roll.file_template = "{frame}-{frame_name}";
  EXPECT_EQ(expand_frame_name_tokens(r.roll, {0, 1, 2}), (std::vector<std::string>{"1-1", "2-Beach Sun", "3-3"}));
}

// The label is built from the box speed even when the film was shot at another. The ISO value
// takes the leading number of the shot speed, so "800 pushed" gives 800, and turns to the box
// speed if there is none. Automatic film yields neither, whatever its speeds say.
TEST(ExportNames, FilmLabelAndSpeed) {
  const struct {
    const char* name;
    const char* speed_shot;
    const char* speed_design;
    bool auto_base;
    const char* label;
    std::optional<uint16_t> iso;
  } cases[] = {
      {"shot speed first", "800 pushed", "400", false, "Kodak Portra 400", 800},
      {"box speed without a shot speed", "", "400", false, "Kodak Portra 400", 400},
      {"no number", "fast", "box", false, "Kodak Portra box", std::nullopt},
      {"automatic film", "800", "400", true, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new roll for each case, so that an automatic base set by one cannot carry over into the
    // next.
    EditRoll r = holiday_roll(1);
    r.roll.session.film->speed_shot = c.speed_shot;
    r.roll.session.film->speed_design = c.speed_design;
    if (c.auto_base) r.roll.session.film->auto_base = AutoBaseSnap{};
    const RollFilmLabel film = roll_film_label(r.roll);
    EXPECT_EQ(film.film_label, c.label);
    EXPECT_EQ(film.iso_speed, c.iso);
  }
  EditRoll none = holiday_roll(1);
  none.roll.session.film.reset();
  EXPECT_EQ(roll_film_label(none.roll).film_label, "");
}

TEST(ExportNames, RollTokensInTheirOrder) {
  EditRoll r = holiday_roll(1);
  r.roll.session.scan.scanner_uuid = "0000ABCD-00001234-00000042";
  r.roll.session.scan.twin_check = "T-17";
  r.roll.exif_artist = "Ann";
  r.roll.exif_make = "Leica";
  r.roll.exif_model = "M6";
  r.roll.exif_lens = "35mm";
  const library::NameTokenValues expected = {
      {"iso_datetime", "2026-05-04T2149"},
      {"iso_date", "2026-05-04"},
      {"film", "Kodak Portra 400"},
      {"name", "Holiday"},
      {"twincheck", "T-17"},
      {"frames", "5"},
      {"artist", "Ann"},
      {"scanner", "Velket 0000ABCD-00001234-00000042"},
      {"make", "Leica"},
      {"model", "M6"},
      {"lens", "35mm"},
  };
  // The roll has one frame, yet {frames} is 5: the count comes from the argument, not from the
  // roll. The film's value still has its spaces here; they turn into hyphens only once a folder
  // name is rendered.
  EXPECT_EQ(roll_name_token_values(r.roll, 5), expected);
  r.roll.session.scan.scanner_uuid.clear();
  // Without a UUID the whole label is empty, not just the part after the maker's name.
  EXPECT_EQ(scanner_label(r.roll), "");
}

}  // namespace
}  // namespace ostrel::gui
