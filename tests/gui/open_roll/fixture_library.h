// The fixture library: a library home made at test time by the program's own
// writers, for the tests of opening rolls and of the library screens.
// `make_fixture_library` (a test of its own that the others require) writes
// it once into build/test-out/fixture-library/home; a test that writes to the
// library (opening a roll saves its record) works on a copy.
//
//   ~/.ostrel/scans/20240317-142530-5f3a9c1e/   roll A: four frames, edits,
//                                               heat maps, a half-written
//                                               last frame
//   ~/.ostrel/scans/20240101-090000-aaaaaaaa/   roll B: no "session.json"
//   ~/.ostrel/scans/.hidden-20240102-000000-x/  not listed (a dot folder)
//   ~/.ostrel/scans/20240103-000000-noimg/      not listed (no "image.tiff")
//   ~/.ostrel/scans/link-to-A                   not listed (a link)
//   ~/.ostrel/film_db.json, processing_profiles.json, export_settings.json,
//   exif_defaults.json
#pragma once

#include "base/result.h"
#include "legacy/test_roll.h"

#include <filesystem>
#include <string_view>

namespace ostrel::testing {

inline constexpr std::string_view roll_a_folder_name = "20240317-142530-5f3a9c1e";
inline constexpr std::string_view roll_b_folder_name = "20240101-090000-aaaaaaaa";
inline constexpr std::string_view fixture_film_id = "film-1";

TestRollOptions roll_a_options();
TestRollOptions roll_b_options();

// build/test-out/fixture-library/home
std::filesystem::path fixture_home();
// The "scans" folder of a library home.
std::filesystem::path fixture_scans(const std::filesystem::path& home);

// Writes the whole library under `home`; the settings files are written
// through the program's savers, so HOME is set to `home` for this process.
Result<void> build_fixture_library(const std::filesystem::path& home);

// A fresh copy of the fixture home under build/test-out/fixture-copies/
// `name`, links copied as links; HOME then names it and the library
// location is read again. Fails the calling test when the fixture is
// missing.
std::filesystem::path use_fixture_copy(std::string_view name);

}  // namespace ostrel::testing
