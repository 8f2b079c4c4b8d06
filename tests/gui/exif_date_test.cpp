// The EXIF date texts the Export tab's "Now" button and date picker write,
// and the calendar the picker shows.
#include "gui/export/exif_date.h"
#include "gui/export/date_picker.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

// The year is padded to four digits and the other fields to two, so year 987 becomes "0987" and
// the text keeps its fixed width.
TEST(ExifDate, NowIsWrittenZeroPadded) {
  const struct {
    LocalDateTime at;
    const char* expected;
  } cases[] = {
      {{{2026, 5, 4}, 21, 49, 7}, "2026:05:04 21:49:07"},
      {{{987, 1, 2}, 3, 4, 5}, "0987:01:02 03:04:05"},
      {{{2026, 12, 31}, 0, 0, 0}, "2026:12:31 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(exif_date_text(c.at), c.expected);
}

// The new date is joined by a space to whatever follows the eleventh character, unparsed: a zone
// suffix survives, and "last summer at noon" keeps " at noon", hence the two spaces. A time
// without its seconds is replaced by midnight.
TEST(ExifDate, APickedDayKeepsALongEnoughTime) {
  const struct {
    const char* current;
    LocalDate day;
    const char* expected;
  } cases[] = {
      {"2026:05:04 21:49:07", {2026, 5, 1}, "2026:05:01 21:49:07"},
      {"", {2026, 5, 1}, "2026:05:01 00:00:00"},
      {"2026:05:04", {2026, 5, 1}, "2026:05:01 00:00:00"},
      {"2026:05:04 21:49", {2026, 5, 1}, "2026:05:01 00:00:00"},
      {"2026:05:04 21:49:07+02:00", {2026, 5, 1}, "2026:05:01 21:49:07+02:00"},
      {"last summer at noon", {2025, 7, 9}, "2025:07:09  at noon"},
  };
  for (const auto& c : cases) EXPECT_EQ(exif_date_after_pick(c.current, c.day), c.expected) << c.current;
}

TEST(ExifDate, TheCalendarsMonths) {
  EXPECT_EQ(days_in_month(2026, 5), 31u);
  EXPECT_EQ(days_in_month(2026, 2), 28u);
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  // A month outside the year has no days, rather than wrapping round to January.
  EXPECT_EQ(days_in_month(2026, 13), 0u);
  // Weekdays count from Monday as 0, so Friday is 4; May's 31 days then lead to (4 + 31) % 7 = 0
  // for June.
  EXPECT_EQ(first_weekday_of_month(2026, 5), 4u) << "1 May 2026 is a Friday";
  EXPECT_EQ(first_weekday_of_month(2026, 6), 0u) << "1 June 2026 is a Monday";
  EXPECT_EQ(picker_date_label(LocalDate{2026, 5, 4}), "2026-05-04");
}

}  // namespace
}  // namespace ostrel::gui
