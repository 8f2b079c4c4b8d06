/*
 * Exports small made-up libraries to ZIP archives and examines the results with libzip, with
 * Python and unzip where installed, from the raw header bytes, and by inspecting or importing the
 * archive again. Most tests take the same path: write_library fills a fresh folder, inventory_of
 * lists it, archive_out clears a destination, and export_library_archive writes the chosen items
 * while counting in a TransferProgress. The inventory has to be taken after the files are written,
 * and its order is the order expected of the entries, which follow a manifest at index 0. Further
 * tests cover cancelling, refusals and the start on a thread.
 */
#include "library/library_archive_export.h"
#include "library/library_archive_import.h"

#include "archive_fixture.h"
#include "base/file_io.h"
#include "library/library_transfer.h"
#include "library_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace {

using namespace ostrel::library;
using namespace ostrel::testing;
using ostrel::read_whole_file;
namespace fs = std::filesystem;

// The folder of calibration.json, which the export's summary counts as one scanner.
const std::string EXPORTED_H = "0123456789abcdef01234567";

const auto everything = choose_everything;

// A failed inspection is recorded as a test failure and yields an empty inventory, so the caller
// goes on without touching a missing value. ASSERT cannot be used here, as it returns without a
// value.
TransferInventory inventory_of(const fs::path& folder) {
  auto inv = inspect_transfer_source(TransferSource::folder(folder.string()), std::nullopt);
  EXPECT_TRUE(inv.ok()) << inv.error().chain();
  return inv.ok() ? std::move(inv).value() : TransferInventory{};
}

// A one-roll library: its scan file, a preview, the session and the
// library's settings of every category.
std::vector<LibraryFile> one_roll_library() {
  // The summary counts what the files hold, not the files: the two entries in film_db.json make
  // two films, the one in processing_profiles.json one profile. The spaces after the session's
  // JSON make it larger without changing its meaning.
  return {
      {".ostrel-library", "marker"},
      {"film_db.json", R"({"entries": [{"id": "portra"}, {"id": "gold"}]})"},
      {"processing_profiles.json", R"({"profiles": [{"id": "soft"}]})"},
      {"export_settings.json", "{}"},
      {"run.log", "a log line\n"},
      {EXPORTED_H + "/calibration.json", "{\"gain\": 1}"},
      {"scans/lakes/image.tiff", std::string(300'000, 'i')},
      {"scans/lakes/preview.png", std::string(2000, 'p')},
      {"scans/lakes/session.json", session_with_title("\"Lakes\"") + std::string(5000, ' ')},
  };
}

// read_archive fills this by position, so the order of the fields matters. The size is the
// uncompressed one, and the mode is the Unix mode with its file type bits.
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
    // The buffer gets the full uncompressed size at once, so a single read has to fill it; a short
    // or failed read shows up in the comparison below.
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
  // Closes the archive without writing, which is enough for one opened read-only.
  zip_discard(za);
  return out;
}

// The folder is shared by the tests and outlives a run, so both the archive and its working file
// are removed first. A ".part" found after an export then comes from that export, and tests need
// different names to stay apart.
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
  // Months count from 0, so 2 is March.
  local.tm_year = 2024 - 1900, local.tm_mon = 2, local.tm_mday = 5, local.tm_hour = 14, local.tm_min = 5;
  local.tm_sec = 59, local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  // Set after write_library, since writing the file would give it a new modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (lib / "scans/lakes/session.json").c_str(), times, 0), 0);

  const auto inv = inventory_of(lib);
  const auto destination = archive_out("one-roll.zip");
  TransferProgress progress;
  const auto summary = export_library_archive(destination, everything(inv), inv, progress);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();

  const auto entries = read_archive(destination);
  // The one entry more is the manifest. It comes first, so item i of the inventory is entry i + 1
  // of the archive.
  ASSERT_EQ(entries.size(), inv.items.size() + 1);
  EXPECT_EQ(entries[0].name, "ostrel-library.json");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_NE(entries[0].bytes.find("\"format\": 1"), std::string::npos) << entries[0].bytes;
  for (size_t i = 0; i < inv.items.size(); ++i) {
    const auto& e = entries[i + 1];
    EXPECT_EQ(e.name, inv.items[i].path);
    // The placeholder makes an unreadable source file fail the comparison; an empty string could
    // match an empty entry.
    EXPECT_EQ(e.bytes, read_whole_file(lib / e.name).value_or("<unreadable>")) << e.name;
    EXPECT_EQ(e.mode, 0100644u) << e.name;
    const bool stored = e.name.ends_with(".tiff") || e.name.ends_with(".png");
    EXPECT_EQ(e.method, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
  }

  // Read from the bytes themselves, because libzip hands out times already converted to time_t.
  zip_uint16_t dos_time = 0, dos_date = 0;
  {
    // The DOS fields as stored in the central directory record.
    const std::string bytes = read_whole_file(destination).value_or("");
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    size_t at = central;
    while (at != std::string::npos) {
      // In a central record the time is at offset 12, the date at 14, the name's length at 28 and
      // the name at 46, with numbers stored low byte first. The signature is searched for in the
      // whole archive, and the name picks the record wanted.
      const uint16_t name_len = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
      if (bytes.compare(at + 46, name_len, "scans/lakes/session.json") == 0) {
        dos_time = static_cast<uint8_t>(bytes[at + 12]) | static_cast<uint8_t>(bytes[at + 13]) << 8;
        dos_date = static_cast<uint8_t>(bytes[at + 14]) | static_cast<uint8_t>(bytes[at + 15]) << 8;
      }
      at = bytes.find(std::string("PK\x01\x02", 4), at + 4);
    }
  }
  // 44 years, month 3 and day 5 give 22528 + 96 + 5 = 22629.
  EXPECT_EQ(dos_date, ((2024 - 1980) << 9) | (3 << 5) | 5);
  // 59 seconds are 29 units of two, so the field is 28672 + 160 + 29 = 28861.
  EXPECT_EQ(dos_time, (14 << 11) | (5 << 5) | 29);

  TransferSummary expected;
  expected.rolls.added = 1;
  expected.films.added = 2;
  expected.profiles.added = 1;
  expected.scanners.added = 1;
  expected.settings.added = 1;
  expected.logs.added = 1;
  // The size of the finished archive, manifest and headers included, whereas the progress below
  // counts the bytes of the chosen library files.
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
  // The script stands in single quotes for the shell, so it can span lines but must not contain a
  // single quote itself. testzip returns the name of the first damaged entry or None, and a failed
  // assert ends Python with a non-zero status.
  const std::string command =
      "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, i.compress_type)' " +
      destination.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) listing.append(buf, n);
  // Comes after the output was read to its end, because pclose waits for the child and a child
  // blocked on a full pipe would not finish. Its result carries Python's exit status.
  ASSERT_EQ(::pclose(pipe), 0) << listing;
  // Python prints the method's number: 8 is deflated, 0 is stored.
  std::string expected = "ostrel-library.json 8\n";
  for (const auto& item : inv.items)
    expected += item.path + (item.path.ends_with(".tiff") || item.path.ends_with(".png") ? " 0\n" : " 8\n");
  EXPECT_EQ(listing, expected);
}

// A roll's infrared and dust files, deflated a chunk at a time on several
// threads, read back whole by this reader, by Python's and by unzip, and
// smaller than they were.
TEST(ArchiveExport, LargeDeflatedEntriesReadBackWhole) {
  const auto lib = fresh_folder("export_deflated");
  std::string infrared(5'500'000, '\0');
  // A fixed seed gives the same bytes on each run, and the unsigned arithmetic below wraps around
  // by definition.
  uint32_t noise = 12345;
  for (size_t i = 0; i < infrared.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    // Even bytes are noise of five bits, 0 to 31; odd bytes hold one value of 0x30 to 0x32 for
    // 7680 bytes at a time. The data therefore shrinks, but far less than plain zeros would.
    infrared[i] = static_cast<char>(i % 2 == 0 ? (noise >> 24) & 0x1f : 0x30 + (i / 7680) % 3);
  }
  std::string dust(3'000'000, '\0');
  // Zeros with a lone 0xff at intervals of 977 bytes, which deflates to very little.
  for (size_t i = 0; i < dust.size(); i += 977) dust[i] = static_cast<char>(0xff);
  write_library(lib, {{".ostrel-library", "marker"},
                      {"scans/lakes/image.tiff", std::string(1000, 'i')},
                      {"scans/lakes/session.json", session_with_title("\"Lakes\"")},
                      {"scans/lakes/ir.raw", infrared},
                      {"scans/lakes/heatmap_dust.raw", dust}});
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("deflated.zip");
  TransferProgress progress;
  ASSERT_TRUE(export_library_archive(destination, everything(inv), inv, progress).ok());
  EXPECT_EQ(progress.done.load(), progress.total.load());
  std::map<std::string, Entry> by_name;
  for (auto& e : read_archive(destination)) by_name[e.name] = std::move(e);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, const std::string*>>{
           {"scans/lakes/ir.raw", &infrared}, {"scans/lakes/heatmap_dust.raw", &dust}}) {
    // Asked before the lookups below, since operator[] would add an empty entry for a missing
    // name.
    ASSERT_EQ(by_name.count(name), 1u) << name;
    EXPECT_EQ(by_name[name].method, ZIP_CM_DEFLATE) << name;
    // Compared inside EXPECT_TRUE so that a difference does not print megabytes of binary data.
    EXPECT_TRUE(by_name[name].bytes == *bytes) << name << " differs";
  }
  // Three quarters of 8,500,000 bytes is 6,375,000. The noise alone needs about 5 bits in each of
  // 2,750,000 bytes, some 1.7 MB, so the limit leaves ample room for differences between
  // compressors.
  EXPECT_LT(fs::file_size(destination), (infrared.size() + dust.size()) * 3 / 4);
  // A missing Python or unzip leaves out just its own check here; skipping the test would lose the
  // import below.
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0) {
    const std::string command =
        "python3 -c 'import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None' " + destination.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  if (std::system("command -v unzip >/dev/null 2>&1") == 0)
    EXPECT_EQ(std::system(("unzip -tqq '" + destination.string() + "'").c_str()), 0);

  // Imported into an empty library, the roll comes back whole.
  const auto library = fresh_folder("export_deflated_imported") / "library";
  // The target library is a folder inside the fresh one that has not been created yet, so the
  // import starts from nothing.
  auto archived = inspect_transfer_source(TransferSource::archive(destination.string()), library.string());
  ASSERT_TRUE(archived.ok()) << archived.error().chain();
  TransferProgress imported_progress;
  const auto imported =
      import_library_archive(*archived, everything(*archived), false, std::nullopt, library, imported_progress);
  ASSERT_TRUE(imported.ok()) << imported.error().chain();
  EXPECT_TRUE(read_whole_file(library / "scans/lakes/ir.raw").value_or("") == infrared);
  EXPECT_TRUE(read_whole_file(library / "scans/lakes/heatmap_dust.raw").value_or("") == dust);
}

// One header of an archive as its bytes say: version needed, the 32-bit
// uncompressed size, and the 64-bit one its ZIP64 field holds (none when
// there is no such field).
struct HeaderBytes {
  uint16_t version_needed = 0;
  uint32_t size32 = 0;
  std::optional<uint64_t> zip64_size;
};

// Reads n bytes, at most 8, low byte first: 50 4b 05 06 gives 0x06054b50. Each byte is widened
// before its shift, which would otherwise overflow an int, and at() throws on a truncated header
// where [] would read past its end.
uint64_t le_at(const std::string& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(b.at(at + i))} << (8 * i);
  return v;
}

// Returns fewer bytes than asked when the file ends early; le_at then throws on the missing ones.
std::string bytes_at(const fs::path& path, uint64_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string b(length, '\0');
  in.read(b.data(), static_cast<std::streamsize>(length));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}

// Walks a header's extra fields, each a two-byte id, a two-byte length n and n bytes of data, so
// the next one starts 4 + n further on. In the field with id 1, the uncompressed size comes first
// when the header's 32-bit size is full of ones.
std::optional<uint64_t> zip64_size_in(const std::string& fields) {
  for (size_t p = 0; p + 4 <= fields.size();) {
    const uint64_t id = le_at(fields, p, 2), n = le_at(fields, p + 2, 2);
    if (id == 0x0001 && n >= 8) return le_at(fields, p + 4, 8);
    p += 4 + n;
  }
  return std::nullopt;
}

// Each entry's central and local header, by name, read from the bytes of
// an archive without a comment.
std::map<std::string, std::pair<HeaderBytes, HeaderBytes>> headers_of(const fs::path& path) {
  std::map<std::string, std::pair<HeaderBytes, HeaderBytes>> out;
  const uint64_t size = fs::file_size(path);
  // Without a comment the end record is exactly the last 22 bytes. It holds the directory's length
  // at offset 12 and its position at 16, both in 32 bits, which is enough for an archive a little
  // over 2 GiB.
  const std::string end = bytes_at(path, size - 22, 22);
  EXPECT_EQ(le_at(end, 0, 4), 0x06054b50u);
  const std::string directory = bytes_at(path, le_at(end, 16, 4), le_at(end, 12, 4));
  for (size_t p = 0; p + 46 <= directory.size();) {
    EXPECT_EQ(le_at(directory, p, 4), 0x02014b50u);
    // The fixed part of a central record is 46 bytes; the name, the extra fields and a comment
    // follow it. The step at the loop's end has to add all three lengths to land on the next
    // record.
    const size_t name = le_at(directory, p + 28, 2), extra = le_at(directory, p + 30, 2);
    HeaderBytes central{static_cast<uint16_t>(le_at(directory, p + 6, 2)),
                        static_cast<uint32_t>(le_at(directory, p + 24, 4)),
                        zip64_size_in(directory.substr(p + 46 + name, extra))};
    const uint64_t local_at = le_at(directory, p + 42, 4);
    const std::string local = bytes_at(path, local_at, 30);
    EXPECT_EQ(le_at(local, 0, 4), 0x04034b50u);
    // The local header has lengths of its own, and its extra fields may differ from the central
    // ones, so they are not taken from the directory.
    const size_t local_name = le_at(local, 26, 2), local_extra = le_at(local, 28, 2);
    HeaderBytes local_header{static_cast<uint16_t>(le_at(local, 4, 2)), static_cast<uint32_t>(le_at(local, 22, 4)),
                             zip64_size_in(bytes_at(path, local_at + 30 + local_name, local_extra))};
    out[directory.substr(p + 46, name)] = {central, local_header};
    p += 46 + name + extra + le_at(directory, p + 32, 2);
  }
  return out;
}

// An entry above 2^31 - 1 bytes carries the ZIP64 field in its local and
// its central header, with version 4.5 needed, though its sizes would fit
// 32 bits; a small one carries none. Read from the archive's bytes; a
// sparse scan file keeps the 2 GiB cheap to make.
TEST(ArchiveExport, EntriesAboveTwoGibibytesCarryZip64Records) {
  const auto lib = fresh_folder("export_zip64");
  const auto destination = archive_out("zip64.zip");
  // Removes the library and the archive however the test ends, since a failed ASSERT returns
  // early. The picture is stored, not deflated, so the archive takes more than 2 GiB if left
  // behind. remove_all accepts a path that does not exist.
  struct Removed {
    std::vector<fs::path> paths;
    ~Removed() {
      for (const auto& p : paths) fs::remove_all(p);
    }
  } removed{{lib, destination}};
  constexpr uint64_t big = uint64_t{1} << 31;  // 2,147,483,648
  // Also creates scans/big, which open with O_CREAT would not do for the picture below.
  write_library(lib, {{"scans/big/session.json", session_with_title("\"Big\"")}});
  {
    const ostrel::UniqueFd fd(::open((lib / "scans/big/image.tiff").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    // Lengthens the empty file without writing data; the gap reads as zeros, which the Python
    // check further down relies on.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(big)), 0);
  }
  const auto inv = inventory_of(lib);
  TransferProgress progress;
  const auto exported = export_library_archive(destination, everything(inv), inv, progress);
  ASSERT_TRUE(exported.ok()) << exported.error().chain();

  const auto headers = headers_of(destination);
  ASSERT_EQ(headers.count("scans/big/image.tiff"), 1u);
  for (const auto& [which, header] : {std::pair{"central", headers.at("scans/big/image.tiff").first},
                                      std::pair{"local", headers.at("scans/big/image.tiff").second}}) {
    SCOPED_TRACE(which);
    // The version is stored as ten times its number, so 45 stands for 4.5.
    EXPECT_EQ(header.version_needed, 45);
    // All ones send the reader to the ZIP64 field. The true size, 0x80000000, would have fitted
    // here, so this shows that the record was chosen by the lower limit.
    EXPECT_EQ(header.size32, 0xFFFFFFFFu);
    EXPECT_EQ(header.zip64_size, big);
  }
  for (const char* small : {"scans/big/session.json", "ostrel-library.json"}) {
    ASSERT_EQ(headers.count(small), 1u) << small;
    for (const HeaderBytes& header : {headers.at(small).first, headers.at(small).second}) {
      EXPECT_LT(header.version_needed, 45) << small;
      EXPECT_FALSE(header.zip64_size.has_value()) << small;
    }
  }
  // Readers find the entry's true size, and its content begins where the
  // local header says.
  const auto listed = inspect_transfer_source(TransferSource::archive(destination.string()), std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error().chain();
  const auto item = std::find_if(listed->items.begin(), listed->items.end(),
                                 [](const TransferItem& i) { return i.path == "scans/big/image.tiff"; });
  ASSERT_NE(item, listed->items.end());
  EXPECT_EQ(item->size, big);
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0) {
    // Opening the entry makes Python follow the local header to the content. Reading 4096 bytes
    // proves the start is right without going through 2 GiB.
    const std::string command =
        "python3 -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
        "i = z.getinfo(\"scans/big/image.tiff\")\n"
        "assert i.file_size == 2147483648, i.file_size\n"
        "assert z.open(i).read(4096) == bytes(4096)' " +
        destination.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

TEST(ArchiveExport, ChoosesRollsAndCategories) {
  const auto lib = fresh_folder("export_choice");
  auto files = one_roll_library();
  files.push_back({"scans/city/image.tiff", "city"});
  // A file two folders down still belongs to the roll "city" and has to be exported with it.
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
  // Filtering the inventory in its own order also demands that the chosen entries keep that order.
  for (const auto& item : inv.items)
    if (item.kind.roll == "city" || item.kind.category == TransferCategory::logs) expected.push_back(item.path);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(summary->rolls.added, 1u);
  EXPECT_EQ(summary->logs.added, 1u);
  EXPECT_EQ(summary->films.added, 0u);

  // Nothing chosen: the manifest alone.
  TransferProgress none;
  // Written over the archive made above, so the single entry also shows that an existing archive
  // is replaced, not added to.
  ASSERT_TRUE(export_library_archive(destination, TransferChoice{}, inv, none).ok());
  ASSERT_EQ(read_archive(destination).size(), 1u);
}

// A cancel, whenever it comes, leaves neither the archive nor its working
// file, and an earlier archive of that name as it was.
TEST(ArchiveExport, CancelLeavesNothingBehind) {
  const auto lib = fresh_folder("export_cancel");
  auto files = one_roll_library();
  // 96 MiB keeps the copy going long enough for the other thread to cancel in the middle of it.
  files.push_back({"scans/big/image.tiff", std::string(size_t{96} << 20, 'b')});
  write_library(lib, files);
  const auto inv = inventory_of(lib);
  const auto destination = archive_out("cancel.zip");
  // Stands in for an earlier export; its text is compared after both cancels.
  write_file(destination, "an earlier archive");

  {
    TransferProgress progress;
    // Set before the start, so not one byte may be counted.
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
    // The other files come to about 0.3 MB together, so the count reaches 3 MiB only inside the
    // large file.
    std::thread spy([&] {
      while (progress.done.load() < (uint64_t{3} << 20)) std::this_thread::yield();
      progress.cancel = true;
      // Read after the cancel is set, so bytes counted up to this moment are not held against the
      // export.
      done_at_cancel = progress.done.load();
    });
    const auto r = export_library_archive(destination, everything(inv), inv, progress);
    // Joined before the first ASSERT: an early return would destroy a running thread object and
    // end the whole program.
    spy.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_cancelled(r.error())) << r.error().chain();
    EXPECT_EQ(r.error().chain(), "cancelled");
    // After the cancel the export may finish the piece in hand, at most 1 MiB more.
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
  // Nothing but this flag differs from an inventory the export accepts.
  from_archive.is_archive = true;
  TransferProgress p1;
  auto r = export_library_archive(out / "a.zip", everything(inv), from_archive, p1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "only a library folder can be exported");

  // A destination folder that does not exist.
  TransferProgress p2;
  r = export_library_archive(out / "missing" / "a.zip", everything(inv), inv, p2);
  ASSERT_FALSE(r.ok());
  // The path in the error is that of the working file next to the destination, not the destination
  // itself.
  EXPECT_EQ(r.error().message, "cannot write " + (out / "missing" / "a.zip.part").string());

  // A library file that went missing after the inventory.
  fs::remove(lib / "run.log");
  TransferProgress p3;
  r = export_library_archive(out / "a.zip", everything(inv), inv, p3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cannot read " + (lib / "run.log").string());

  // An item whose path climbs out of the library.
  TransferInventory climbing = inventory_of(lib);
  // "logs/.." leads back to the library and the second ".." to the folder above it. The expected
  // text shows that the path itself was refused, not a failed read.
  climbing.items.push_back({std::nullopt, "logs/../../secret.log", {TransferCategory::logs, {}}, 1});
  TransferProgress p4;
  r = export_library_archive(out / "a.zip", everything(climbing), climbing, p4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "unsafe path in archive: logs/../../secret.log");
  // Covers the four refusals together, as they all wrote below this folder: neither an archive nor
  // a working file may remain.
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
    // Counting from 1 because entry 0 is the manifest, which the inventory does not list as an
    // item.
    EXPECT_EQ(back->items[i].entry_index, std::optional<uint64_t>(i + 1));
  }
  EXPECT_EQ(back->rolls, inv.rolls);
  EXPECT_EQ(back->films, inv.films);
}

// The export as the dialog starts it: one event, then a repaint.
TEST(ArchiveExport, ThreadSendsOneEvent) {
  const auto lib = fresh_folder("export_thread");
  write_library(lib, one_roll_library());
  // Held by a shared pointer, as is the progress, so that the export's thread can own them
  // independently of this scope.
  auto inv = std::make_shared<const TransferInventory>(inventory_of(lib));
  const auto event = one_thread_event([&](auto events, auto repaint) {
    return start_library_archive_export(events, archive_out("thread.zip"), everything(*inv), inv,
                                        std::make_shared<TransferProgress>(), repaint);
  });
  // The event is tested before its result, so a thread that sent nothing fails with "no event"
  // instead of reading an empty optional.
  ASSERT_TRUE(event && event->ok()) << (event ? event->error().chain() : "no event");
  EXPECT_EQ(event->value().rolls.added, 1u);
}

}  // namespace
