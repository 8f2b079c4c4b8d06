// A photographer's first roll, end to end, in the program's own window
// under a virtual X server, started as `ostrel` starts on a new computer
// (fresh home and XDG folders) and from then on only clicked, typed and
// keyed as a person does: calibration, a roll fed in through the
// emulated-film row, a new film zeroed on its leader and saved, a scan at
// the scanner's real pace until it ends by itself, the frames converted in
// the grid, one graded, undone and graded again, the roll exported as JPEG
// files with EXIF data, a second roll fed in and scanned beside it, and,
// after the program is started anew, the scanner still calibrated and both
// rolls in the Scan History with their edits; then a slide roll and a B&W
// roll fed in, scanned and exported. Both chart frames' exported pictures
// of each roll are measured against the chart they were exposed to: the
// C-41 roll's in the Legacy look and in Levels, the others' in Levels.
// Each step saves
// "first-roll/NN-<step>.png" under the test output.
#include "first_roll.h"
#include "library/location.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

namespace ostrel::e2e {
namespace {

// The names and times of what lies in a folder, to see that a run left it
// alone.
std::map<std::string, std::filesystem::file_time_type> listing(const std::filesystem::path& folder) {
  std::map<std::string, std::filesystem::file_time_type> out;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code time_ec;
    out[it->path().string()] = it->last_write_time(time_ec);
  }
  return out;
}

// PATH as it is, less the folder chooser: a folder of `farm` stands in for
// each PATH folder that holds `program`, with links to all of that folder's
// other entries. The journey then meets the computer without a chooser, on
// which a person types the export folder.
std::string path_without(std::string_view program, const std::filesystem::path& farm) {
  const char* path = std::getenv("PATH");
  std::string out;
  std::stringstream folders(path != nullptr ? path : "");
  int n = 0;
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code ec;
    std::filesystem::path use = folder;
    if (!folder.empty() && std::filesystem::exists(std::filesystem::path(folder) / program, ec)) {
      use = farm / std::to_string(n++);
      std::filesystem::create_directories(use);
      for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().filename() == program) continue;
        std::error_code link_ec;
        std::filesystem::create_symlink(e.path(), use / e.path().filename(), link_ec);
      }
    }
    if (!out.empty()) out += ':';
    out += use.string();
  }
  return out;
}

TEST(FirstRoll, FromScanPaneToExportedFiles) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // The home folder the test was started with, and its Ostrel folder.
  const char* own_home = std::getenv("HOME");
  const std::filesystem::path own_library =
      own_home != nullptr ? std::filesystem::path(own_home) / ".ostrel" : std::filesystem::path();
  const auto before = listing(own_library);

  const std::filesystem::path shots = std::filesystem::path(OSTREL_TEST_OUT) / "first-roll";
  std::filesystem::remove_all(shots);
  ostrel::testing::TempHome home("first_roll_home");
  ostrel::testing::ScopedEnv env;
  // A first start on a new computer: every folder the program keeps
  // anything in is new and empty.
  for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    const std::filesystem::path folder = home.path() / "xdg" / xdg;
    std::filesystem::create_directories(folder);
    env.set(xdg, folder.string());
  }
  env.set("OSTREL_EMULATE_SCANNER", "1");
  env.set("OSTREL_UPDATE_URL", "");      // no release check
  env.set("OSTREL_LOG_UPLOAD_URL", "");  // no log sharing
  env.set("OSTREL_LINTER", std::nullopt);
  env.set("PATH", path_without("zenity", home.path() / "path"));
  library::reset_library_location_cache();

  const FirstRollOutcome out = run_first_roll(home.path(), shots);
  for (const std::string& failure : out.failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(out.completed);
  EXPECT_GT(out.first.scan_seconds, 0.0);
  EXPECT_GT(out.second.scan_seconds, 0.0);

  // Both chart frames' exported colours against the chart they were
  // exposed to, for each film kind. The limits are what this build
  // measured (the README's table), with a small margin: a change that makes
  // the colours worse fails here. Where the film stands in the roll when
  // the scan begins differs from run to run by some columns (56 between a
  // quiet and a loaded run, the frames alike), and the Legacy analysis
  // reads the roll on a prescan 26 times smaller, laid from the roll's
  // first column with a step the roll's written length sets, whose grid
  // the frames then meet elsewhere: its decisions, and the greys, move with
  // the film's place and with where the roll was cut after its end.
  // Measured over runs on a quiet and on a loaded machine: Legacy frame 2
  // mean 9.7 to 10.4, largest 20.0 to 20.3, neutral chroma 1.6 to 2.8 and
  // 2.5 to 5.5; Levels 6.7, 16.1, 2.8 and 3.4 to 3.5 in every run. Legacy
  // frame 5's greys, over four journeys, 2.0 to 6.6 and 3.2 to 10.5: its
  // limits hold that spread. The other rows take the margins of their
  // look's frame 2.
  struct Limits {
    double mean_delta_e, max_delta_e, mean_chroma, max_chroma;
  };
  const struct {
    const char* key;
    Limits limits;
  } rows[] = {
      {"c41-legacy-frame2", {10.8, 22.5, 3.2, 6.0}},
      {"c41-legacy-frame5", {10.6, 21.0, 7.0, 11.0}},
      {"c41-levels-frame2", {7.5, 18.0, 3.8, 4.5}},
      {"c41-levels-frame5", {6.8, 13.5, 4.3, 4.8}},
      {"slide-levels-frame2", {5.9, 8.6, 1.0, 1.0}},
      {"slide-levels-frame5", {8.6, 12.5, 1.0, 1.0}},
      // Black and white: no colour to match, and greys with none in them.
      {"bw-levels-frame2", {19.2, 31.0, 1.0, 1.0}},
      {"bw-levels-frame5", {18.9, 30.4, 1.0, 1.0}},
  };
  for (const auto& row : rows) {
    const auto measured = out.charts.find(row.key);
    ASSERT_NE(measured, out.charts.end()) << row.key << ": the chart frame was not measured";
    const ChartColours& c = measured->second.colours;
    const std::string figures = describe(c, row.key);
    EXPECT_LE(c.mean_delta_e, row.limits.mean_delta_e) << figures;
    EXPECT_LE(c.max_delta_e, row.limits.max_delta_e) << figures;
    EXPECT_LE(c.mean_neutral_chroma, row.limits.mean_chroma) << figures;
    EXPECT_LE(c.max_neutral_chroma, row.limits.max_chroma) << figures;
    // No print of a chart frame is burnt out: at most 0.5 % of its pixels
    // at 99 % or more in all three channels.
    EXPECT_LE(measured->second.burnt_share, 0.005) << row.key;
    // No light rim runs round the picture: its first and last rows are
    // at most 5 % lighter than the rows inside (a rim made them 16 %
    // lighter; the sharpening's limit leaves up to about 3 %).
    const auto edge_rows = out.chart_edge_rows_lighter.find(row.key);
    ASSERT_NE(edge_rows, out.chart_edge_rows_lighter.end()) << row.key;
    EXPECT_LE(edge_rows->second, 0.05) << row.key << ": the picture's edge rows are lighter than inside";
    // The film comes out square: the chart's edges across the film and
    // along it lean by at most 0.05°.
    const auto lean = out.chart_lean.find(row.key);
    ASSERT_NE(lean, out.chart_lean.end()) << row.key << ": the chart's edges were not measured";
    EXPECT_LE(std::abs(lean->second.across), 0.05) << row.key << ": the edges across the film lean";
    EXPECT_LE(std::abs(lean->second.along), 0.05) << row.key << ": the edges along the film lean";
    EXPECT_GE(lean->second.edges_across, 24) << row.key;
    EXPECT_GE(lean->second.edges_along, 24) << row.key;
  }

  // The slide roll's last frame holds no wedge of the clear trailer: in
  // its first and its last 16 columns every row of the image area holds as
  // many white columns as every other, within 4 (a frame window that runs
  // a column or two past the film shows them in every row alike; a wedge
  // is 12 to 14 columns wide at a corner and none at the middle).
  ASSERT_TRUE(out.slide_last_sides.has_value()) << "the slide roll's last frame was not measured";
  for (size_t k = 0; k < 2; ++k) {
    const auto [most, fewest] = (*out.slide_last_sides)[k];
    EXPECT_LE(most - fewest, 4) << "the slide roll's last frame, its " << (k == 0 ? "first" : "last")
                                << " 16 columns: " << fewest << " to " << most << " white columns in a row";
  }

  // The slide roll's first and last frames hold no column of the clear
  // leader or trailer beside them: none of their first and last 16
  // columns is white in every row (a window placed a few columns off the
  // film showed 2 to 8).
  for (const char* which : {"first", "last"}) {
    const auto white = out.slide_white_columns.find(which);
    ASSERT_NE(white, out.slide_white_columns.end()) << "the slide roll's " << which << " frame was not measured";
    EXPECT_EQ(white->second[0], 0) << "white columns at the start of the slide roll's " << which << " frame";
    EXPECT_EQ(white->second[1], 0) << "white columns at the end of the slide roll's " << which << " frame";
  }

  // The high-key frame of each kind, the white house in snow, as it was
  // exported: no more of it burnt out than this build's figures (the
  // README's table) with a small margin. Its snow is the densest film of
  // the roll: the levels a negative roll's frames share, and a slide
  // frame's white read from its picture at a sixteenth of the scan, leave
  // its brightest tones past white. Measured: C-41 1.32 % in Levels and
  // 0.01 % in Legacy, slide 2.9 to 3.4 %, B&W 25.4 %.
  const struct {
    const char* kind;
    double limit;
  } high_key[] = {{"c41", 0.020}, {"c41-legacy", 0.005}, {"slide", 0.040}, {"bw", 0.270}};
  for (const auto& k : high_key) {
    const auto measured = out.high_key.find(k.kind);
    if (measured == out.high_key.end()) {
      ADD_FAILURE() << k.kind << ": the high-key frame was not measured";
      continue;
    }
    EXPECT_LE(measured->second, k.limit) << k.kind << ": frame 3 burnt out";
  }

  // Everything the program wrote lies in the temporary home.
  for (const auto& folder : {out.first.folder, out.second.folder, out.slide.folder, out.bw.folder})
    EXPECT_TRUE(folder.string().starts_with(home.path().string())) << folder;
  EXPECT_TRUE(out.export_folder.string().starts_with(home.path().string())) << out.export_folder;
  if (!own_library.empty()) {
    EXPECT_EQ(listing(own_library), before) << own_library << " was touched";
  }
  library::reset_library_location_cache();
}

}  // namespace
}  // namespace ostrel::e2e
