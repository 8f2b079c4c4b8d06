/*
 * Writes small libraries into fresh folders or zip files, inspects them as transfer sources, and
 * checks the items, rolls, tallies and errors that come back. The same sample files feed both
 * kinds of source, so folder and archive listings can be held against one expected set. Some tests
 * also pass a second library, which decides what counts as new. The last two cover the job's error
 * text, progress lines and cancelling.
 */
#include "library/library_transfer.h"

#include "library/library_manifest.h"
#include "library_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace ostrel::library;
using namespace ostrel::testing;
namespace fs = std::filesystem;

// Must stay above sample_items, which uses it while being initialised; objects at namespace scope
// in one file are initialised in order of definition.
const std::string H = "0123456789abcdef01234567";
const std::string manifest_newer = "This export was made by a newer Ostrel. Update Ostrel to import it.";
// The title is passed as a JSON literal, quotes and escapes included. It has a no-break space and
// a space in front and a newline behind, and the tests expect "Lakes, day 2", so both ends must be
// trimmed.
const std::string lakes_session = session_with_title("\"\\u00a0 Lakes, day 2\\n\"");

// Keeps the listing's order, which the archive tests compare directly; the folder tests sort the
// result first.
std::vector<std::string> item_paths(const TransferInventory& inv) {
  std::vector<std::string> paths;
  for (const auto& item : inv.items) paths.push_back(item.path);
  return paths;
}

// Takes its argument by value, so the caller's vector keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What the sample library offers, by path, whatever the listing's order.
const std::vector<std::string> sample_items = sorted({
    "film_db.json", "processing_profiles.json", "exif_defaults.json", "export_settings.json", "run.log",
    "logs/2026/old.log", H + "/calibration.json", "scans/lakes/image.tiff", "scans/lakes/session.json",
    "scans/lakes/thumbs/1.png", "scans/city/image.tiff",
});

// Gives a success a text of its own, so a test that expects an error fails with a readable
// difference instead of asking a good result for its error.
std::string error_of(const ostrel::Result<TransferInventory>& r) { return r.ok() ? "(none)" : r.error().message; }

TEST(TransferJob, InventoryOfALibraryFolder) {
  const auto lib = fresh_folder("job_folder");
  write_library(lib, sample_library_files());
  const auto inv = inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt);
  ASSERT_TRUE(inv.ok()) << inv.error().chain();
  EXPECT_FALSE(inv->is_archive);
  EXPECT_EQ(inv->source, lib.string());
  EXPECT_EQ(inv->root, lib.string());
  EXPECT_EQ(sorted(item_paths(*inv)), sample_items);
  for (const auto& item : inv->items) {
    EXPECT_FALSE(item.entry_index.has_value());
    EXPECT_EQ(item.size, fs::file_size(lib / item.path)) << item.path;
    // The kind is wrapped in an optional because the classifier returns one; a path it refuses
    // would then compare unequal.
    EXPECT_EQ(std::optional(item.kind), classify_library_path(item.path));
  }
  // Rolls are expected in name order. The size of lakes is the sum over its three files, the one
  // in the thumbs subfolder included.
  const std::vector<TransferRoll> rolls = {
      {"city", "", 500, false},
      {"lakes", "Lakes, day 2", 1000 + lakes_session.size() + 3, false},
  };
  EXPECT_EQ(inv->rolls, rolls);
  // Without a library to compare with, everything is new.
  EXPECT_EQ(inv->films, (TransferTally{2, 2, 1, fs::file_size(lib / "film_db.json")}));
  EXPECT_EQ(inv->profiles, (TransferTally{1, 1, 1, fs::file_size(lib / "processing_profiles.json")}));
  // Settings and logs are counted by file, so their counts equal their number of files. Films are
  // counted by entry instead: two films in one file above.
  EXPECT_EQ(inv->settings, (TransferTally{2, 2, 2, 4}));
  EXPECT_EQ(inv->logs, (TransferTally{2, 2, 2, 11 + 6}));
  EXPECT_EQ(inv->scanners, (TransferTally{1, 1, 1, 2}));
}

TEST(TransferJob, ComparedWithALibrary) {
  const auto src = fresh_folder("job_compare_source");
  auto files = sample_library_files();
  files.push_back({"0123456789ABCDEF01234567/extra.json", "{}"});  // the same scanner
  // The sample already has a film_db.json; this later entry has to replace it on disk, which is
  // why three films are expected below and not two.
  files.push_back({"film_db.json", R"({"entries": [{"id": "portra"}, {"id": "portra"}, {"id": "gold"}]})"});
  write_library(src, files);
  const auto lib = fresh_folder("job_compare_library");
  // The library is made to differ from the source in one way per category. Its city image is empty
  // while the source's has 500 bytes, yet the roll must count as already here, so content is not
  // what decides. Of the settings only exif_defaults.json exists, which leaves one new.
  write_library(lib, {
                         {"film_db.json", R"({"entries": [{"id": "portra"}, {"id": 7}]})"},
                         {"processing_profiles.json", "not json"},
                         {"exif_defaults.json", "{}"},
                         {"logs/2026/old.log", ""},
                         {"scans/city/image.tiff", ""},
                         {H + "/calibration.json", "{}"},
                     });
  auto inv = inspect_transfer_source(TransferSource::folder(src.string()), lib.string());
  ASSERT_TRUE(inv.ok()) << inv.error().chain();
  EXPECT_EQ(inv->films.count, 3u);  // duplicates count
  // Both "portra" entries are matched by the library's single one, so only "gold" is new. The
  // library's numeric id 7 must not upset the comparison.
  EXPECT_EQ(inv->films.count_new, 1u);
  EXPECT_EQ(inv->profiles.count, 1u);
  EXPECT_EQ(inv->profiles.count_new, 1u);  // an unreadable library file holds no ids
  EXPECT_EQ(inv->settings.count_new, 1u);
  EXPECT_EQ(inv->logs.count_new, 1u);
  // The folder names differ only in letter case, so their two files belong to one scanner.
  EXPECT_EQ(inv->scanners.count, 1u);
  EXPECT_EQ(inv->scanners.files, 2u);
  EXPECT_EQ(inv->scanners.count_new, 1u);  // extra.json is not in the library
  ASSERT_EQ(inv->rolls.size(), 2u);
  EXPECT_TRUE(inv->rolls[0].already_here);
  EXPECT_FALSE(inv->rolls[1].already_here);

  // With this file added, the library has both of the scanner's files, and the scanner stops being
  // new. One missing file was enough to make it count as new before.
  write_file(lib / "0123456789ABCDEF01234567" / "extra.json", "{}");
  inv = inspect_transfer_source(TransferSource::folder(src.string()), lib.string());
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->scanners.count_new, 0u);
}

TEST(TransferJob, FolderSources) {
  const auto base = fresh_folder("job_folder_sources");
  write_library(base / "home" / ".ostrel", sample_library_files());
  write_library(base / "lib", sample_library_files());
  // This folder is a library itself and also has one in .ostrel. The outer one must win, unlike
  // for "home", where only the subfolder holds a library.
  write_library(base / "lib" / ".ostrel", {{"film_db.json", "{}"}});
  // None of these may be offered: a roll folder whose name starts with a dot, a file directly in
  // scans, a film list in an unrelated subfolder, and a roll with a session but no image.
  write_library(base / "odd", {{"scans/.import-x/image.tiff", "x"},
                               {"scans/plain.tiff", "x"},
                               {"backup/film_db.json", "{}"},
                               {"scans/r/session.json", "{}"}});
  write_file(base / "file", "x");

  const auto home = inspect_transfer_source(TransferSource::folder((base / "home").string()), std::nullopt);
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(home->root, (base / "home" / ".ostrel").string());
  EXPECT_EQ(sorted(item_paths(*home)), sample_items);

  const auto lib = inspect_transfer_source(TransferSource::folder((base / "lib").string()), std::nullopt);
  ASSERT_TRUE(lib.ok());
  EXPECT_EQ(lib->root, (base / "lib").string());

  // Only a roll without a scan file: no error, and nothing offered.
  const auto odd = inspect_transfer_source(TransferSource::folder((base / "odd").string()), std::nullopt);
  ASSERT_TRUE(odd.ok()) << odd.error().chain();
  EXPECT_TRUE(odd->items.empty());
  EXPECT_TRUE(odd->rolls.empty());

  // A missing path, a plain file and a folder inside a library all give the same message, naming
  // the path that was chosen.
  for (const auto& missing : {base / "nowhere", base / "file", base / "odd" / "scans"}) {
    const auto inv = inspect_transfer_source(TransferSource::folder(missing.string()), std::nullopt);
    EXPECT_EQ(error_of(inv), "No Ostrel library was found in " + missing.string() + ".");
  }
}

// Links are followed, but a link back up the tree is not walked again.
TEST(TransferJob, LinksIntoALoopAreWalkedOnce) {
  const auto lib = fresh_folder("job_links");
  write_library(lib, sample_library_files());
  // A relative target is resolved from the folder that holds the link, so this one leads to scans,
  // an ancestor of the link. The next leads to the library's root.
  fs::create_directory_symlink("..", lib / "scans" / "lakes" / "up");
  fs::create_directory_symlink(lib, lib / "logs" / "2026" / "root");
  // This target is no ancestor, so it is walked although city is also listed under its own path.
  // Skipping each folder seen before, instead of only those above the link, would lose one of the
  // two listings.
  fs::create_directory_symlink("../city", lib / "scans" / "lakes" / "city");
  fs::create_symlink("image.tiff", lib / "scans" / "lakes" / "same.tiff");
  const auto inv = inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt);
  ASSERT_TRUE(inv.ok());
  auto expected = sample_items;
  expected.push_back("scans/lakes/same.tiff");
  expected.push_back("scans/lakes/city/image.tiff");
  EXPECT_EQ(sorted(item_paths(*inv)), sorted(expected));
}

struct ArchiveCase {
  std::string name;
  std::vector<ZipEntry> entries;
  std::vector<std::string> items;  // in archive order
  // Empty when the inspection should succeed. A "{}" in it is replaced by the archive's path,
  // which is known only once the case runs.
  std::string error;
};

TEST(TransferJob, ArchiveSources) {
  const auto base = fresh_folder("job_archives");
  const auto files = sample_library_files();
  const std::string manifest = manifest_json(std::chrono::system_clock::now());
  // Puts the manifest first and under the same prefix as the files, so it takes entry index 0 and
  // moves the others up by one.
  const auto with_manifest = [&](const std::string& prefix, std::string text) {
    auto entries = entries_of(files, prefix);
    entries.insert(entries.begin(), ZipEntry{prefix + "ostrel-library.json", std::move(text)});
    return entries;
  };
  // Archive order of the sample's items.
  std::vector<std::string> in_order;
  // Keeps the order in which the sample is written to the zip and leaves out the files that are
  // not offered.
  for (const auto& [path, bytes] : files)
    if (std::count(sample_items.begin(), sample_items.end(), path) != 0) in_order.push_back(path);

  // A log at the top level makes the archive's top the library root. The files below "ostrel/" are
  // then no longer at library paths, and only notes.log is offered.
  auto with_top_log = entries_of(files, "ostrel/");
  with_top_log.push_back({"notes.log", "n"});
  // A library may lie at the top or up to two folders down; at three it is not found. In names.zip
  // the climbing name is dropped, the leading slash removed and the "." resolved. A format of 2 or
  // 7 is refused as newer, but the text "2" is not, and a created value of the wrong type does no
  // harm. Two manifests run together are unreadable.
  const std::vector<ArchiveCase> cases = {
      {"top.zip", with_manifest("", manifest), in_order, ""},
      {"one.zip", entries_of(files, "ostrel/"), in_order, ""},
      {"two.zip", with_manifest("home/.ostrel/", manifest), in_order, ""},
      {"three.zip", entries_of(files, "a/b/c/"), {}, "No Ostrel library was found in {}."},
      {"top_log.zip", with_top_log, {"notes.log"}, ""},
      {"names.zip",
       {{"scans/", ""}, {"../film_db.json", "{}"}, {"/processing_profiles.json", "{}"}, {"logs\\", ""},
        {"scans/r/./image.tiff", "i"}},
       {"processing_profiles.json", "scans/r/image.tiff"},
       ""},
      {"newer.zip", with_manifest("", R"({"format": 2})"), {}, manifest_newer},
      {"newer_one.zip", with_manifest("x/", R"({"format": 7})"), {}, manifest_newer},
      {"trailing.zip", with_manifest("", manifest + manifest), {}, "the export's manifest is unreadable"},
      {"old.zip", with_manifest("", R"({"format": 1, "created": 5})"), in_order, ""},
      {"text_format.zip", with_manifest("", R"({"format": "2"})"), in_order, ""},
  };
  for (const auto& c : cases) {
    const auto path = base / c.name;
    write_zip(path, c.entries);
    const auto inv = inspect_transfer_source(TransferSource::archive(path.string()), std::nullopt);
    if (!c.error.empty()) {
      std::string message = c.error;
      // Messages without the placeholder, such as the one for a newer export, are compared as they
      // stand.
      if (const auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, path.string());
      EXPECT_EQ(error_of(inv), message) << c.name;
      continue;
    }
    ASSERT_TRUE(inv.ok()) << c.name << ": " << inv.error().chain();
    EXPECT_TRUE(inv->is_archive);
    EXPECT_EQ(inv->root, "");
    EXPECT_EQ(item_paths(*inv), c.items) << c.name;
    // Each item names its own entry.
    for (const auto& item : inv->items) {
      ASSERT_TRUE(item.entry_index.has_value());
      // The index counts all entries of the archive, dropped ones included: in names.zip,
      // processing_profiles.json is entry 2 and the image entry 4.
      const auto& entry = c.entries[*item.entry_index];
      // Only the last component is compared, since the raw name may carry a prefix or a "./". For
      // a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
      // used.
      EXPECT_TRUE(entry.name.ends_with(item.path.substr(item.path.rfind('/') + 1))) << entry.name;
      EXPECT_EQ(item.size, entry.bytes.size()) << entry.name;
    }
  }
}

TEST(TransferJob, ArchiveRollsAndTalliesMatchTheFolder) {
  const auto base = fresh_folder("job_archive_rolls");
  auto files = sample_library_files();
  files.push_back({"scans/broken/image.tiff", "b"});
  // The JSON breaks off inside the name, and the typed roll below has a number for its name. Both
  // rolls must still be listed, with an empty title.
  files.push_back({"scans/broken/session.json", "{\"scan\": {\"name\": \"cut"});
  files.push_back({"scans/typed/image.tiff", "t"});
  files.push_back({"scans/typed/session.json", R"({"scan": {"name": 5}})"});
  write_library(base / "lib", files);
  write_zip(base / "lib.zip", entries_of(files, "ostrel/"));
  const auto folder = inspect_transfer_source(TransferSource::folder((base / "lib").string()), std::nullopt);
  const auto archive = inspect_transfer_source(TransferSource::archive((base / "lib.zip").string()), std::nullopt);
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(archive.ok()) << archive.error().chain();
  // By name the rolls are broken, city, lakes and typed, which fixes the indices used below.
  ASSERT_EQ(archive->rolls.size(), 4u);
  EXPECT_EQ(archive->rolls[0].name, "broken");
  EXPECT_EQ(archive->rolls[0].title, "");
  EXPECT_EQ(archive->rolls[2].title, "Lakes, day 2");
  EXPECT_EQ(archive->rolls[3].title, "");
  EXPECT_EQ(archive->rolls, folder->rolls);
  // Pointers to members let one comparison cover the five tallies of both inventories.
  for (auto tally : {&TransferInventory::films, &TransferInventory::scanners, &TransferInventory::profiles,
                     &TransferInventory::settings, &TransferInventory::logs})
    EXPECT_EQ((*archive).*tally, (*folder).*tally);
}

// An entry the reader cannot decode is listed all the same (it fails only
// when it is copied); an entry whose local header cannot be read ends the
// job.
TEST(TransferJob, ArchiveEntriesAreOpenedOnceWhileListing) {
  const auto base = fresh_folder("job_archive_entries");
  const auto odd_method = base / "odd_method.zip";
  write_zip(odd_method, {{"logs/odd.log", "odd", ZIP_CM_STORE}, {"film_db.json", "{}"}});
  // The zip has to be complete before this call, which changes the method recorded in the finished
  // file.
  record_method(odd_method, 97);
  const auto listed = inspect_transfer_source(TransferSource::archive(odd_method.string()), std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error().chain();
  EXPECT_EQ(item_paths(*listed), (std::vector<std::string>{"logs/odd.log", "film_db.json"}));

  const auto damaged = base / "damaged.zip";
  write_zip(damaged, {{"logs/a.log", "a", ZIP_CM_STORE}, {"film_db.json", "{}"}});
  // The central directory places the first entry's local header past the end of the file.
  patch_first_entry(damaged, std::nullopt, 42, 0x00ffffff, 4);
  const auto failed = inspect_transfer_source(TransferSource::archive(damaged.string()), std::nullopt);
  // The error names the entry, and no partial inventory comes back, although film_db.json comes
  // after the damaged entry.
  EXPECT_EQ(error_of(failed), "cannot read logs/a.log from the archive");
}

TEST(TransferJob, ErrorsReachTheDialogAsOneText) {
  const auto base = fresh_folder("job_text");
  write_file(base / "not.zip", "plain text");
  const auto r = library_job(TransferSource::archive((base / "not.zip").string()), std::nullopt);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, because the reason after the colon is not fixed here.
  EXPECT_TRUE(r.error().starts_with((base / "not.zip").string() + " is not a readable .zip file: ")) << r.error();
  // The fixed text after the path is 30 characters long, so a greater size proves that a reason
  // follows it.
  EXPECT_GT(r.error().size(), (base / "not.zip").string().size() + 30);
}

TEST(TransferJob, ReportsProgressAndStopsWhenCancelled) {
  const auto lib = fresh_folder("job_progress");
  write_library(lib, sample_library_files());
  std::vector<std::string> lines;
  std::atomic<bool> cancel = false;
  // The control refers to lines and cancel without owning them, so both must outlive it. Each line
  // is copied into a string, as a view need not stay valid after the callback returns.
  TransferJobControl control{[&](std::string_view line) { lines.emplace_back(line); }, &cancel};
  ASSERT_TRUE(inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt, control).ok());
  // The whole sequence is compared, so a new progress message anywhere in the folder path changes
  // this list. Rolls are numbered from 1.
  const std::vector<std::string> expected = {"Reading " + lib.string() + "…", "Reading roll 1 of 2…",
                                             "Reading roll 2 of 2…"};
  EXPECT_EQ(lines, expected);
  // The flag is set before the second run starts, so that run must end with an error, not an
  // inventory, though the same folder was read without trouble above.
  cancel = true;
  EXPECT_EQ(error_of(inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt, control)),
            "cancelled");
}

}  // namespace
