/*
 * Checks the path and selection rules of a library transfer on plain values, without writing a
 * library to disk. Most tests run a table of inputs through one function and compare each row with
 * its expected answer, where nullopt stands for a refused or unclassified path. The last test adds
 * up items by hand-set sizes to check what a choice selects.
 */
#include "library/library_archive_path.h"
#include "library/library_transfer_records.h"

#include <gtest/gtest.h>

namespace {

using namespace ostrel::library;
using C = TransferCategory;

// The 24 hex digits mix both cases on purpose. Dropping the first leaves 23, and adding "g"
// restores the length with a non-hex character; the table expects both to be refused.
const std::string SCANNER_H = "0123456789abcdefABCDEF01";  // a scanner folder's name

struct ClassifyCase {
  std::string path;
  std::optional<TransferKind> kind;
};

TEST(TransferRecords, ClassifiesLibraryPaths) {
  const TransferKind films{C::films, {}}, settings{C::settings, {}}, profiles{C::profiles, {}},
      logs{C::logs, {}}, scanners{C::scanners, {}};
  // Matching is case-sensitive and does no path clean-up: "scans//image.tiff" yields a roll with
  // an empty name. A file directly in scans belongs to no roll.
  const std::vector<ClassifyCase> cases = {
      {"film_db.json", films},
      {"Film_db.json", std::nullopt},
      {"exif_defaults.json", settings},
      {"export_settings.json", settings},
      {"processing_profiles.json", profiles},
      {"ostrel.log", logs},
      {".log", logs},
      {"notes.txt", std::nullopt},
      {".ostrel-library", std::nullopt},
      {"location.json", std::nullopt},
      {"logs/a.txt", logs},
      {"logs/a/b/c.txt", logs},
      {"scans/x.tiff", std::nullopt},
      {"scans/r", std::nullopt},
      {"scans/r/image.tiff", TransferKind{C::roll, "r"}},
      {"scans/r/sub/f", TransferKind{C::roll, "r"}},
      {"scans/.trash/image.tiff", std::nullopt},
      {"scans//image.tiff", TransferKind{C::roll, ""}},
      {SCANNER_H + "/calibration.json", scanners},
      {SCANNER_H + "/uniformiser.tiff", std::nullopt},
      {SCANNER_H + "/uniformiser_1.tiff", std::nullopt},
      {SCANNER_H + "/uniformiserA.tiff", scanners},
      {SCANNER_H + "/uniformiser_1.tif", scanners},
      {SCANNER_H + "/a/b", std::nullopt},
      {SCANNER_H.substr(1) + "/calibration.json", std::nullopt},
      {SCANNER_H.substr(1) + "g/calibration.json", std::nullopt},
      {"other/film_db.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_library_path(c.path), c.kind) << c.path;
}

TEST(TransferRecords, JoinTakesOnlyPlainNames) {
  const std::filesystem::path root = "/lib";
  // Such paths are refused, not normalised, so "a/../b" fails although it would stay below the
  // root.
  for (const std::string bad : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a/."}) {
    const auto joined = join_archive_path(root, bad);
    ASSERT_FALSE(joined.ok()) << bad;
    EXPECT_EQ(joined.error().message, "unsafe path in archive: " + bad);
  }
  // Only components that are exactly "." or ".." are refused; ".b" and "..." are ordinary names.
  for (const std::string good : {"a/.b/c", "a/.../c", "film_db.json"}) {
    const auto joined = join_archive_path(root, good);
    ASSERT_TRUE(joined.ok()) << good;
    EXPECT_EQ(joined->string(), "/lib/" + good);
  }
}

TEST(TransferRecords, SafeEntryNames) {
  // The explicit length 14 keeps the NUL and the "x" after the 12-character name; without it the
  // string would end at the NUL and be accepted.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"film_db.json", "film_db.json"},
      {"/film_db.json", "film_db.json"},
      {"../film_db.json", std::nullopt},
      {"a/../../film_db.json", std::nullopt},
      {"a/../film_db.json", "film_db.json"},
      {"./scans//r/./image.tiff", "scans/r/image.tiff"},
      {std::string("film_db.json\0x", 14), std::nullopt},
      {"scans/\xff/r", "scans/r"},
  };
  for (const auto& [raw, safe] : cases) EXPECT_EQ(safe_archive_entry_name(raw), safe) << raw;
}

TEST(TransferRecords, ChosenItemsAndTheirBytes) {
  // The sizes give each combination of items its own sum, so a wrong selection shows in the total:
  // roll b with films is 20 + 3 = 23.
  const std::vector<TransferItem> items = {
      {std::nullopt, "scans/a/image.tiff", {C::roll, "a"}, 100},
      {std::nullopt, "scans/b/image.tiff", {C::roll, "b"}, 20},
      {std::nullopt, "film_db.json", {C::films, {}}, 3},
      {std::nullopt, "run.log", {C::logs, {}}, 4},
  };
  struct Case {
    TransferChoice choice;
    uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{.rolls = {"a"}}, 100},
      {{.rolls = {"a", "missing"}}, 100},
      {{.rolls = {"b"}, .films = true}, 23},
      {{.logs = true}, 4},
      {{.scanners = true, .profiles = true, .settings = true}, 0},
      {{.rolls = {"a", "b"}, .films = true, .scanners = true, .profiles = true, .settings = true, .logs = true}, 127},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosen_transfer_bytes(items, c.choice), c.bytes);
    // This equivalence holds only because each item here has a size above zero.
    EXPECT_EQ(no_transfer_item_chosen(items, c.choice), c.bytes == 0);
  }
  const TransferChoice everything{.rolls = {"a"}, .films = true, .scanners = true, .profiles = true,
                                  .settings = true, .logs = true};
  EXPECT_TRUE(no_transfer_item_chosen({}, everything));
  EXPECT_EQ(chosen_transfer_bytes({}, everything), 0u);
}

}  // namespace
