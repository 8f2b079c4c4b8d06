/*
 * Pins how an archive entry is written: compression by name, the large-file flag by size and the
 * DOS timestamp by local time. The first three tests call the functions on tables of values. The
 * last one sends two entries through the settings into a real archive, closes it and reads it back
 * with libzip, so it covers the step from settings to bytes on disk.
 */
#include "library/library_archive_entry.h"

#include "library_fixture.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>

namespace {

using namespace ostrel::library;

// A local time as the system converts it.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime work out whether summer time holds on that date; a fixed 0 would shift summer
  // dates by an hour where clocks change.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(ArchiveEntry, PicturesAndArchivesAreStoredTheRestDeflated) {
  // The file name's last ending decides, and case counts: IMAGE.TIF is deflated, and so is
  // image.tiff.bak. A name that is nothing but ".png" has no ending, and a folder's ending does
  // not pass to the files in it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"scans/r/image.tiff", true},  {"scans/r/preview.png", true}, {"logs/old.zip", true},
      {"a/b.tif", true},             {"scans/r/session.json", false}, {"film_db.json", false},
      {"run.log", false},            {"scans/r/heatmap", false},      {"scans/r/IMAGE.TIF", false},
      {"scans/r/.png", false},       {"scans/r.png/notes", false},    {"scans/r/image.tiff.bak", false},
  };
  for (const auto& [path, stored] : cases) EXPECT_EQ(is_stored_in_archive(path), stored) << path;
}

TEST(ArchiveEntry, LargeFileRecordsAboveTwoGibibytesLessOne) {
  EXPECT_FALSE(archive_entry_settings("a.tiff", 2'147'483'647, std::nullopt).large_file);
  EXPECT_TRUE(archive_entry_settings("a.tiff", 2'147'483'648, std::nullopt).large_file);
}

TEST(ArchiveEntry, DosTimesKeepEvenSecondsWithinTheirYears) {
  struct Case {
    std::optional<std::time_t> when;
    DosTime dos;
  };
  // Packs the date as 7 bits of years since 1980, 4 of month and 5 of day, and the time as 5 bits
  // of hours, 6 of minutes and 5 of two-second units. Second 59 becomes 29, which reads back as
  // 58.
  const auto fields = [](int y, int mo, int d, int h, int mi, int s) {
    return DosTime{static_cast<uint16_t>(((y - 1980) << 9) | (mo << 5) | d),
                   static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2))};
  };
  const std::vector<Case> cases = {
      {local_time(2026, 12, 17, 14, 5, 59), fields(2026, 12, 17, 14, 5, 58)},
      {local_time(2026, 12, 17, 14, 5, 58), fields(2026, 12, 17, 14, 5, 58)},
      {local_time(2026, 12, 17, 14, 5, 1), fields(2026, 12, 17, 14, 5, 0)},
      {local_time(1980, 1, 1, 0, 0, 0), fields(1980, 1, 1, 0, 0, 0)},
      {local_time(2107, 12, 31, 23, 59, 59), fields(2107, 12, 31, 23, 59, 58)},
      {local_time(1979, 6, 1, 12, 0, 0), DosTime{}},
      {local_time(2108, 1, 1, 0, 0, 0), DosTime{}},
      {std::nullopt, DosTime{}},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_time_from_unix(c.when), c.dos) << (c.when ? *c.when : -1);
  // Ties the fallback to a real date: a missing or out-of-range time becomes midnight on 1 January
  // 1980, whose date field is 33, not 0.
  EXPECT_EQ(DosTime{}, fields(1980, 1, 1, 0, 0, 0));
}

// The settings as libzip writes them and reads them back.
TEST(ArchiveEntry, SettingsReachTheWrittenArchive) {
  const auto folder = ostrel::testing::fresh_folder("entry_settings");
  const auto path = folder / "settings.zip";
  // Has to live until zip_close: libzip takes the buffer without copying it and reads it only when
  // the archive is written.
  const std::string body(4000, 'x');
  struct Written {
    std::string name;
    std::time_t modified;
  };
  const std::vector<Written> written = {
      {"scans/r/image.tiff", local_time(2026, 12, 17, 14, 5, 59)},
      {"scans/r/session.json", local_time(1979, 3, 3, 3, 3, 3)},
  };
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& w : written) {
    const zip_int64_t index = zip_file_add(za, w.name.c_str(), zip_source_buffer(za, body.data(), body.size(), 0), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(apply_archive_entry_settings(za, static_cast<uint64_t>(index),
                                           archive_entry_settings(w.name, body.size(), w.modified)),
              0);
  }
  ASSERT_EQ(zip_close(za), 0);

  za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  // In the order the entries were added. Second 59 comes back as 58, and the 1979 time as the
  // start of 1980.
  const std::vector<std::pair<zip_uint16_t, std::time_t>> expected = {
      {ZIP_CM_STORE, local_time(2026, 12, 17, 14, 5, 58)},
      {ZIP_CM_DEFLATE, local_time(1980, 1, 1, 0, 0, 0)},
  };
  for (zip_uint64_t i = 0; i < expected.size(); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, expected[i].first) << st.name;
    EXPECT_EQ(st.mtime, expected[i].second) << st.name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--.
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_discard(za);
}

}  // namespace
