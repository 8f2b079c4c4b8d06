#include "library/library_archive_import.h"

#include "archive_fixture.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "library/library_archive_export.h"
#include "library/library_transfer.h"
#include "library_fixture.h"
#include "library_trees.h"
#include "records/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace ostrel::library;
using namespace ostrel::testing;
using ostrel::read_whole_file;
using ostrel::library::testing::tree_of;
namespace fs = std::filesystem;

const std::string IMPORTED_H = "0123456789abcdef01234567";

TransferInventory inventory(const TransferSource& source, const fs::path& library) {
  auto inv = inspect_transfer_source(source, library.string());
  EXPECT_TRUE(inv.ok()) << inv.error().chain();
  return inv.ok() ? std::move(inv).value() : TransferInventory{};
}

// The sample library exported as an archive, as another computer would
// send it.
fs::path sample_archive(const std::string& name, std::vector<LibraryFile> files = sample_library_files()) {
  const auto source = fresh_folder(name + "_source");
  write_library(source, files);
  const auto inv = inspect_transfer_source(TransferSource::folder(source.string()), std::nullopt);
  EXPECT_TRUE(inv.ok());
  const fs::path archive = fresh_folder(name + "_archive") / "library.zip";
  TransferProgress progress;
  const auto exported = export_library_archive(archive, choose_everything(*inv), *inv, progress);
  EXPECT_TRUE(exported.ok()) << exported.error().chain();
  return archive;
}

ostrel::Result<TransferSummary> import_everything(const fs::path& archive, const fs::path& library, bool replace,
                                                  const std::optional<std::string>& open_roll = std::nullopt) {
  const auto inv = inventory(TransferSource::archive(archive.string()), library);
  TransferProgress progress;
  return import_library_archive(inv, choose_everything(inv), replace, open_roll, library, progress);
}

ostrel::records::Value json_at(const fs::path& path) {
  auto parsed = ostrel::records::parse_json(read_whole_file(path).value_or("<missing>"));
  EXPECT_TRUE(parsed.ok()) << path;
  return parsed.ok() ? std::move(parsed).value() : ostrel::records::Value();
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every path below `folder` whose last name begins with ".import-" or ends
// in ".part".
std::vector<std::string> working_leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& [path, what] : tree_of(folder)) {
    const std::string name = fs::path(path).filename().string();
    if (name.starts_with(".import-") || name.starts_with(".replaced-") || name.ends_with(".part"))
      found.push_back(path);
  }
  return found;
}

TEST(ArchiveImport, IntoAnEmptyLibrary) {
  const auto archive = sample_archive("import_empty");
  const auto library = fresh_folder("import_empty_library") / "not yet";
  const auto inv = inventory(TransferSource::archive(archive.string()), library);
  TransferProgress progress;
  const auto summary = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();

  std::map<std::string, std::string> expected;
  uint64_t copied = 0;
  for (const auto& [path, bytes] : sample_library_files()) {
    if (!classify_library_path(path) || path.starts_with("scans/unscanned")) continue;
    if (path != "film_db.json" && path != "processing_profiles.json") {
      expected[path] = bytes;
      copied += bytes.size();
    }
  }
  for (const auto& [path, bytes] : expected) EXPECT_EQ(read_whole_file(library / path), bytes) << path;
  // The record without an id stays behind.
  EXPECT_EQ(json_at(library / "film_db.json"),
            ostrel::records::Value::parse(R"({"entries": [{"id": "portra"}, {"id": "gold"}]})"));
  EXPECT_EQ(json_at(library / "processing_profiles.json"),
            ostrel::records::Value::parse(R"({"profiles": [{"id": "soft"}]})"));
  EXPECT_FALSE(fs::exists(library / "scans/unscanned"));
  EXPECT_TRUE(working_leftovers(library).empty());

  TransferSummary want;
  want.rolls.added = 2;
  want.films.added = 2;
  want.profiles.added = 1;
  want.scanners.added = 1;
  want.settings.added = 2;
  want.logs.added = 2;
  want.bytes = copied;
  EXPECT_EQ(*summary, want);
  EXPECT_EQ(progress.done.load(), copied);
  EXPECT_EQ(progress.total.load(), copied);
}

// An archive that names one path twice: the copies are written in the
// archive's order, so the last one is what the library keeps, and the path
// is counted once. Each kind of destination is tried: a settings file and a
// log (written beside their names and renamed in groups) and a roll's file
// (written into the roll's staging folder).
TEST(ArchiveImport, APathNamedTwiceKeepsItsLastCopy) {
  struct Case {
    std::string path;
    std::string twin;  // the same length, renamed onto `path` in the archive
    TransferCounts TransferSummary::*category;
    TransferCounts want;
  };
  const std::vector<Case> cases = {
      {"exif_defaults.json", "exif_defaults.jso!", &TransferSummary::settings, {2, 0, 0}},
      {"logs/2026/old.log", "logs/2026/old.lo!", &TransferSummary::logs, {2, 0, 0}},
      {"scans/lakes/thumbs/1.png", "scans/lakes/thumbs/1.pn!", &TransferSummary::rolls, {2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto folder = fresh_folder("import_twice");
    const auto archive = folder / "twice.zip";
    // The later copy right after the first, in the same group of files,
    // and longer, so that a leftover of the first shows.
    auto entries = entries_of(sample_library_files());
    const auto first = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == c.path; });
    ASSERT_NE(first, entries.end());
    entries.insert(first + 1, {c.twin, "the later copy of " + c.path});
    write_zip(archive, entries);
    rename_entries(archive, c.twin, c.path);
    const auto library = folder / "library";
    const auto inv = inventory(TransferSource::archive(archive.string()), library);
    TransferProgress progress;
    const auto summary = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(read_whole_file(library / c.path), "the later copy of " + c.path);
    EXPECT_EQ((*summary).*(c.category), c.want);
    EXPECT_TRUE(working_leftovers(library).empty());
  }
}

// A library folder copied from another computer comes in as an archive does.
TEST(ArchiveImport, FromAFolder) {
  const auto source = fresh_folder("import_folder_source") / ".ostrel";
  write_library(source, sample_library_files());
  const auto library = fresh_folder("import_folder_library");
  const auto inv = inventory(TransferSource::folder(source.parent_path().string()), library);
  TransferProgress progress;
  const auto summary = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_EQ(summary->rolls.added, 2u);
  for (const auto& item : inv.items) EXPECT_TRUE(fs::exists(library / item.path)) << item.path;
  EXPECT_EQ(tree_of(library / "scans/lakes"), tree_of(source / "scans/lakes"));
  EXPECT_EQ(tree_of(library / "logs"), tree_of(source / "logs"));
  EXPECT_FALSE(fs::exists(library / "scans/unscanned"));
  EXPECT_FALSE(fs::exists(library / "location.json"));
}

// Importing the same again without replacing finds everything here and
// rewrites nothing.
TEST(ArchiveImport, AgainWithoutReplacing) {
  const auto archive = sample_archive("import_again");
  const auto library = fresh_folder("import_again_library");
  ASSERT_TRUE(import_everything(archive, library, false).ok());
  const auto before = tree_of(library);
  const ino_t films = inode_of(library / "film_db.json");
  const ino_t profiles = inode_of(library / "processing_profiles.json");

  const auto summary = import_everything(archive, library, false);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  TransferSummary want;
  want.rolls.already_here = 2;
  want.films.already_here = 2;
  want.profiles.already_here = 1;
  want.scanners.already_here = 1;
  want.settings.already_here = 2;
  want.logs.already_here = 2;
  EXPECT_EQ(*summary, want);
  EXPECT_EQ(tree_of(library), before);
  EXPECT_EQ(inode_of(library / "film_db.json"), films);
  EXPECT_EQ(inode_of(library / "processing_profiles.json"), profiles);
}

TEST(ArchiveImport, ReplacingSwapsRollsAndRecords) {
  auto files = sample_library_files();
  files.push_back({"film_db.json", R"({"entries": [{"id": "portra", "iso": 160}, {"id": "gold", "iso": 200}]})"});
  files.push_back({"processing_profiles.json", R"({"profiles": [{"id": "soft", "film_ids": ["portra", "x", "x"]}]})"});
  const auto archive = sample_archive("import_replace", files);
  const auto library = fresh_folder("import_replace_library");
  write_library(library,
                {
                    {"scans/lakes/image.tiff", "old scan"},
                    {"scans/lakes/only-here.txt", "mine"},
                    {"scans/city/image.tiff", "the open roll"},
                    {"run.log", "this computer's log"},
                    {"film_db.json", R"({"version": 3, "entries": [{"id": "gold", "mine": true}, {"id": "ektar"}]})"},
                    {"processing_profiles.json", R"({"profiles": [{"id": "mine", "film_ids": ["portra", "gold"]}]})"},
                });
  const auto summary = import_everything(archive, library, true, "city");
  ASSERT_TRUE(summary.ok()) << summary.error().chain();

  // The roll came in whole: what only this computer's copy had is gone.
  EXPECT_EQ(read_whole_file(library / "scans/lakes/image.tiff"), std::string(1000, 'i'));
  EXPECT_TRUE(fs::exists(library / "scans/lakes/thumbs/1.png"));
  EXPECT_FALSE(fs::exists(library / "scans/lakes/only-here.txt"));
  EXPECT_EQ(read_whole_file(library / "scans/city/image.tiff"), "the open roll");
  EXPECT_EQ(read_whole_file(library / "run.log"), "a log line\n");
  EXPECT_TRUE(working_leftovers(library).empty()) << working_leftovers(library).front();

  // Replaced in place, appended after, and the document's other keys kept.
  EXPECT_EQ(
      json_at(library / "film_db.json"),
      ostrel::records::Value::parse(
          R"({"version": 3, "entries": [{"id": "gold", "iso": 200}, {"id": "ektar"}, {"id": "portra", "iso": 160}]})"));
  EXPECT_EQ(read_whole_file(library / "film_db.json").value_or("").substr(0, 17), "{\n  \"entries\": [\n");
  // The imported profile keeps its films; the library's loses the one it shared.
  EXPECT_EQ(
      json_at(library / "processing_profiles.json"),
      ostrel::records::Value::parse(
          R"({"profiles": [{"id": "mine", "film_ids": ["gold"]}, {"id": "soft", "film_ids": ["portra", "x"]}]})"));

  EXPECT_EQ(summary->rolls, (TransferCounts{0, 1, 1}));
  EXPECT_EQ(summary->films, (TransferCounts{1, 1, 0}));
  EXPECT_EQ(summary->profiles, (TransferCounts{1, 0, 0}));
  EXPECT_EQ(summary->logs, (TransferCounts{1, 1, 0}));
}

TEST(ArchiveImport, DamagedLibraryFileIsLeftAlone) {
  const auto archive = sample_archive("import_damaged");
  const auto library = fresh_folder("import_damaged_library");
  write_library(library, {{"processing_profiles.json", "{\"profiles\": [oops"}});
  const auto r = import_everything(archive, library, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, (library / "processing_profiles.json").string() + " is damaged; not importing into it");
  EXPECT_NE(r.error().cause, nullptr);
  EXPECT_EQ(read_whole_file(library / "processing_profiles.json"), "{\"profiles\": [oops");
  // Files and rolls come after the merges, and were not begun.
  EXPECT_FALSE(fs::exists(library / "run.log"));
  EXPECT_FALSE(fs::exists(library / "scans/lakes"));
}

TEST(ArchiveImport, InvalidImportedRecordsFile) {
  auto files = sample_library_files();
  files.push_back({"film_db.json", R"({"entries": {"id": "portra"}})"});
  const auto archive = sample_archive("import_invalid", files);
  const auto library = fresh_folder("import_invalid_library");
  const auto r = import_everything(archive, library, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "the imported film_db.json is not valid");
  EXPECT_FALSE(fs::exists(library / "film_db.json"));
}

TEST(ArchiveImport, RefusesTheLibraryItselfThroughALink) {
  const auto folder = fresh_folder("import_self");
  const auto library = folder / "library";
  write_library(library, sample_library_files());
  fs::create_directory_symlink(library, folder / "link");
  const auto before = tree_of(library);
  const auto inv = inventory(TransferSource::folder((folder / "link").string()), library);
  TransferProgress progress;
  const auto r = import_library_archive(inv, choose_everything(inv), true, std::nullopt, library, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "That folder is this computer's own Ostrel library.");
  EXPECT_EQ(tree_of(library), before);
}

// What an import that was killed left in "scans" is put right at the start
// of the next: staging folders go, a roll set aside returns to its empty
// place, and one whose replacement is in place goes.
TEST(ArchiveImport, PutsRightWhatAnEarlierImportLeft) {
  const auto archive = sample_archive("import_leftovers");
  const auto library = fresh_folder("import_leftovers_library");
  write_library(library, {
                             {"scans/.import-lakes/image.tiff", "half"},
                             {"scans/.import-/x", "bare prefix"},
                             {"scans/x.import-y/image.tiff", "a roll of its own"},
                             {"scans/.replaced-city/image.tiff", "the only copy of city"},
                             {"scans/old/image.tiff", "new copy"},
                             {"scans/.replaced-old/image.tiff", "old copy"},
                         });
  const auto inv = inventory(TransferSource::archive(archive.string()), library);
  TransferChoice logs_only;
  logs_only.logs = true;
  TransferProgress progress;
  ASSERT_TRUE(import_library_archive(inv, logs_only, false, std::nullopt, library, progress).ok());
  const std::map<std::string, std::string> scans = {
      {"city", "folder"},       {"city/image.tiff", "file:the only copy of city"},
      {"old", "folder"},        {"old/image.tiff", "file:new copy"},
      {"x.import-y", "folder"}, {"x.import-y/image.tiff", "file:a roll of its own"},
  };
  EXPECT_EQ(tree_of(library / "scans"), scans);
}

TEST(ArchiveImport, CancelInALargeRollKeepsWhatCameBefore) {
  auto files = sample_library_files();
  files.push_back({"scans/zeta/image.tiff", std::string(size_t{64} << 20, 'z')});
  const auto archive = sample_archive("import_cancel", files);
  const auto library = fresh_folder("import_cancel_library");
  const auto inv = inventory(TransferSource::archive(archive.string()), library);
  const auto choice = choose_everything(inv);
  uint64_t before_zeta = 0;
  for (const auto& item : inv.items)
    if (item.kind.roll != "zeta" && item.path != "film_db.json" && item.path != "processing_profiles.json")
      before_zeta += item.size;
  TransferProgress progress;
  std::atomic<uint64_t> done_at_cancel{0};
  std::thread spy([&] {
    while (progress.done.load() < before_zeta + (uint64_t{2} << 20)) std::this_thread::yield();
    progress.cancel = true;
    done_at_cancel = progress.done.load();
  });
  const auto r = import_library_archive(inv, choice, false, std::nullopt, library, progress);
  spy.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is_cancelled(r.error()));
  EXPECT_EQ(r.error().chain(), "cancelled");
  EXPECT_LE(progress.done.load(), done_at_cancel.load() + (uint64_t{1} << 20));
  EXPECT_TRUE(fs::exists(library / "scans/lakes/image.tiff"));
  EXPECT_TRUE(fs::exists(library / "scans/city/image.tiff"));
  EXPECT_TRUE(fs::exists(library / "run.log"));
  EXPECT_FALSE(fs::exists(library / "scans/zeta"));
  EXPECT_TRUE(working_leftovers(library).empty());
}

// Many small files are brought to the disk in a few groups, not one flush
// each, and no file takes its name before its group is on the disk: every
// working file renamed, and every file of a staged roll swapped in, was
// there when a group sync came.
TEST(ArchiveImport, ManySmallFilesAreSyncedInGroupsBeforeTheyTakeTheirNames) {
  auto files = sample_library_files();
  files.push_back({"scans/many/image.tiff", "a scan"});
  for (int i = 0; i < 600; ++i) {
    files.push_back({fmt::format("logs/{}/{:04}.log", i % 2 == 0 ? "even" : "odd", i), "x"});
    files.push_back({fmt::format("scans/many/{}/{:04}.txt", i % 3, i), "y"});
  }
  const auto archive = sample_archive("import_groups", files);
  const auto library = fresh_folder("import_groups_library");
  const auto inv = inventory(TransferSource::archive(archive.string()), library);

  int syncs = 0;
  std::set<std::string> synced;  // the files there at the last group sync
  int unsynced_names = 0;
  FileOps ops = system_file_ops();
  ops.sync_group = [&](ostrel::GroupSync& group) {
    ++syncs;
    synced.clear();
    for (const auto& [path, what] : tree_of(library))
      if (what.starts_with("file:")) synced.insert(path);
    return group.sync();
  };
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    const std::string name = from.filename().string();
    const std::string relative = fs::relative(from, library).string();
    if (name.ends_with(".part") && !synced.contains(relative)) ++unsynced_names;
    if (name.starts_with(".import-"))
      for (const auto& [path, what] : tree_of(from))
        if (what.starts_with("file:") && !synced.contains(relative + "/" + path)) ++unsynced_names;
    return system_file_ops().rename(from, to);
  };
  TransferProgress progress;
  const auto r = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress, ops);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->logs.added, 602u);  // with the sample's own two
  EXPECT_EQ(r->rolls.added, 3u);
  EXPECT_EQ(unsynced_names, 0);
  // Two log folders of 300 files and the sample's loose files in a few
  // folders, and one group per roll: far fewer than 1,200.
  EXPECT_LE(syncs, 12);
  EXPECT_EQ(read_whole_file(library / "logs/odd/0599.log"), "x");
  EXPECT_EQ(read_whole_file(library / "scans/many/2/0599.txt"), "y");
  EXPECT_TRUE(working_leftovers(library).empty());
}

// A group that cannot be brought to the disk takes no names: the import
// ends with the folder named, and no file of it is left under its name or
// its working name.
TEST(ArchiveImport, AGroupThatCannotBeSyncedTakesNoNames) {
  const auto archive = sample_archive("import_sync_fails");
  const auto library = fresh_folder("import_sync_fails_library");
  const auto inv = inventory(TransferSource::archive(archive.string()), library);
  FileOps ops = system_file_ops();
  ops.sync_group = [](ostrel::GroupSync&) { return EIO; };
  TransferProgress progress;
  const auto r = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress, ops);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().chain().starts_with(fmt::format("cannot write {}", library.string())));
  EXPECT_TRUE(r.error().chain().ends_with(": Input/output error (os error 5)")) << r.error().chain();
  for (const char* file : {"run.log", "logs/2026/old.log", "exif_defaults.json", IMPORTED_H.c_str()})
    EXPECT_FALSE(fs::exists(library / file)) << file;
  EXPECT_TRUE(working_leftovers(library).empty());
}

// A working file an earlier import left that is a link, or a file with
// another name, stops the import: the message names that file, the one in
// the way, not the file it was to become, and what it reaches keeps its
// bytes.
TEST(ArchiveImport, ALinkedLeftoverWorkingFileIsTheFileNamed) {
  const auto archive = sample_archive("import_linked_part");
  const struct {
    const char* name;
    void (*plant)(const fs::path& kept, const fs::path& part);
    const char* says;
  } cases[] = {
      {"a hard link", [](const fs::path& kept, const fs::path& part) { fs::create_hard_link(kept, part); },
       " has another name outside this folder: it is not changed."},
      {"a symbolic link", [](const fs::path& kept, const fs::path& part) { fs::create_symlink(kept, part); },
       " is a link; nothing is written through it."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fresh_folder(fmt::format("import_linked_part_{}", n++));
    const auto library = folder / "library";
    const auto kept = folder / "elsewhere.log";
    write_file(kept, "kept elsewhere");
    const auto part = library / "logs/2026/old.log.part";
    fs::create_directories(part.parent_path());
    c.plant(kept, part);
    const auto r = import_everything(archive, library, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(),
              fmt::format("cannot write {}: {}{}", (library / "logs/2026/old.log").string(), part.string(), c.says));
    EXPECT_EQ(read_whole_file(kept), "kept elsewhere");
  }
}

// An item never brings more than the size it was listed with, whether an
// archive lies about it or a file grew after it was looked at; and no path
// leaves the library.
TEST(ArchiveImport, SizesAndPathsAreChecked) {
  const auto folder = fresh_folder("import_checked");
  write_zip(folder / "lying.zip", {{"logs/big.log", std::string(100'000, 'x')}});
  record_size(folder / "lying.zip", 10);
  const auto library = folder / "library";
  {
    const auto r = import_everything(folder / "lying.zip", library, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(),
              "copying logs/big.log: logs/big.log holds more than the 10 bytes the archive records for it");
    EXPECT_FALSE(fs::exists(library / "logs/big.log"));
    EXPECT_TRUE(working_leftovers(library).empty());
  }
  {
    const auto source = folder / "source";
    write_library(source, {{"logs/grows.log", "short"}});
    const auto inv = inventory(TransferSource::folder(source.string()), library);
    write_file(source / "logs/grows.log", "a good deal longer now");
    TransferProgress progress;
    const auto r = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), "copying logs/grows.log: it holds more than the 5 bytes listed for it");
    EXPECT_FALSE(fs::exists(library / "logs/grows.log"));
    EXPECT_TRUE(working_leftovers(library).empty());
  }
  {
    TransferInventory inv;
    inv.source = inv.root = (folder / "source").string();
    inv.items = {{std::nullopt, "logs/grows.log", {TransferCategory::logs, {}}, 5},
                 {std::nullopt, "logs/../../evil.log", {TransferCategory::logs, {}}, 1}};
    TransferProgress progress;
    const auto r = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), "unsafe path in archive: logs/../../evil.log");
    EXPECT_FALSE(fs::exists(library / "logs/grows.log"));
  }
}

// A roll whose record is larger than the program reads could never be
// opened: the import refuses it by the size its source lists, before
// anything is extracted, says why and how to go on, and leaves nothing of
// it (nor of the rest) on the disk. Neither source holds the 2 GiB: the
// archive's directory says so of a short entry, the folder's record is a
// sparse file.
TEST(ArchiveImport, ARollWhoseRecordIsTooLargeToReadIsRefused) {
  constexpr uint64_t declared = uint64_t{2} << 30;
  // Named as the dialog lists it: the archive's record gives a title, the
  // folder's sparse one none.
  const auto refusal = [](const std::string& named) {
    return "The roll " + named +
           " was not imported: its record (session.json) is 2.1 GB, more than the 268 MB Ostrel reads, so the roll "
           "could not be opened. Leave this roll out to import the rest.";
  };
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "folder");
    const auto folder = fresh_folder(archive ? "import_big_record_zip" : "import_big_record_folder");
    const auto library = folder / "library";
    TransferSource source = TransferSource::folder((folder / "source").string());
    if (archive) {
      // The record first: the header patch below rewrites the first entry.
      write_zip(folder / "big.zip", {{"scans/big/session.json", session_with_title("\"Lakes\"")},
                                     {"scans/big/image.tiff", std::string(300, 'b')},
                                     {"scans/fine/image.tiff", std::string(200, 'f')},
                                     {"logs/ostrel.log", "a line"}});
      record_size(folder / "big.zip", static_cast<uint32_t>(declared));
      source = TransferSource::archive((folder / "big.zip").string());
    } else {
      write_library(folder / "source", {{"scans/big/image.tiff", std::string(300, 'b')},
                                        {"scans/big/session.json", ""},
                                        {"scans/fine/image.tiff", std::string(200, 'f')},
                                        {"logs/ostrel.log", "a line"}});
      fs::resize_file(folder / "source/scans/big/session.json", declared);
    }
    const auto inv = inventory(source, library);
    const auto listed = std::find_if(inv.items.begin(), inv.items.end(),
                                     [](const TransferItem& i) { return i.path == "scans/big/session.json"; });
    ASSERT_NE(listed, inv.items.end());
    ASSERT_EQ(listed->size, declared) << "the source lists the record's size";
    TransferProgress progress;
    const auto r = import_library_archive(inv, choose_everything(inv), false, std::nullopt, library, progress);
    ASSERT_FALSE(r.ok()) << "a roll that cannot be opened was imported";
    EXPECT_EQ(r.error().chain(), refusal(archive ? "\"Lakes\" (big)" : "\"big\""));
    EXPECT_FALSE(fs::exists(library / "scans/big")) << "the refused roll is on the disk";
    EXPECT_FALSE(fs::exists(library / "scans/fine")) << "nothing is written before the refusal";
    EXPECT_FALSE(fs::exists(library / "logs/ostrel.log"));
    EXPECT_TRUE(working_leftovers(library).empty());

    // Left out, the rest comes in.
    TransferChoice rest = choose_everything(inv);
    rest.rolls.erase("big");
    const auto without = import_library_archive(inv, rest, false, std::nullopt, library, progress);
    ASSERT_TRUE(without.ok()) << without.error().chain();
    EXPECT_EQ(without->rolls.added, 1u);
    EXPECT_EQ(read_whole_file(library / "scans/fine/image.tiff"), std::string(200, 'f'));
    EXPECT_FALSE(fs::exists(library / "scans/big"));
  }
}

TEST(ArchiveImport, ThreadSendsOneEvent) {
  const auto archive = sample_archive("import_thread");
  const auto library = fresh_folder("import_thread_library");
  auto inv = std::make_shared<const TransferInventory>(inventory(TransferSource::archive(archive.string()), library));
  const auto event = one_thread_event([&](auto events, auto repaint) {
    return start_library_archive_import(events, library, std::nullopt, choose_everything(*inv), inv, false,
                                        std::make_shared<TransferProgress>(), repaint);
  });
  ASSERT_TRUE(event && event->ok()) << (event ? event->error().chain() : "no event");
  EXPECT_EQ(event->value().rolls.added, 2u);
}

}  // namespace
