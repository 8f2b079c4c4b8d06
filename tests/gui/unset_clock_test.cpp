// What the interface's clock reads where a part of it is left unset: the
// computer's own time and date, never a zero time or the year 0.
#include "gui/roll/roll_session.h"
#include "gui/services/clock.h"

#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using std::chrono::steady_clock;

// The computer's clocks are read before and after the interface's clock, so its values must lie
// between the two. An exact comparison would fail, as time passes between the calls.
TEST(InterfaceClock, AnUnsetClockReadsTheComputersTimeAndDate) {
  const Clock unset;
  const steady_clock::time_point before = steady_clock::now();
  const LocalDate date_before = system_local_time().date;
  const steady_clock::time_point read = monotonic_now(unset);
  const LocalDate date = local_date_now(unset);
  const LocalDateTime time = local_time_now(unset);
  const steady_clock::time_point after = steady_clock::now();
  const LocalDate date_after = system_local_time().date;
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  // Read across a midnight, either day is right.
  EXPECT_TRUE(date == date_before || date == date_after) << date.year << "-" << int{date.month};
  EXPECT_TRUE(time.date == date_before || time.date == date_after) << time.date.year;
  EXPECT_GE(date.month, 1);
  EXPECT_GE(date.day, 1);
}

TEST(InterfaceClock, ASetClockIsReadAsItIs) {
  // Five hours after the clock's epoch, and a past leap day below: values the computer's own
  // clocks would not give, so a fall back to them would show.
  const steady_clock::time_point at = steady_clock::time_point{} + std::chrono::hours(5);
  const LocalDate day{2024, 2, 29};
  const Clock fixed = fixed_clock(at, day);
  EXPECT_EQ(monotonic_now(fixed), at);
  EXPECT_EQ(local_date_now(fixed), day);
  // Only the date is compared, as `fixed_clock` is given no time of day.
  EXPECT_EQ(local_time_now(fixed).date, day);
}

TEST(InterfaceClock, ANewRollOnAnUnsetClockOpensItsDatePickerOnToday) {
  const ostrel::testing::TempHome home("clock_" + ostrel::testing::current_test_name());
  const LocalDate before = system_local_time().date;
  // The last argument is the unset clock. The picker's date is checked as the new roll holds it,
  // before any frame is drawn.
  const RollSession roll =
      new_roll_session(3, home.path(), testing::write_uniform_tiles(home.path() / "image.tiff", 4000, {}),
                       SessionJson{}, NewRollDefaults{}, Clock{});
  const LocalDate after = system_local_time().date;
  // The day may change while the roll is made, so the date before or after it is accepted.
  EXPECT_TRUE(roll.exif_picker_date == before || roll.exif_picker_date == after)
      << roll.exif_picker_date.year << "-" << int{roll.exif_picker_date.month} << "-" << int{roll.exif_picker_date.day};
}

}  // namespace
}  // namespace ostrel::gui
