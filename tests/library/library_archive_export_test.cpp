#include "library/library_archive_export.h"

#include "base/file_io.h"
#include "library/library_transfer.h"
#include "archive_fixture.h"
#include "library_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

using namespace ostrel::library;
using namespace ostrel::testing;
using ostrel::read_whole_file;
namespace fs = std::filesystem;

const std::string H = "0123456789abcdef01234567";

const auto everything = choose_everything;

TransferInventory inventory_of(const fs::path& folder) {
  auto inv = inspect_transfer_source(TransferSource::folder(folder.string()), std::nullopt);
  EXPECT_TRUE(inv.ok()) << inv.error().chain();
  return inv.ok() ? std::move(inv).value() : TransferInventory{};
}

// A one-roll library: its scan file, a preview, the session and the
// library's settings of every category.
std::vector<LibraryFile> one_roll_library() {
  return {
      {".ostrel-library", "marker"},
      {"film_db.json", R"({"entries": [{"id": "portra"}, {"id": "gold"}]})"},
      {"processing_profiles.json", R"({"profiles": [{"id": "soft"}]})"},
      {"export_settings.json", "{}"},
      {"run.log", "a log line\n"},
      {H + "/calibration.json", "{\"gain\": 1}"},
      {"scans/lakes/image.tiff", std::string(300'000, 'i')},
      {"scans/lakes/preview.png", std::string(2000, 'p')},
      {"scans/lakes/session.json", session_with_title("\"Lakes\"") + std::string(5000, ' ')},
  };
}

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint64_t size = 0;
  uint32_t mode = 0;
  std::string bytes;
};

// The archive as a second reader sees it.
std::vector<Entry> read_archive(const fs::path& path) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << err;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e{st.name, st.comp_method, st.size, 0, std::string(st.size, '\0')};
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &os, &attributes);
    e.mode = attributes >> 16;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.bytes.data(), e.bytes.size()), static_cast<zip_int64_t>(e.bytes.size())) << e.name;
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(za);
  return out;
}

fs::path archive_out(const std::string& name) {
  const auto folder = fs::path(OSTREL_TEST_OUT) / "library_archive";
  fs::create_directories(folder);
  fs::remove(folder / name);
  fs::remove(folder / (name + ".part"));
  return folder / name;
}

TEST(ArchiveExport, OneRollLibraryWithEverythingChosen) {
  const auto lib = fresh_folder("export_one_roll");
  write_library(lib, one_roll_library());
  // 14:05:59 local time is kept as 14:05:58: the archive counts in two seconds.
  std::tm local{};
  local.tm_year = 2024 - 1900, local.tm_mon = 2, local.tm_mday = 5, local.tm_hour = 14, local.tm_min = 5;
  local.tm_sec = 59, local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (lib / "scans/lakes/session.json").c_str(), times, 0), 0);

  const auto inv = inventory_of(lib);
  const auto destination = archive_out("one-roll.zip");
  TransferProgress progress;
  const auto summary = export_library_archive(destination, everything(inv), inv, progress);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();

  const auto entries = read_archive(destination);
  ASSERT_EQ(entries.size(), inv.items.size() + 1);
  EXPECT_EQ(entries[0].name, "ostrel-library.json");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_NE(entries[0].bytes.find("\"format\": 1"), std::string::npos) << entries[0].bytes;
  for (size_t i = 0; i < inv.items.size(); ++i) {
    const auto& e = entries[i + 1];
    EXPECT_EQ(e.name, inv.items[i].path);
    EXPECT_EQ(e.bytes, read_whole_file(lib / e.name).value_or("<unreadable>")) << e.name;
    EXPECT_EQ(e.mode, 0100644u) << e.name;
    const bool stored = e.name.ends_with(".tiff") || e.name.ends_with(".png");
    EXPECT_EQ(e.method, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
  }

  zip_uint16_t dos_time = 0, dos_date = 0;
  {
    // The DOS fields as stored in the central directory record.
    const std::string bytes = read_whole_file(destination).value_or("");
    const size_t central = bytes.find(std::string("PK\x01\x02", 4) );
    size_t at = central;
    while (at != std::string::npos) {
      const uint16_t name_len = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
      if (bytes.compare(at + 46, name_len, "scans/lakes/session.json") == 0) {
        dos_time = static_cast<uint8_t>(bytes[at + 12]) | static_cast<uint8_t>(bytes[at + 13]) << 8;
        dos_date = static_cast<uint8_t>(bytes[at + 14]) | static_cast<uint8_t>(bytes[at + 15]) << 8;
      }
      at = bytes.find(std::string("PK\x01\x02", 4), at + 4);
    }
  }
  EXPECT_EQ(dos_date, ((2024 - 1980) << 9) | (3 << 5) | 5);
  EXPECT_EQ(dos_time, (14 << 11) | (5 << 5) | 29);

  TransferSummary expected;
  expected.rolls.added = 1;
  expected.films.added = 2;
  expected.profiles.added = 1;
  expected.scanners.added = 1;
  expected.settings.added = 1;
  expected.logs.added = 1;
  expected.bytes = fs::file_size(destination);
  EXPECT_EQ(*summary, expected);
  EXPECT_EQ(progress.total.load(), chosen_transfer_bytes(inv.items, everything(inv)));
  EXPECT_EQ(progress.done.load(), progress.total.load());
  EXPECT_FALSE(fs::exists(destination.string() + ".part"));
}

// A reader written elsewhere lists the same entries in the same order, each
// stored or deflated as its kind asks.
TEST(ArchiveExport, ReadableByAnotherZipReader) {
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const auto lib = fresh_folder("export_python");
  write_library(lib, one_roll_library());
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("python.zip");
  TransferProgress progress;
  ASSERT_TRUE(export_library_archive(destination, everything(inv), inv, progress).ok());
  const std::string command = "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "for i in z.infolist(): print(i.filename, i.compress_type)' " +
                              destination.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) listing.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << listing;
  std::string expected = "ostrel-library.json 8\n";
  for (const auto& item : inv.items)
    expected += item.path + (item.path.ends_with(".tiff") || item.path.ends_with(".png") ? " 0\n" : " 8\n");
  EXPECT_EQ(listing, expected);
}

TEST(ArchiveExport, ChoosesRollsAndCategories) {
  const auto lib = fresh_folder("export_choice");
  auto files = one_roll_library();
  files.push_back({"scans/city/image.tiff", "city"});
  files.push_back({"scans/city/a/b/deep.json", "deep"});
  write_library(lib, files);
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("choice.zip");
  TransferChoice choice;
  choice.rolls = {"city"};
  choice.logs = true;
  TransferProgress progress;
  const auto summary = export_library_archive(destination, choice, inv, progress);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  std::vector<std::string> names;
  for (const auto& e : read_archive(destination)) names.push_back(e.name);
  std::vector<std::string> expected = {"ostrel-library.json"};
  for (const auto& item : inv.items)
    if (item.kind.roll == "city" || item.kind.category == TransferCategory::logs) expected.push_back(item.path);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(summary->rolls.added, 1u);
  EXPECT_EQ(summary->logs.added, 1u);
  EXPECT_EQ(summary->films.added, 0u);

  // Nothing chosen: the manifest alone.
  TransferProgress none;
  ASSERT_TRUE(export_library_archive(destination, TransferChoice{}, inv, none).ok());
  ASSERT_EQ(read_archive(destination).size(), 1u);
}

// A cancel, whenever it comes, leaves neither the archive nor its working
// file, and an earlier archive of that name as it was.
TEST(ArchiveExport, CancelLeavesNothingBehind) {
  const auto lib = fresh_folder("export_cancel");
  auto files = one_roll_library();
  files.push_back({"scans/big/image.tiff", std::string(size_t{96} << 20, 'b')});
  write_library(lib, files);
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("cancel.zip");
  write_file(destination, "an earlier archive");

  {
    TransferProgress progress;
    progress.cancel = true;
    const auto r = export_library_archive(destination, everything(inv), inv, progress);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_cancelled(r.error())) << r.error().chain();
    EXPECT_EQ(progress.done.load(), 0u);
  }
  {
    // Cancelled while the large file is being copied.
    TransferProgress progress;
    std::atomic<uint64_t> done_at_cancel{0};
    std::thread spy([&] {
      while (progress.done.load() < (uint64_t{3} << 20)) std::this_thread::yield();
      progress.cancel = true;
      done_at_cancel = progress.done.load();
    });
    const auto r = export_library_archive(destination, everything(inv), inv, progress);
    spy.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_cancelled(r.error())) << r.error().chain();
    EXPECT_EQ(r.error().chain(), "cancelled");
    EXPECT_LE(progress.done.load(), done_at_cancel.load() + (uint64_t{1} << 20));
  }
  EXPECT_EQ(read_whole_file(destination), "an earlier archive");
  EXPECT_FALSE(fs::exists(destination.string() + ".part"));
}

TEST(ArchiveExport, Refusals) {
  const auto lib = fresh_folder("export_refusals");
  write_library(lib, one_roll_library());
  const auto inv = inventory_of(lib);
  const auto out = fresh_folder("export_refusals_out");

  // An archive's inventory is no library folder.
  TransferInventory from_archive = inv;
  from_archive.is_archive = true;
  TransferProgress p1;
  auto r = export_library_archive(out / "a.zip", everything(inv), from_archive, p1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "only a library folder can be exported");

  // A destination folder that does not exist.
  TransferProgress p2;
  r = export_library_archive(out / "missing" / "a.zip", everything(inv), inv, p2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cannot write " + (out / "missing" / "a.zip.part").string());

  // A library file that went missing after the inventory.
  fs::remove(lib / "run.log");
  TransferProgress p3;
  r = export_library_archive(out / "a.zip", everything(inv), inv, p3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cannot read " + (lib / "run.log").string());

  // An item whose path climbs out of the library.
  TransferInventory climbing = inventory_of(lib);
  climbing.items.push_back({std::nullopt, "logs/../../secret.log", {TransferCategory::logs, {}}, 1});
  TransferProgress p4;
  r = export_library_archive(out / "a.zip", everything(climbing), climbing, p4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "unsafe path in archive: logs/../../secret.log");
  EXPECT_TRUE(fs::is_empty(out)) << "left behind in " << out;
}

// What the export writes, the transfer job reads back as the same library.
TEST(ArchiveExport, InventoryOfTheArchiveMatchesTheLibrary) {
  const auto lib = fresh_folder("export_round_trip");
  write_library(lib, one_roll_library());
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("round-trip.zip");
  TransferProgress progress;
  ASSERT_TRUE(export_library_archive(destination, everything(inv), inv, progress).ok());
  const auto back = inspect_transfer_source(TransferSource::archive(destination.string()), std::nullopt);
  ASSERT_TRUE(back.ok()) << back.error().chain();
  ASSERT_EQ(back->items.size(), inv.items.size());
  for (size_t i = 0; i < inv.items.size(); ++i) {
    EXPECT_EQ(back->items[i].path, inv.items[i].path);
    EXPECT_EQ(back->items[i].size, inv.items[i].size);
    EXPECT_EQ(back->items[i].entry_index, std::optional<uint64_t>(i + 1));
  }
  EXPECT_EQ(back->rolls, inv.rolls);
  EXPECT_EQ(back->films, inv.films);
}

// The export as the dialog starts it: one event, then a repaint.
TEST(ArchiveExport, ThreadSendsOneEvent) {
  const auto lib = fresh_folder("export_thread");
  write_library(lib, one_roll_library());
  auto inv = std::make_shared<const TransferInventory>(inventory_of(lib));
  const auto event = one_thread_event([&](auto events, auto repaint) {
    return start_library_archive_export(events, archive_out("thread.zip"), everything(*inv), inv,
                                        std::make_shared<TransferProgress>(), repaint);
  });
  ASSERT_TRUE(event && event->ok()) << (event ? event->error().chain() : "no event");
  EXPECT_EQ(event->value().rolls.added, 1u);
}

}  // namespace
