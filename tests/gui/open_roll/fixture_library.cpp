/*
 * Generates two test rolls, copies them into a library home beside folders that a listing must
 * skip, and saves the film, profile, export and EXIF settings there. The finished home is the
 * pristine source: tests clone it, and the helpers at the end edit files of whichever home or roll
 * folder they are given. The settings savers take no path and find the library through HOME, so
 * HOME must be switched before they run. That switch holds for the whole process and stays in
 * force after the call. Errors travel back as Result values, except in the cloning step, which
 * reports them as test failures.
 */
#include "open_roll/fixture_library.h"

#include "base/file_io.h"
#include "gui/platform/window.h"
#include "library/library_archive_export.h"
#include "library/library_transfer.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "records/binary_records.h"
#include "support/passed_test_cleanup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// The arguments come in the order black, gamma, white, but the struct stores white before gamma:
// levels(12, 1.1, 240) becomes {12, 240, 1.1, 0}. Swapping them here would compile without
// complaint.
LevelsSnap levels(float black, float gamma, float white, float crossover = 0.0f) {
  return LevelsSnap{black, white, gamma, crossover};
}

void edit_roll_a(SessionJson& s) {
  s.scan.datetime = "2026-05-04T21:49:00Z";
  s.scan.name = "Holiday";
  s.scan.scanner_uuid = "0000ABCD-00001234-00000042";
  s.scan.pedestal = 0.0f;
  s.scan.infrared = true;
  s.scan.roll_base.reset();
  FilmSnapshot film;
  film.id = std::string(fixture_film_id);
  film.manufacturer = "Test";
  film.series = "Colour";
  film.speed_design = "400";
  film.speed_shot = "400";
  film.process = FilmProcess::c41;
  s.film = film;
  s.colour.method = ColourMethod::legacy;
  s.aspect = AspectSettings{3, 2};
  for (FrameSnap& f : s.frames) f.calibrated = true;
  // Index 2 is written below, so a session of fewer than three frames keeps plain, calibrated
  // frames. With four frames, only the third ends up uncalibrated.
  if (s.frames.size() >= 3) {
    FrameSnap& second = s.frames[1];
    second.name = "Beach";
    second.rotation = 1;
    second.master = levels(12.0f, 1.1f, 240.0f);
    second.r = levels(4.0f, 0.9f, 250.0f, 0.25f);
    second.g = levels(6.0f, 1.0f, 248.0f, -0.5f);
    second.b = levels(8.0f, 1.2f, 246.0f, 0.75f);
    second.colour_edited = true;
    s.frames[2].calibrated = false;
  }
}

// `to` itself should not exist yet: without an overwrite option, a file already there makes the
// copy fail. Both callers clear the destination home first.
Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  // Without copy_symlinks the link to roll A would be followed and arrive as a second real folder.
  // This call also resets `ec`, so a parent folder that could not be made shows up as a failed
  // copy.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail_fmt("cannot copy {} to {}: {}", from.string(), to.string(), ec.message());
  return {};
}

Result<void> copy_roll(const fs::path& made, const fs::path& to) {
  OSTREL_TRY(copy_tree(made, to));
  std::error_code ec;
  fs::remove(to / "roll.done", ec);  // the generator's stamp is not part of a roll
  return {};
}

// Call point_home_at first, or these files land in whatever library HOME named before.
Result<void> write_library_files() {
  FilmEntry one;
  one.id = std::string(fixture_film_id);
  one.created_at = "2026-05-01T10:00:00+00:00";
  one.manufacturer = "Test";
  one.series = "Colour";
  one.speed_design = "400";
  FilmEntry two;
  two.id = "film-2";
  two.created_at = "2026-05-02T10:00:00+00:00";
  two.manufacturer = "Test";
  two.series = "Slide";
  two.speed_design = "100";
  two.process = FilmProcess::e6;
  OSTREL_TRY(library::save_film_db({one, two}));

  std::vector<ProcessingProfile> profiles(3);
  const char* names[] = {"Warm", "Cool", "Test Colour 400"};
  for (size_t i = 0; i < profiles.size(); ++i) {
    profiles[i].id = fmt::format("00000000-0000-4000-8000-00000000000{}", i + 1);
    profiles[i].created_at = "2026-05-03T10:00:00+00:00";
    profiles[i].name = names[i];
  }
  // Only the third profile is tied to a film, the same one that edit_roll_a puts into roll A's
  // session. The other two have no film.
  profiles[2].film_ids = {std::string(fixture_film_id)};
  OSTREL_TRY(library::save_processing_profiles(profiles));
  OSTREL_TRY(library::save_export_settings(ExportSettings{}));
  ExifDefaults exif;
  exif.make = "Fixture Camera Works";
  exif.model = "Model One";
  OSTREL_TRY(library::save_exif_defaults(exif));
  return {};
}

// The variable is set before the cache is dropped, so the next lookup of the library location can
// only see the new home.
void point_home_at(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  library::reset_library_location_cache();
}

}  // namespace

TestRollOptions roll_a_options() {
  TestRollOptions o;
  o.name = "fixture-roll-a";
  o.height = 480;
  o.frame_count = 4;
  o.frame_width = 2048;
  o.gap = 512;
  o.leader = 256;
  o.base = {228.0f, 150.0f, 96.0f};  // an orange C-41 mask
  // The green part of the base above, as a share of 255: about 0.588.
  o.base_level = 150.0f / 255.0f;
  o.pedestal = 0.0f;
  o.store_roll_base = false;
  o.partial_last_frame = true;
  o.heat_maps = true;
  o.heal_spots = {Spot{3000.0f, 200.0f, 12.0f, 30.0f, 0.0f, 1, false}};
  o.edit_session = edit_roll_a;
  return o;
}

TestRollOptions roll_b_options() {
  TestRollOptions o;
  o.name = "fixture-roll-b";
  o.height = 480;
  o.frame_count = 2;
  o.frame_width = 1024;
  o.gap = 256;
  o.write_session = false;
  return o;
}

fs::path fixture_home() { return fs::path(OSTREL_TEST_OUT) / "fixture-library" / "home"; }

fs::path fixture_scans(const fs::path& home) { return home / ".ostrel" / "scans"; }

Result<void> build_fixture_library(const fs::path& home) {
  std::error_code ec;
  // Leftovers of an earlier run would make the copies below fail. The result is not checked here,
  // because create_directories overwrites `ec`.
  fs::remove_all(home, ec);
  const fs::path scans = fixture_scans(home);
  fs::create_directories(scans, ec);
  if (ec) return fail_fmt("cannot create {}: {}", scans.string(), ec.message());

  const TestRoll a = OSTREL_TRY(make_test_roll(roll_a_options()));
  const TestRoll b = OSTREL_TRY(make_test_roll(roll_b_options()));
  const fs::path roll_a = scans / roll_a_folder_name;
  OSTREL_TRY(copy_roll(a.folder, roll_a));
  OSTREL_TRY(copy_roll(b.folder, scans / roll_b_folder_name));

  // This folder gets a real scan, so its leading dot is the only reason to leave it out of a
  // listing.
  const fs::path hidden = scans / ".hidden-20240102-000000-x";
  fs::create_directories(hidden, ec);
  fs::copy_file(b.folder / "image.tiff", hidden / "image.tiff", ec);
  if (ec) return fail_fmt("cannot copy a scan into {}: {}", hidden.string(), ec.message());
  // The reverse case: a valid session record, but no scan beside it.
  const fs::path no_image = scans / "20240103-000000-noimg";
  fs::create_directories(no_image, ec);
  OSTREL_TRY(write_session_json(no_image, SessionJson{}));
  // Relative, so that a copy of the home links to its own roll A.
  fs::create_directory_symlink(fs::path(roll_a_folder_name), scans / "link-to-A", ec);
  if (ec) return fail_fmt("cannot make the link to roll A: {}", ec.message());

  point_home_at(home);
  OSTREL_TRY(write_library_files());
  return {};
}

// `name` must be unique among the tests, since a second call with the same name deletes the first
// copy.
fs::path use_fixture_copy(std::string_view name) {
  const fs::path from = fixture_home();
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. After
  // a failure the caller still gets a path, though its contents may be missing.
  EXPECT_TRUE(fs::is_directory(fixture_scans(from))) << "the fixture library is missing at " << from;
  const fs::path to = fs::path(OSTREL_TEST_OUT) / "fixture-copies" / std::string(name) / "home";
  std::error_code ec;
  fs::remove_all(to, ec);
  auto copied = copy_tree(from, to);
  EXPECT_TRUE(copied.ok()) << copied.error().message;
  point_home_at(to);
  // The parent is handed over so that the folder called `name` goes too, not just the "home"
  // inside it.
  ostrel::testing::remove_after_passing(to.parent_path());
  return to;
}

namespace {

fs::path library_file(const fs::path& home, std::string_view name) { return home / ".ostrel" / std::string(name); }

Result<void> write_text(const fs::path& path, std::string_view text) {
  if (write_whole_file(path, text) != 0) return fail_fmt("cannot write {}", path.string());
  return {};
}

}  // namespace

Result<void> damage_processing_profiles(const fs::path& home, ProfilesDamage damage) {
  const fs::path path = library_file(home, library::processing_profiles_file_name);
  // An unreadable file becomes empty text, finds no brackets and ends in the error below.
  std::string text = read_whole_file(path).value_or("");
  const size_t end = text.rfind('}');
  const size_t list_start = text.find('[');
  // Profiles may hold lists of their own, such as film ids, so the span runs from the first "[" to
  // the last "]" to take in the outer list whole.
  const size_t list_end = text.rfind(']');
  if (end == std::string::npos || list_start == std::string::npos || list_end == std::string::npos)
    return fail_fmt("{} holds no list of profiles to damage", path.string());
  // Whichever of two records or two lists a lax reader took, it would find
  // the profiles: only refusing the file gives none.
  const std::string list = text.substr(list_start, list_end - list_start + 1);
  switch (damage) {
    case ProfilesDamage::trailing_text: text += "\n{\"profiles\": " + list + "}\n"; break;
    // Inserted before the closing brace, so {"profiles": [x]} becomes one record with the key
    // twice, whereas the case above leaves that record intact and adds another after it.
    case ProfilesDamage::profiles_twice: text.insert(end, ",\n  \"profiles\": " + list + "\n"); break;
  }
  return write_text(path, text);
}

// The two values differ, so a reader that kept the first or the last of them can be told apart.
// Any saved settings file is replaced whole.
Result<void> write_export_settings_with_folder_template_twice(const fs::path& home) {
  return write_text(library_file(home, library::export_settings_file_name),
                    "{\n  \"folder_template\": \"{film}\",\n  \"file_template\": \"{roll}_{n}\",\n"
                    "  \"folder_template\": \"{name}\"\n}");
}

Result<void> write_roll_preview(const fs::path& roll_folder, int rows) {
  const int columns = rows * 12;
  gui::RgbaImage image{columns, rows, std::vector<uint8_t>(static_cast<size_t>(columns) * rows * 4)};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // Red follows the pixel's index and restarts after 250. With 10 rows the image is 120 columns
    // wide, so the second row starts at red 120 and neighbouring rows differ.
    image.pixels[i] = static_cast<uint8_t>(i / 4 % 251);
    image.pixels[i + 1] = 90;
    image.pixels[i + 2] = 40;
    image.pixels[i + 3] = 255;
  }
  return gui::write_png((roll_folder / "preview.png").string(), image);
}

Result<void> export_fixture_archive(const fs::path& home, const fs::path& destination) {
  const auto source = library::TransferSource::folder((home / ".ostrel").string());
  const library::TransferInventory inventory = OSTREL_TRY(library::inspect_transfer_source(source, std::nullopt));
  // The set of rolls starts empty and is filled by name from the inventory, so the export covers
  // exactly the rolls the inspection found.
  library::TransferChoice choice{{}, true, true, true, true, true};
  for (const auto& roll : inventory.rolls) choice.rolls.insert(roll.name);
  library::TransferProgress progress;
  OSTREL_TRY(library::export_library_archive(destination, choice, inventory, progress));
  return {};
}

Result<uint64_t> write_oversized_heat_map(const fs::path& roll_folder, std::string_view file_name) {
  const fs::path path = roll_folder / std::string(file_name);
  const std::string old = read_whole_file(path).value_or("");
  const auto header =
      records::decode_heatmap_header(std::span(reinterpret_cast<const unsigned char*>(old.data()), old.size()));
  if (!header.ok()) return fail_fmt("{} is no heat map: {}", path.string(), header.error().message);
  // A cell for every pixel of the scan, of which one column is there.
  records::HeatmapHeader claimed = *header;
  // The old header is kept except for the map's size. For a scan of 2000 by 480 pixels it then
  // claims 960,000 cells, while only 480 follow it.
  claimed.map_width = claimed.scan_width;
  claimed.map_height = claimed.scan_height;
  const auto head = records::encode_heatmap_header(claimed);
  std::string bytes(head.begin(), head.end());
  bytes.append(claimed.map_height, static_cast<char>(255));
  OSTREL_TRY(write_text(path, bytes));
  return *records::heatmap_file_bytes(claimed);
}

Result<void> mark_heat_map(const fs::path& roll_folder, std::string_view file_name, uint64_t first_column,
                           uint64_t end_column, double top_share, double bottom_share) {
  const fs::path path = roll_folder / std::string(file_name);
  std::string bytes = read_whole_file(path).value_or("");
  if (bytes.size() < records::HEATMAP_HEADER_BYTES) return fail_fmt("{} holds no heat map", path.string());
  const auto header =
      records::decode_heatmap_header(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (!header.ok()) return fail_fmt("{}: {}", path.string(), header.error().message);
  // Scan columns become map columns, with the end left out. If both ends fall into the same cell,
  // nothing is marked.
  const uint32_t first = records::heatmap_cell_column(*header, first_column);
  const uint32_t end = records::heatmap_cell_column(*header, end_column);
  // Fractions are cut off: a map 60 cells high with shares 0.25 and 0.5 marks rows 15 to 29.
  const auto top = static_cast<uint32_t>(header->map_height * top_share);
  const auto bottom = static_cast<uint32_t>(header->map_height * bottom_share);
  for (uint32_t c = first; c < end; ++c)
    for (uint32_t r = top; r < bottom; ++r) {
      // Cells are stored one byte each, column after column: at height 60, column 2 and row 5 lie
      // 125 bytes past the header.
      const size_t at = records::HEATMAP_HEADER_BYTES + size_t{c} * header->map_height + r;
      // A file may hold fewer cells than its header claims, as write_oversized_heat_map leaves it.
      // Cells past its end are skipped and the file keeps its length.
      if (at < bytes.size()) bytes[at] = static_cast<char>(255);
    }
  if (write_whole_file(path, bytes) != 0) return fail_fmt("cannot write {}", path.string());
  return {};
}

}  // namespace ostrel::testing
