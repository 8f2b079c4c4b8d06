/*
 * Checks how the library's folder is found from a pointer file, location.json in the user folder,
 * and how choosing another folder rewrites that pointer. The fixture's tests put a pointer into a
 * temporary home, resolve it with standard error captured, and compare the folder, the flag and
 * the note. The resolved location is cached for the whole process, so a test that edits the
 * pointer by hand must reset the cache before the edit can count. A folder elsewhere must also
 * hold a marker file, which library_root() looks for anew after the location is cached. The last
 * two suites need no home: they check pointer text and folder comparison.
 */
#include "library/location.h"

#include "base/file_io.h"

#include "support/named_pipe.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home folder and an empty location cache.
class LibraryLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home comes first and the cache reset last, so that nothing resolved under an earlier
    // home can answer for this one. The test's name in the folder name keeps the homes of
    // different tests apart.
    temp_home_.emplace("library_home_" + ostrel::testing::current_test_name());
    home_ = temp_home_->path();
    user_dir_ = home_ / ".ostrel";
    reset_library_location_cache();
  }
  void TearDown() override {
    // The cache outlives the fixture. Without the reset, a later test in the same process could be
    // given a folder inside the home just removed.
    temp_home_.reset();
    reset_library_location_cache();
  }

  // Replaces the pointer but leaves the cache alone, which lets a test show that an edit is not
  // noticed. A failed ASSERT here only leaves this helper; the calling test runs on.
  void write_pointer(std::string_view text) {
    fs::create_directories(user_dir_);
    ASSERT_EQ(write_whole_file(user_dir_ / "location.json", text), 0);
  }

  // Resolves with standard error captured; returns what was written there.
  std::string resolve_noting(LibraryLocation& out) {
    ::testing::internal::CaptureStderr();
    // The capture has to end before the result is judged, whether resolving worked or not. On
    // failure `out` keeps its old value, so a caller that reuses the variable compares against the
    // previous result.
    auto r = resolve_library_location();
    std::string noted = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok());
    if (r.ok()) out = *r;
    return noted;
  }

  fs::path home_;
  fs::path user_dir_;
  // Optional because the home is named after the running test and so is made in SetUp, and because
  // TearDown must end it before the cache is reset.
  std::optional<ostrel::testing::TempHome> temp_home_;
};

// The flag in LibraryLocation is false for the per-user folder and true for a library elsewhere. A
// missing pointer is the normal case, so it leaves no note, and the root needs no marker.
TEST_F(LibraryLocationTest, WithoutAPointerTheLibraryIsThePerUserFolder) {
  LibraryLocation where;
  EXPECT_EQ(resolve_noting(where), "");
  EXPECT_EQ(where, (LibraryLocation{user_dir_, false}));
  auto root = library_root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, user_dir_);
  EXPECT_FALSE(fs::exists(user_dir_));  // nothing is created
}

// An accepted path is kept exactly as spelled, while the flag comes from comparing folders:
// "//./.ostrel" under the home stays as written and still counts as the per-user folder. Relative
// and empty paths fall back with a note; a path that is not UTF-8 falls back silently.
TEST_F(LibraryLocationTest, PointerCases) {
  const fs::path drive = home_ / "drive" / "films";
  struct Case {
    std::string what;
    std::string text;
    LibraryLocation want;
    std::string note;  // written to standard error; {p} stands for the pointer, {u} for the user folder
  };
  const std::vector<Case> cases = {
      {"object", "{\n  \"library\": \"" + drive.string() + "\"\n}", {drive, true}, ""},
      {"array", " [\"" + drive.string() + "\"] ", {drive, true}, ""},
      {"other keys ignored", "{\"x\": 1, \"library\": \"" + drive.string() + "\"}", {drive, true}, ""},
      {"own folder with a trailing slash", "{\"library\": \"" + user_dir_.string() + "/\"}",
       {user_dir_.string() + "/", false}, ""},
      {"own folder spelled with dots", "{\"library\": \"" + home_.string() + "//./.ostrel\"}",
       {home_.string() + "//./.ostrel", false}, ""},
      {"relative", "{\"library\": \"films\"}", {user_dir_, false}, "ostrel: {p} names a relative folder (films); using {u}\n"},
      {"empty", "{\"library\": \"\"}", {user_dir_, false}, "ostrel: {p} names a relative folder (); using {u}\n"},
      {"not UTF-8", "{\"library\": \"/media/\xff\"}", {user_dir_, false}, ""},
      // Escape and bell bytes from the file reach the terminal escaped, as in a log line.
      {"control bytes", "{\"library\": \"films\\u001b[2J\\u0007\"}", {user_dir_, false},
       "ostrel: {p} names a relative folder (films\\x1b[2J\\x07); using {u}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second row would get the first row's cached location, and its own pointer
    // would never be read.
    reset_library_location_cache();
    write_pointer(c.text);
    LibraryLocation where;
    std::string note = c.note;
    for (auto [key, value] : {std::pair{"{p}", (user_dir_ / "location.json").string()}, {"{u}", user_dir_.string()}}) {
      // Both keys are three characters long, hence the 3. Only the first occurrence is filled in,
      // which is enough because no expected note uses a key twice.
      if (auto at = note.find(key); at != std::string::npos) note.replace(at, 3, value);
    }
    EXPECT_EQ(resolve_noting(where), note);
    EXPECT_EQ(where, c.want);
    // The note is written once per process: the result is cached.
    EXPECT_EQ(resolve_noting(where), "");
  }
}

// Covers a missing key, a repeated key, a value of the wrong type, text after the array, an array
// of two and plain text. A repeated key is refused as a whole: neither "/a" nor "/b" is chosen.
TEST_F(LibraryLocationTest, UnreadablePointersFallBackWithTheReadersMessage) {
  for (std::string text : {"{\"other\": \"/x\"}", "{\"library\": \"/a\", \"library\": \"/b\"}", "{\"library\": 5}",
                           "[\"/a\"] x", "[\"/a\", \"/b\"]", "nonsense"}) {
    SCOPED_TRACE(text);
    reset_library_location_cache();
    write_pointer(text);
    LibraryLocation where;
    const std::string note = resolve_noting(where);
    EXPECT_EQ(where, (LibraryLocation{user_dir_, false}));
    const std::string head = "ostrel: cannot read " + (user_dir_ / "location.json").string() + " (";
    const std::string tail = "); using " + user_dir_.string() + "\n";
    // The reason between head and tail differs from row to row, so only its presence is required
    // here. The strict comparison also keeps the substr calls below within the note.
    ASSERT_GT(note.size(), head.size() + tail.size());
    EXPECT_EQ(note.substr(0, head.size()), head);
    EXPECT_EQ(note.substr(note.size() - tail.size()), tail);
  }
  // One reason is checked by its wording, to show that the parser's own message reaches the note.
  // The loop's last result is still cached, so it has to be dropped first.
  reset_library_location_cache();
  write_pointer("{\"other\": \"/x\"}");
  LibraryLocation where;
  EXPECT_NE(resolve_noting(where).find("missing field `library`"), std::string::npos);
}

TEST_F(LibraryLocationTest, APointerThatIsNotASmallRegularFileIsRefusedWithANote) {
  const fs::path pointer = user_dir_ / "location.json";
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string reason;
  };
  // The rows only describe how to make each obstacle; `make` runs in the loop, once the user
  // folder is empty again. Reading /dev/zero would never reach an end, so the kind of file must be
  // settled before its content is read.
  const std::vector<Case> cases = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", pointer); },
       pointer.string() + " is not a regular file."},
      {"a folder", [&] { fs::create_directory(pointer); }, pointer.string() + " is not a regular file."},
      {"over the limit, sparse",
       [&] {
         std::ofstream(pointer).close();
         // Growing the empty file sets its size without writing the data. One byte over the limit
         // tests the exact boundary.
         fs::resize_file(pointer, pointer_file_max_bytes + 1);
       },
       fmt::format("{} is {} bytes, more than the {} bytes allowed.", pointer.string(), pointer_file_max_bytes + 1,
                   pointer_file_max_bytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row left a link, a folder or a file under the pointer's name, and the next row
    // could not create its own there. remove_all deletes a link itself, not what it leads to.
    fs::remove_all(user_dir_);
    fs::create_directories(user_dir_);
    reset_library_location_cache();
    c.make();
    LibraryLocation where;
    EXPECT_EQ(resolve_noting(where), "ostrel: cannot read " + pointer.string() + " (" + c.reason + "); using " +
                                         user_dir_.string() + "\n");
    EXPECT_EQ(where, (LibraryLocation{user_dir_, false}));
  }
}

// Opening a pipe for reading normally blocks until a writer appears, so a start that simply opened
// the pointer could hang. The pipe must be refused by its type, with the same note as other
// irregular files.
TEST_F(LibraryLocationTest, ANamedPipeAsPointerIsNotWaitedOn) {
  fs::create_directories(user_dir_);
  ostrel::testing::NamedPipe pipe(user_dir_ / "location.json");
  LibraryLocation where;
  const std::string note = resolve_noting(where);
  EXPECT_FALSE(pipe.waited_on());
  EXPECT_EQ(note, "ostrel: cannot read " + pipe.path().string() + " (" + pipe.path().string() +
                      " is not a regular file.); using " + user_dir_.string() + "\n");
  EXPECT_EQ(where, (LibraryLocation{user_dir_, false}));
}

TEST_F(LibraryLocationTest, ALibraryElsewhereNeedsItsMarker) {
  const fs::path drive = home_ / "drive";
  write_pointer("{\"library\": \"" + drive.string() + "\"}");
  const std::string text = "The Ostrel library at " + drive.string() +
                           " is not available. Connect its drive, or choose another library folder in the About "
                           "window (Ctrl+/).";
  // The drive folder does not exist yet. That is an error and not a fallback: the pointer is
  // valid, and using the per-user folder instead would hide that the library is away.
  auto root = library_root();
  ASSERT_FALSE(root.ok());
  EXPECT_TRUE(root.error().is_unavailable());
  EXPECT_EQ(*root.error().unavailable, drive);
  EXPECT_EQ(root.error().error.message, text);
  EXPECT_EQ(fmt::format("{}", root.error()), text);
  // Passed on through OSTREL_TRY it is an ordinary error with the same text.
  auto passed_on = []() -> Result<fs::path> { return OSTREL_TRY(library_root()) / "logs"; }();
  ASSERT_FALSE(passed_on.ok());
  EXPECT_EQ(passed_on.error().message, text);

  fs::create_directories(drive / ".ostrel-library");  // a folder is no marker
  EXPECT_FALSE(library_root().ok());
  // The folder has to go before a file can take its name; remove() is enough because it is empty.
  fs::remove(drive / ".ostrel-library");
  ASSERT_EQ(write_whole_file(drive / ".ostrel-library", ""), 0);
  root = library_root();  // the drive is back: no restart needed
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, drive);

  fs::remove(drive / ".ostrel-library");
  fs::create_symlink(drive / "elsewhere", drive / ".ostrel-library");
  EXPECT_FALSE(library_root().ok());  // a link to nothing
  ASSERT_EQ(write_whole_file(drive / "elsewhere", ""), 0);
  EXPECT_TRUE(library_root().ok());  // links are followed
}

// Follows one location there and back: set elsewhere, a hand edit that the cache hides, then the
// per-user folder again, which deletes the pointer.
TEST_F(LibraryLocationTest, SettingAFolderElsewhereMarksItAndWritesThePointer) {
  const fs::path drive = home_ / "drive" / "films";
  ASSERT_TRUE(set_library_location(drive).ok());
  EXPECT_EQ(read_whole_file(drive / ".ostrel-library"), std::string(marker_text));
  EXPECT_EQ(marker_text.size(), 108u);
  EXPECT_EQ(read_whole_file(user_dir_ / "location.json"), "{\n  \"library\": \"" + drive.string() + "\"\n}");
  EXPECT_FALSE(fs::exists(user_dir_ / "location.json.tmp"));
  auto where = resolve_library_location();
  ASSERT_TRUE(where.ok());
  EXPECT_EQ(*where, (LibraryLocation{drive, true}));

  // The cache holds: a later edit of the pointer counts only at the next start.
  write_pointer("{\"library\": \"/somewhere/else\"}");
  EXPECT_EQ(*resolve_library_location(), (LibraryLocation{drive, true}));
  EXPECT_EQ(*library_root(), drive);

  // Back to the per-user folder: the pointer goes.
  ASSERT_TRUE(set_library_location(user_dir_ / "").ok());
  EXPECT_FALSE(fs::exists(user_dir_ / "location.json"));
  // The cache holds the path as it was passed, with its trailing slash, and path equality tells
  // the two spellings apart. After the reset the location comes from the missing pointer and has
  // no slash.
  EXPECT_EQ(*resolve_library_location(), (LibraryLocation{user_dir_ / "", false}));
  reset_library_location_cache();
  EXPECT_EQ(*resolve_library_location(), (LibraryLocation{user_dir_, false}));
}

// Choosing the per-user folder removes the pointer, so having none to remove must not count as a
// failure. The folder itself is created here, unlike when merely resolving.
TEST_F(LibraryLocationTest, SettingThePerUserFolderWithoutAPointerSucceeds) {
  ASSERT_TRUE(set_library_location(user_dir_).ok());
  EXPECT_TRUE(fs::is_directory(user_dir_));
  EXPECT_EQ(*resolve_library_location(), (LibraryLocation{user_dir_, false}));
}

TEST_F(LibraryLocationTest, AnExistingMarkerIsLeftUntouched) {
  const fs::path drive = home_ / "drive";
  fs::create_directories(drive);
  ASSERT_EQ(write_whole_file(drive / ".ostrel-library", "mine"), 0);
  const auto before = fs::last_write_time(drive / ".ostrel-library");
  // Lets the clock move on, so that rewriting the marker with the same bytes would still show as a
  // newer write time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(set_library_location(drive).ok());
  EXPECT_EQ(read_whole_file(drive / ".ostrel-library"), "mine");
  EXPECT_EQ(fs::last_write_time(drive / ".ostrel-library"), before);
}

// Links planted where the pointer's or the marker's file is written are
// replaced by the new file; what they lead to is never written.
TEST_F(LibraryLocationTest, SettingNeverWritesThroughALink) {
  const fs::path drive = home_ / "drive";
  const fs::path outside = home_ / "outside.txt";
  fs::create_directories(user_dir_);
  fs::create_directories(drive);
  ASSERT_EQ(write_whole_file(outside, "precious"), 0);
  fs::create_symlink(outside, user_dir_ / "location.json.tmp");
  fs::create_symlink(outside, user_dir_ / "location.json");
  // Markers are looked up through links, so a dangling one counts as missing and a marker gets
  // written. Writing through the link would create "planted", which is checked below.
  fs::create_symlink(home_ / "planted", drive / ".ostrel-library");  // dangling

  ASSERT_TRUE(set_library_location(drive).ok());
  EXPECT_EQ(read_whole_file(outside), "precious");
  EXPECT_FALSE(fs::exists(home_ / "planted"));
  EXPECT_FALSE(fs::is_symlink(drive / ".ostrel-library"));
  EXPECT_EQ(read_whole_file(drive / ".ostrel-library"), std::string(marker_text));
  EXPECT_FALSE(fs::is_symlink(user_dir_ / "location.json"));
  EXPECT_EQ(read_whole_file(user_dir_ / "location.json"), "{\n  \"library\": \"" + drive.string() + "\"\n}");
  EXPECT_TRUE(fs::is_symlink(user_dir_ / "location.json.tmp"));  // left alone, never followed
}

TEST_F(LibraryLocationTest, SettingFailuresNameThePathAndKeepTheCache) {
  // Fills the cache first, so that each failed call below can be shown to leave the earlier
  // location in place.
  ASSERT_TRUE(resolve_library_location().ok());
  struct Case {
    fs::path folder;
    std::string error;
  };
  ASSERT_EQ(write_whole_file(home_ / "a-file", ""), 0);
  // The third path runs through a regular file, so creating the folder fails with ENOTDIR, which
  // is error 20 on Linux. The last holds a byte that cannot occur in UTF-8 and so cannot be stored
  // in the pointer.
  const std::vector<Case> cases = {
      {"films", "the library folder must be an absolute path: films"},
      {"", "the library folder must be an absolute path: "},
      {home_ / "a-file" / "films", "cannot create " + (home_ / "a-file" / "films").string() + ": Not a directory (os error 20)"},
      {fs::path(std::string("/tmp/ostrel-\xff-library")), "path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    auto r = set_library_location(c.folder);
    ASSERT_FALSE(r.ok()) << c.folder;
    EXPECT_EQ(fmt::format("{:#}", r.error()), c.error);
    EXPECT_EQ(*resolve_library_location(), (LibraryLocation{user_dir_, false}));
  }
  EXPECT_FALSE(fs::exists(home_ / "films"));
  // This path lies outside the temporary home, which would not clean it up. Removing a path that
  // does not exist is no error.
  fs::remove_all(std::string("/tmp/ostrel-\xff-library"));
}

TEST(LibraryPointer, IsWrittenInTheRecordFileForm) {
  const auto text = pointer_json("/media/disk/films");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "{\n  \"library\": \"/media/disk/films\"\n}");
  // The 17 bytes of the path plus 19 of braces, quotes, key, spacing and two line breaks; there is
  // no line break at the end.
  EXPECT_EQ(text->size(), 36u);
  const auto escaped = pointer_json("/media/a \"b\"\\c");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(*escaped, "{\n  \"library\": \"/media/a \\\"b\\\"\\\\c\"\n}");
  // Reading back must undo the escaping of quotes and backslashes, or such a folder would be lost
  // at the next start.
  EXPECT_EQ(parse_pointer_json(*escaped).value_or(""), "/media/a \"b\"\\c");
}

TEST(LibraryFolders, SameFolderComparesComponents) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Repeated slashes, "." and a trailing slash do not count, but ".." is not resolved, since "x"
  // could be a link leading elsewhere. Letter case counts, and a relative path never equals an
  // absolute one.
  const std::vector<Case> cases = {
      {"/home/ann/.ostrel", "/home/ann/.ostrel", true},
      {"/home/ann/.ostrel", "/home/ann/.ostrel/", true},
      {"/home/ann/.ostrel", "/home//ann/./.ostrel", true},
      {"/home/ann/.ostrel", "/home/ann/x/../.ostrel", false},
      {"/home/ann/.ostrel", "/home/ann/.Ostrel", false},
      {"/home/ann/.ostrel", "home/ann/.ostrel", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace ostrel::library
