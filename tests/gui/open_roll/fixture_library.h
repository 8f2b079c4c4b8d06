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
//
// Damaged or extra files are variants that a test makes on its own copy
// (below), never part of the shared home.
#pragma once

#include "base/result.h"
#include "gui/app/app_state.h"
#include "injected_memory.h"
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

// The window's start without scanners: the tests of opening rolls look at
// the library alone.
inline gui::StartupInputs no_scanners() {
  gui::StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  // And plenty of memory, whatever the host has free: a low reading gives
  // the heal buffers back.
  inputs.memory_monitor = gui::testing::plenty_of_memory();
  return inputs;
}

// --- Variants, each made on a copy by the test that needs it ---

// "processing_profiles.json" as a hand edit may leave it: the saved file
// followed by a second record, or with the "profiles" key given twice; the
// second record and the second key hold the same profiles again.
enum class ProfilesDamage { trailing_text, profiles_twice };
Result<void> damage_processing_profiles(const std::filesystem::path& home, ProfilesDamage damage);

// "export_settings.json" giving "folder_template" twice (and its own file
// template).
Result<void> write_export_settings_with_folder_template_twice(const std::filesystem::path& home);

// Lines of a mount table as the kernel writes "/proc/self/mountinfo": the
// root on ext4, a share of type "cifs" mounted where the folder name holds a
// blank (written "\040"), and a local disk of type ext4 under "/mnt".
inline constexpr std::string_view mountinfo_sample =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "97 22 0:52 / /mnt/my\\040share rw,relatime shared:50 - cifs //server/share rw,vers=3.1.1\n"
    "98 22 8:17 / /mnt/local rw,relatime shared:51 - ext4 /dev/sdb1 rw\n";

// A "preview.png" of `rows` rows (and twelve times as many columns) in a
// roll folder, written by the program's PNG writer.
Result<void> write_roll_preview(const std::filesystem::path& roll_folder, int rows);

// The whole library under `home` exported by the program's own archive
// export into `destination` (a .zip).
Result<void> export_fixture_archive(const std::filesystem::path& home, const std::filesystem::path& destination);

// Replaces the heat map `file_name` of a roll folder by one whose header
// claims a cell for every pixel of the roll's scan while the file holds a
// single column of cells. Returns the bytes the header promises.
Result<uint64_t> write_oversized_heat_map(const std::filesystem::path& roll_folder, std::string_view file_name);

// Sets the cells of the heat map `file_name` of a roll folder to 255 over
// the scan columns [first_column, end_column) and the rows from
// `top_share` to `bottom_share` of the map's height.
Result<void> mark_heat_map(const std::filesystem::path& roll_folder, std::string_view file_name, uint64_t first_column,
                           uint64_t end_column, double top_share, double bottom_share);

}  // namespace ostrel::testing
