// The library's settings files under a temporary home: loads that never
// fail, saves that replace the file whole, and damaged files kept aside
// instead of being overwritten.
#include "library/settings_files.h"

#include "base/file_io.h"
#include "library/location.h"
#include "support/log_capture.h"

#include "support/refused_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary home of its own with no library folder in it yet; a test that needs
// the folder before its first save makes it itself.
class SettingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_home_.emplace("settings_home_" + ostrel::testing::current_test_name());
    home_ = temp_home_->path();
    library_ = home_ / ".ostrel";
    // The location is cached across tests, so it is dropped once the new home stands; otherwise
    // loads and saves could go to an earlier test's library.
    reset_library_location_cache();
  }
  void TearDown() override {
    // The home ends first and the cache is dropped after it, so no location found under this home
    // reaches the next test.
    temp_home_.reset();
    reset_library_location_cache();
  }

  // The names directly inside the library folder, sorted by the set so that the order of listing
  // does not matter. Gives an empty set when the folder is missing or a file stands there, where
  // the iterator would throw.
  std::set<std::string> library_entries() const {
    std::set<std::string> names;
    if (fs::is_directory(library_))
      for (const auto& e : fs::directory_iterator(library_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path home_;
  fs::path library_;
  // Optional so that SetUp can start it under the test's name and TearDown can end it before the
  // cache is dropped.
  std::optional<ostrel::testing::TempHome> temp_home_;
};

// Every value is fixed, with no clock or random id, because a saved entry is later compared with
// one built by another call.
FilmEntry sample_entry() {
  FilmEntry e;
  e.id = "5b1c1f2e-8f4a-4c4e-9a55-0d6f1b2c3d4e";
  e.created_at = "2025-02-03T04:05:06.5+00:00";
  e.scanner_uuid = "0000ABCD-DEADBEEF-00000001";
  e.manufacturer = "Kodak";
  e.series = "Portra";
  e.speed_design = "400";
  e.developer = "C-41 kit";
  e.pulse_us = {100, 120, 140, 900};
  e.zero_gain_mdb = 250u;
  return e;
}

ProcessingProfile sample_profile() {
  ProcessingProfile p;
  p.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  p.created_at = "2025-03-01T10:00:00+00:00";
  p.name = "Warm";
  p.r.gamma = 1.1f;
  p.correction.contrast = 1.2f;
  p.film_ids = {sample_entry().id};
  return p;
}

// Both samples must differ from the default records: loads_sample and loads_empty tell the two
// apart by comparing whole records.
const ExifDefaults sample_exif{"Nikon", "FM2", "50mm", "Ana", "(c) Ana"};
const ExportSettings sample_templates{"{film}", "{roll}_{n}"};

// One settings file: how to save a sample, its text, and whether a load
// gives the sample or the empty (default) record.
struct Kind {
  std::string file;
  // A function, not a result: it acts on whatever library stands when called, so one list of kinds
  // serves many rounds of a test.
  std::function<Result<void>()> save_sample;
  std::string sample_text;
  std::function<bool()> loads_sample;
  std::function<bool()> loads_empty;
};

// The four settings files the tests loop over. The two lists count as empty when they hold
// nothing, the other two when they equal a default record. A new kind added here also needs its
// name in the set that SavesReplaceTheFileWhole expects.
std::vector<Kind> kinds() {
  return {
      {"film_db.json", [] { return save_film_db({sample_entry()}); }, records::write_json(FilmDb{{sample_entry()}}),
       [] { return load_film_db() == FilmDb{{sample_entry()}}; }, [] { return load_film_db().entries.empty(); }},
      {"processing_profiles.json", [] { return save_processing_profiles({sample_profile()}); },
       records::write_json(ProfileDb{{sample_profile()}}),
       [] { return load_processing_profiles() == ProfileDb{{sample_profile()}}; },
       [] { return load_processing_profiles().profiles.empty(); }},
      {"exif_defaults.json", [] { return save_exif_defaults(sample_exif); }, records::write_json(sample_exif),
       [] { return load_exif_defaults() == sample_exif; }, [] { return load_exif_defaults() == ExifDefaults{}; }},
      {"export_settings.json", [] { return save_export_settings(sample_templates); },
       records::write_json(sample_templates), [] { return load_export_settings() == sample_templates; },
       [] { return load_export_settings() == ExportSettings{}; }},
  };
}

TEST_F(SettingsFilesTest, WithoutFilesTheRecordsAreEmpty) {
  for (const Kind& k : kinds()) EXPECT_TRUE(k.loads_empty()) << k.file;
  EXPECT_EQ(load_export_settings().folder_template, "{iso_datetime}_{film}_{name}");
  EXPECT_FALSE(fs::exists(library_));  // loading creates nothing
}

TEST_F(SettingsFilesTest, SavesReplaceTheFileWhole) {
  for (const Kind& k : kinds()) {
    // The first save also has to create the library folder, which the fixture leaves out.
    ASSERT_TRUE(k.save_sample().ok()) << k.file;
    EXPECT_EQ(read_whole_file(library_ / k.file), k.sample_text) << k.file;  // no final line feed
    EXPECT_TRUE(k.loads_sample()) << k.file;
    ASSERT_TRUE(k.save_sample().ok()) << k.file;  // a readable file is simply replaced
  }
  // Nothing beside the four files: no temporary file and nothing kept aside.
  EXPECT_EQ(library_entries(), (std::set<std::string>{"film_db.json", "processing_profiles.json",
                                                      "exif_defaults.json", "export_settings.json"}));

  ASSERT_TRUE(save_film_db({}).ok());
  // An empty list is still written under its key: a file without the key counts as damaged, as the
  // "no profiles key" case below shows.
  EXPECT_EQ(read_whole_file(library_ / "film_db.json"), "{\n  \"entries\": []\n}");
  ASSERT_TRUE(save_processing_profiles({}).ok());
  EXPECT_EQ(read_whole_file(library_ / "processing_profiles.json"), "{\n  \"profiles\": []\n}");
}

TEST_F(SettingsFilesTest, FilmSpeedsGivenAsIntegersComeBackAsTexts) {
  fs::create_directories(library_);
  // Both speeds are JSON numbers here, while the record holds texts: 400 loads as "400", and the
  // save below writes it back in quotes.
  ASSERT_EQ(write_whole_file(library_ / "film_db.json",
                             R"({"entries": [{"id": "i", "created_at": "c", "scanner_uuid": "0000ABCD-DEADBEEF-00000001",)"
                             R"( "manufacturer": "Ilford", "series": "HP5", "speed_design": 400, "speed_shot": 1600,)"
                             R"( "developer": "ID-11", "process": "bw"}]})"),
            0);
  const FilmDb db = load_film_db();
  ASSERT_EQ(db.entries.size(), 1u);
  EXPECT_EQ(db.entries[0].speed_design, "400");
  EXPECT_EQ(db.entries[0].speed_shot, "1600");
  EXPECT_EQ(db.entries[0].process, FilmProcess::bw);
  ASSERT_TRUE(save_film_db(db.entries).ok());
  const auto text = read_whole_file(library_ / "film_db.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"speed_design\": \"400\",\n      \"speed_shot\": \"1600\","), std::string::npos);
}

TEST_F(SettingsFilesTest, UnreadableFilesAreKeptAsideBeforeASave) {
  struct Damage {
    std::string what;
    std::string file;
    std::string text;
  };
  const std::vector<Kind> all = kinds();
  std::vector<Damage> damages;
  // The first 30 characters leave the opening brace unclosed, so none of the four parses.
  for (const Kind& k : all) damages.push_back({"cut short", k.file, k.sample_text.substr(0, 30)});
  // A good entry followed by a bad one: the load must give no entries at all, not just the good
  // one. A speed may be a whole number, as above, but 1.5 is refused.
  damages.push_back({"one bad entry", "film_db.json",
                     R"({"entries": [)" + records::write_json(sample_entry()) +
                         R"(, {"id": "x", "speed_shot": 1.5}]})"});
  // Valid JSON, but the list's key is misspelt; that is damage, not an empty list, so a save must
  // keep the file.
  damages.push_back({"no profiles key", "processing_profiles.json", R"({"profile": []})"});
  damages.push_back({"a null text", "exif_defaults.json", R"({"make": "Leica", "lens": null})"});

  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what + " " + d.file);
    // Each round starts from an empty folder, since the count of two entries below would otherwise
    // include earlier rounds' files.
    fs::remove_all(library_);
    fs::create_directories(library_);
    ASSERT_EQ(write_whole_file(library_ / d.file, d.text), 0);
    // Dereferenced without a check for the end, so each damage must name the file of one of the
    // kinds.
    const Kind& kind = *std::find_if(all.begin(), all.end(), [&](const Kind& k) { return k.file == d.file; });

    EXPECT_TRUE(kind.loads_empty());
    EXPECT_EQ(read_whole_file(library_ / d.file), d.text);  // loading leaves it alone

    // Starts after the load, so the single warning counted below is the save's own.
    ostrel::testing::LogCapture log;
    ASSERT_TRUE(kind.save_sample().ok());
    EXPECT_TRUE(kind.loads_sample());

    // The damaged text survives beside the new file, under a dated name.
    std::optional<fs::path> aside;
    for (const auto& name : library_entries())
      if (name.rfind(d.file + ".unreadable-", 0) == 0) aside = library_ / name;
    ASSERT_TRUE(aside.has_value());
    // The stamp depends on the clock, so only the length is compared: for film_db.json, 12 + 27 =
    // 39 characters.
    EXPECT_EQ(aside->filename().string().size(), d.file.size() + std::string(".unreadable-20250101-120000").size());
    EXPECT_EQ(read_whole_file(*aside), d.text);
    // The new file and the one kept aside, with no temporary file left over.
    EXPECT_EQ(library_entries().size(), 2u);

    const auto warned = log.matching("does not read");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("kept aside as " + aside->string() + " before writing a new one"), std::string::npos)
        << warned[0];
    EXPECT_EQ(log.lines()[0].level, log::Level::warn);
  }
}

TEST_F(SettingsFilesTest, AFolderInThePlaceOfTheFileIsKeptAsideToo) {
  // Makes film_db.json itself a folder with something in it, which a new file cannot simply
  // replace.
  fs::create_directories(library_ / "film_db.json" / "inside");
  EXPECT_TRUE(load_film_db().entries.empty());
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(save_film_db({sample_entry()}).ok());
  EXPECT_EQ(load_film_db(), FilmDb{{sample_entry()}});
  EXPECT_EQ(log.matching("does not read").size(), 1u);
  // Counts a name only if "inside" came along with it, so 1 means one folder kept aside with its
  // contents.
  size_t kept = 0;
  for (const auto& name : library_entries())
    if (name.rfind("film_db.json.unreadable-", 0) == 0) kept += fs::exists(library_ / name / "inside");
  EXPECT_EQ(kept, 1u);
}

TEST_F(SettingsFilesTest, APipeOrAnOversizedFileIsNotReadAndIsKeptAsideOnSave) {
  for (const Kind& k : kinds()) {
    for (const auto kind : {ostrel::testing::Refused::named_pipe, ostrel::testing::Refused::over_limit}) {
      SCOPED_TRACE(k.file + ": " + ostrel::testing::RefusedFile::name(kind));
      fs::remove_all(library_);
      fs::create_directories(library_);
      const fs::path path = library_ / k.file;
      // Puts the pipe or the file over the limit at the settings file's own path. Opening a pipe
      // to read normally blocks until a writer comes, so a load or save that did so could hang.
      const ostrel::testing::RefusedFile refused(kind, path, settings_file_max_bytes);

      EXPECT_TRUE(k.loads_empty());
      ostrel::testing::LogCapture log;
      ASSERT_TRUE(k.save_sample().ok());
      EXPECT_FALSE(refused.waited_on());
      EXPECT_TRUE(k.loads_sample());
      EXPECT_EQ(library_entries().size(), 2u);
      const auto warned = log.matching("does not read");
      ASSERT_EQ(warned.size(), 1u);
      // The warning must give the reason that belongs to this kind of refusal, not a general one.
      EXPECT_TRUE(warned[0].starts_with(path.string() + " does not read (" + refused.reason() + "); kept aside as "))
          << warned[0];
    }
  }
}

TEST_F(SettingsFilesTest, WithoutALibraryFolderLoadsAreEmptyAndSavesFail) {
  // A library elsewhere whose drive is not connected.
  const fs::path drive = home_ / "drive" / "films";
  fs::create_directories(library_);
  // The default folder holds only a pointer to the library's real place, which is never created
  // here.
  ASSERT_EQ(write_whole_file(library_ / "location.json", "{\"library\": \"" + drive.string() + "\"}"), 0);
  // The pointer was written straight to disk, so the cache has to be dropped for it to be seen.
  reset_library_location_cache();
  for (const Kind& k : kinds()) {
    EXPECT_TRUE(k.loads_empty()) << k.file;
    const auto saved = k.save_sample();
    ASSERT_FALSE(saved.ok()) << k.file;
    EXPECT_EQ(saved.error().message, unavailable_text(drive)) << k.file;
  }
  // Neither a load nor a failed save may create the missing folder.
  EXPECT_FALSE(fs::exists(drive));

  // The library folder cannot be made: a file stands in its place.
  fs::remove_all(library_);
  // Removing the folder took location.json with it, so after this the library is the default
  // folder again.
  reset_library_location_cache();
  ASSERT_EQ(write_whole_file(library_, "not a folder"), 0);
  EXPECT_TRUE(load_film_db().entries.empty());
  const auto saved = save_film_db({sample_entry()});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(fmt::format("{:#}", saved.error()), "cannot create " + library_.string() + ": Not a directory (os error 20)");
  // Unlike a damaged settings file, a file in the place of the whole library is not moved aside:
  // the save fails and leaves it as it was.
  EXPECT_EQ(read_whole_file(library_), "not a folder");
}

}  // namespace
}  // namespace ostrel::library
