// Exports of the fixture library's roll A through the Export tab's start:
// the folder, "metadata.json", the exporter's files and the roll's export
// state as the frame update takes the export's messages.
#include "gui/export/export_start.h"
#include "base/file_io.h"
#include "base/platform.h"
#include "base/version.h"
#include "defects/mask_geometry.h"
#include "gui/export/export_panel_model.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_open.h"
#include "open_roll/library_window.h"
#include "records/binary_records.h"
#include "records/session.h"
#include "refusing_folder.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::use_fixture_copy;

struct RollA : testing::RollAWindow {
  explicit RollA(std::string_view name, StartupInputs inputs = no_scanners()) : RollAWindow(name, std::move(inputs)) {
    open_roll_a(folder(roll_a_folder_name));
    out_dir = home.parent_path() / "exports";
    fs::remove_all(out_dir);
    roll().out_dir = out_dir.string();
  }

  // Takes the export's messages as the frame update does, until it has
  // ended (the test's own time limit guards a hang).
  void finish() {
    while (roll().export_job) {
      take_export_messages(roll());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::path out_dir;
};

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The keys of every object in the order the text gives them.
void expect_keys_in_byte_order(const nlohmann::ordered_json& value, const std::string& where) {
  if (!value.is_object()) return;
  std::string previous;
  for (auto it = value.begin(); it != value.end(); ++it) {
    EXPECT_LT(previous, it.key()) << where;
    previous = it.key();
    expect_keys_in_byte_order(it.value(), where + "." + it.key());
  }
}

constexpr const char* folder_a = "2026-05-04T2149_Test-Colour-400_Holiday";

TEST(ExportStart, ThreeFramesOfRollA) {
  RollA a("ExportStart.Three");
  a.roll().exif_date = "2026:05:04 21:49:07+02:00";
  (void)start_export(a.roll(), {0, 1, 2}, a.ui.state().repaint, false);
  ASSERT_FALSE(a.roll().export_error) << *a.roll().export_error;
  EXPECT_TRUE(a.roll().export_running->load() || a.roll().export_job);
  const fs::path folder = a.out_dir / folder_a;
  EXPECT_EQ(a.roll().last_export_folder, folder);
  a.finish();
  ASSERT_FALSE(a.roll().export_error) << *a.roll().export_error;
  EXPECT_EQ(a.roll().last_export_count, 3u);
  EXPECT_FALSE(a.roll().export_running->load());
  EXPECT_FALSE(a.roll().export_status) << "cleared once the export ended";
  // Frame 2 is named "Beach" in the fixture.
  EXPECT_EQ(files_in(folder), (std::set<std::string>{"1.tiff", "Beach.tiff", "3.tiff", "metadata.json"}));

  const std::string text = read_whole_file(folder / "metadata.json").value_or("");
  const auto meta = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(meta.is_discarded()) << text;
  expect_keys_in_byte_order(meta, "metadata");
  EXPECT_NE(text.find("\n  \"exif\": {\n    \"artist\""), std::string::npos) << "indented by two:\n" << text;
  EXPECT_EQ(meta["ostrel_version"], build_description);
  EXPECT_EQ(meta["export"]["frames_exported"], 3);
  EXPECT_EQ(meta["export"]["folder"], folder_a);
  EXPECT_EQ(meta["export"]["format"], "tiff");
  EXPECT_EQ(meta["export"]["resolution"], "full");
  EXPECT_EQ(meta["scan"]["iso"], 400);
  EXPECT_EQ(meta["scan"]["film"], "Test Colour 400");
  EXPECT_EQ(meta["scan"]["scanner"], "Velket 0000ABCD-00001234-00000042");
  EXPECT_EQ(meta["exif"]["date"], "2026:05:04 21:49:07+02:00") << "kept as typed";
  EXPECT_EQ(meta["exif"]["make"], "Fixture Camera Works");

  // The finished export saved the roll's export fields.
  const auto record = load_session_json(fixture_scans(a.home) / roll_a_folder_name);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->export_fields.out_dir, a.out_dir.string());
  EXPECT_EQ(record->export_fields.exif_date, "2026:05:04 21:49:07+02:00");
}

TEST(ExportStart, ABlankFolderTemplateExportsIntoTheDirectory) {
  RollA a("ExportStart.Blank");
  a.roll().folder_template = "  ";
  a.roll().format = library::ExportFormat::png;
  a.roll().resolution = library::ExportResolution::quarter;
  (void)start_export(a.roll(), {3}, a.ui.state().repaint, false);
  a.finish();
  EXPECT_EQ(a.roll().last_export_count, 1u);
  EXPECT_EQ(files_in(a.out_dir), (std::set<std::string>{"4.png", "metadata.json"}));
  const auto meta = nlohmann::json::parse(read_whole_file(a.out_dir / "metadata.json").value_or(""));
  EXPECT_EQ(meta["export"]["folder"], "");
  EXPECT_EQ(meta["export"]["format"], "png");
  EXPECT_EQ(meta["export"]["resolution"], "quarter");
}

TEST(ExportStart, AContactSheetWritesNoSidecar) {
  RollA a("ExportStart.Sheet");
  a.roll().format = library::ExportFormat::jpeg;
  (void)start_export(a.roll(), {0, 1}, a.ui.state().repaint, true);
  a.finish();
  ASSERT_FALSE(a.roll().export_error) << *a.roll().export_error;
  EXPECT_EQ(files_in(a.out_dir / folder_a), (std::set<std::string>{"contact-sheet.jpg"}));
  EXPECT_EQ(a.roll().last_export_folder, a.out_dir / folder_a);
  // The roll's name stands at the foot of the sheet, from its left margin
  // (the first frame's number is centred further right, and higher).
  const cv::Mat sheet = cv::imread((a.out_dir / folder_a / "contact-sheet.jpg").string(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(sheet.empty());
  const cv::Mat foot = sheet(cv::Rect(0, sheet.rows * 4 / 5, sheet.cols * 3 / 20, sheet.rows / 5));
  EXPECT_GT(cv::countNonZero(foot > 100), 20) << "no roll name";
}

TEST(ExportStart, AFolderThatCannotBeMadeKeepsTheLastExport) {
  RollA a("ExportStart.NoFolder");
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, false);
  a.finish();
  ASSERT_EQ(a.roll().last_export_count, 1u);
  const auto last_folder = a.roll().last_export_folder;

  // A file where the directory should be.
  const fs::path blocked = a.home.parent_path() / "blocked";
  ASSERT_EQ(write_whole_file(blocked, "not a folder"), 0);
  a.roll().out_dir = blocked.string();
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, false);
  ASSERT_TRUE(a.roll().export_error);
  EXPECT_EQ(*a.roll().export_error, "Could not create export folder: Not a directory");
  EXPECT_FALSE(a.roll().export_running->load()) << "no export started";
  EXPECT_FALSE(a.roll().export_job);
  EXPECT_EQ(a.roll().last_export_count, 1u);
  EXPECT_EQ(a.roll().last_export_folder, last_folder);
}

// Cancelled after its first frame, the export keeps that frame's file and
// writes no other.
// Cancelled at the first frame written, the export finishes only the frames
// already being made beside it: the files are the first frames', as many as
// it counts.
TEST(ExportStart, CancelStopsBetweenFrames) {
  std::shared_ptr<std::atomic<bool>> cancel;
  auto repaint_state = std::make_shared<RepaintState>([&cancel] {
    if (cancel) cancel->store(true);
  });
  RollA a("ExportStart.Cancel");
  cancel = a.roll().export_cancel;
  (void)start_export(a.roll(), {0, 1, 2, 3}, RepaintHandle(repaint_state), false);
  a.finish();
  ASSERT_FALSE(a.roll().export_error) << *a.roll().export_error;
  ASSERT_TRUE(a.roll().last_export_count.has_value());
  const uint64_t count = *a.roll().last_export_count;
  EXPECT_GE(count, 1u);
  // Frame 2 is named "Beach" in the fixture.
  const std::vector<std::string> in_order = {"1.tiff", "Beach.tiff", "3.tiff", "4.tiff"};
  ASSERT_LE(count, in_order.size());
  std::set<std::string> expected = {"metadata.json"};
  expected.insert(in_order.begin(), in_order.begin() + static_cast<std::ptrdiff_t>(count));
  EXPECT_EQ(files_in(a.out_dir / folder_a), expected);
}

TEST(ExportStart, ASidecarThatCannotBeWrittenIsLoggedAndTheExportRuns) {
  RollA a("ExportStart.Sidecar");
  // A folder in the sidecar's place cannot be replaced by a file.
  fs::create_directories(a.out_dir / folder_a / "metadata.json");
  ostrel::testing::LogCapture log;
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, false);
  a.finish();
  EXPECT_EQ(a.roll().last_export_count, 1u);
  EXPECT_EQ(log.matching("[export] metadata sidecar: ").size(), 1u);
}

TEST(ExportStart, TextThatIsNotUtf8GivesAnEmptySidecar) {
  RollA a("ExportStart.BadText");
  a.roll().exif_artist = "\xff\xfe";
  ostrel::testing::LogCapture log;
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, false);
  a.finish();
  EXPECT_EQ(read_whole_file(a.out_dir / folder_a / "metadata.json").value_or(""), "{}");
  EXPECT_EQ(log.matching("[export] metadata sidecar: ").size(), 1u);
}

// A name longer than the file system takes ends the export with the
// exporter's sentence for that frame; the frames before it stay written.
TEST(ExportStart, ANameTooLongForTheFileSystemFailsThatFrame) {
  RollA a("ExportStart.LongName");
  a.roll().frame_names[2] = std::string(300, 'x');
  (void)start_export(a.roll(), {0, 1, 2}, a.ui.state().repaint, false);
  a.finish();
  ASSERT_TRUE(a.roll().export_error);
  EXPECT_NE(a.roll().export_error->find("File name too long"), std::string::npos) << *a.roll().export_error;
  EXPECT_FALSE(a.roll().last_export_count);
  EXPECT_TRUE(fs::exists(a.out_dir / folder_a / "1.tiff"));
}

// Replaces the roll's dust map by one of the same size whose only defect is
// a block of strong cells around the middle of the frame: it straddles the
// frame's middle row and column, where the test film changes colour, so
// that healing cannot leave it as it was.
void write_dust_block(RollSession& roll, const pipeline::FrameSpan& frame) {
  const fs::path path = roll.folder / std::string(heat_map_file_names[0]);
  const std::string old = read_whole_file(path).value_or("");
  const auto header = records::decode_heatmap_header(
      std::span(reinterpret_cast<const unsigned char*>(old.data()), old.size()));
  ASSERT_TRUE(header.ok()) << header.error().message;
  const records::HeatmapHeader h = header.value();
  std::vector<char> cells(size_t{h.map_width} * h.map_height, 0);
  const uint32_t column = records::heatmap_cell_column(h, static_cast<uint64_t>(frame.center_x));
  for (uint32_t c = column - 4; c < column + 4; ++c)
    for (uint32_t r = h.map_height / 2 - 4; r < h.map_height / 2 + 4; ++r) cells[size_t{c} * h.map_height + r] = static_cast<char>(255);
  const auto head = records::encode_heatmap_header(h);
  std::string bytes(head.begin(), head.end());
  bytes.append(cells.begin(), cells.end());
  ASSERT_EQ(write_whole_file(path, bytes), 0);
  roll.heat_maps_open = false;
  open_heat_maps(roll, true);
}

cv::Mat exported_frame(RollA& a, const fs::path& out_dir) {
  a.roll().out_dir = out_dir.string();
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, false);
  a.finish();
  EXPECT_FALSE(a.roll().export_error) << *a.roll().export_error;
  return cv::imread((out_dir / folder_a / "1.tiff").string(), cv::IMREAD_UNCHANGED);
}

// The frame's dust mask heals the written file there and nowhere else; with
// its dust repair off the same frame is written as scanned.
TEST(ExportStart, TheFrameIsHealedWhereItsDefectMaskMarks) {
  RollA a("ExportStart.Masks");
  const pipeline::FrameSpan frame = a.roll().frames.at(0);
  write_dust_block(a.roll(), frame);
  ASSERT_TRUE(a.roll().heat_maps[0]) << "the dust map is open";
  ASSERT_EQ(frame_orientation_code(a.roll(), frame.number), 0) << "the file is laid out as the scan";
  // Dust alone: the fixture's other maps hold defects of their own.
  a.roll().defect_options[frame.number] = {DefectOption{1, 0, 1}, DefectOption{0, 0, 3}, DefectOption{0, 0, 1}};
  const auto mask = export_defect_masks(a.roll(), frame.number);
  ASSERT_TRUE(mask);
  const cv::Mat healed = exported_frame(a, a.out_dir / "healed");

  a.roll().defect_options[frame.number][0].remove = 0;
  EXPECT_FALSE(export_defect_masks(a.roll(), frame.number)) << "no kind is repaired";
  const cv::Mat plain = exported_frame(a, a.out_dir / "plain");

  ASSERT_FALSE(healed.empty());
  ASSERT_EQ(healed.size, plain.size);
  ASSERT_EQ(healed.type(), CV_16UC3);
  ASSERT_EQ(plain.type(), CV_16UC3);
  const auto width = static_cast<size_t>(healed.cols);
  const auto height = static_cast<size_t>(healed.rows);
  const std::vector<uint8_t> marked =
      defects::crop_resample_mask_max(mask->cells, mask->columns, mask->rows, width, height, {0, 0, width, height});
  size_t marked_pixels = 0;
  size_t changed_marked = 0;
  size_t changed_elsewhere = 0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const auto h = healed.at<cv::Vec3w>(static_cast<int>(y), static_cast<int>(x));
      const auto p = plain.at<cv::Vec3w>(static_cast<int>(y), static_cast<int>(x));
      const bool changed = h != p;
      if (marked[y * width + x] != 0) {
        ++marked_pixels;
        changed_marked += changed ? 1 : 0;
      } else {
        changed_elsewhere += changed ? 1 : 0;
      }
    }
  }
  ASSERT_GT(marked_pixels, 0u);
  EXPECT_GT(changed_marked, marked_pixels / 2) << "of " << marked_pixels << " marked pixels";
  EXPECT_EQ(changed_elsewhere, 0u);
}

// The contact sheet of frame 1, turned and mirrored as the photographer's
// steps leave it, from the Export tab's start; its thumbnail as a PNG file
// holds it. Roll A's 480 rows give thumbnails of 120 rows, and a band of
// nearest(120 × 11 / 24) = 55 below them.
cv::Mat sheet_thumbnail(RollA& a, const std::string& name, const std::vector<OrientationStep>& steps) {
  set_frame_orientation_and_follow(a.roll(), 1, 0, false, false, false);
  a.roll().opened_frame.reset();
  a.roll().selected = {1};
  for (const OrientationStep step : steps) {
    const bool turn = step == OrientationStep::turn_clockwise || step == OrientationStep::turn_anticlockwise;
    const auto done = turn ? rotate_selected_frames(a.roll(), step == OrientationStep::turn_clockwise ? 1 : -1)
                           : flip_selected_frames(a.roll(), step == OrientationStep::mirror_left_right ? 1 : 0);
    EXPECT_TRUE(done.ok());
  }
  const fs::path out_dir = a.out_dir / name;
  a.roll().out_dir = out_dir.string();
  (void)start_export(a.roll(), {0}, a.ui.state().repaint, true);
  a.finish();
  EXPECT_FALSE(a.roll().export_error) << *a.roll().export_error;
  const cv::Mat sheet = cv::imread((out_dir / folder_a / "contact-sheet.png").string(), cv::IMREAD_UNCHANGED);
  const int gap = (sheet.rows - 120 - 55) / 2;
  if (sheet.empty() || gap < 1 || sheet.cols <= 2 * gap) {
    ADD_FAILURE() << "no sheet of one frame: " << sheet.cols << " × " << sheet.rows;
    return {};
  }
  return sheet(cv::Rect(gap, gap, sheet.cols - 2 * gap, 120)).clone();
}

// Frame 1 turned and mirrored by the photographer's steps lies on the
// sheet as on the film, never on its head: a quarter turn either way is
// undone, a half turn kept, and a mirror shows left to right, whatever
// turn came before it.
TEST(ExportStart, AContactSheetLaysEveryOrientationAsOnTheFilm) {
  RollA a("ExportStart.SheetOrientations");
  a.roll().format = library::ExportFormat::png;
  const cv::Mat film = sheet_thumbnail(a, "as-scanned", {});
  ASSERT_FALSE(film.empty());
  ASSERT_EQ(film.type(), CV_16UC3);
  cv::Mat half_turned, mirrored, mirrored_top_bottom;
  cv::rotate(film, half_turned, cv::ROTATE_180);
  cv::flip(film, mirrored, 1);
  cv::flip(film, mirrored_top_bottom, 0);
  for (const cv::Mat* other : {&half_turned, &mirrored, &mirrored_top_bottom})
    ASSERT_GT(cv::norm(film, *other, cv::NORM_INF), 0.0) << "the frame looks the same turned or mirrored";
  using enum OrientationStep;
  const struct {
    const char* what;
    std::vector<OrientationStep> steps;
    uint8_t code;
    const cv::Mat* lies;
  } cases[] = {
      {"turned clockwise", {turn_clockwise}, 1, &film},
      {"turned half way", {turn_clockwise, turn_clockwise}, 2, &half_turned},
      {"turned counter-clockwise", {turn_anticlockwise}, 3, &film},
      {"mirrored", {mirror_left_right}, 4, &mirrored},
      {"turned clockwise, then mirrored", {turn_clockwise, mirror_left_right}, 5, &mirrored},
      {"turned half way, then mirrored", {turn_clockwise, turn_clockwise, mirror_left_right}, 6, &mirrored_top_bottom},
      {"turned counter-clockwise, then mirrored", {turn_anticlockwise, mirror_left_right}, 7, &mirrored},
      {"mirrored, then turned clockwise", {mirror_left_right, turn_clockwise}, 7, &mirrored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat thumbnail = sheet_thumbnail(a, fmt::format("code-{}-{}", c.code, c.steps.size()), c.steps);
    EXPECT_EQ(frame_orientation_code(a.roll(), 1), c.code);
    ASSERT_EQ(thumbnail.size(), film.size());
    EXPECT_EQ(cv::norm(thumbnail, *c.lies, cv::NORM_INF), 0.0);
  }
}

// The home folder refuses to keep where the export goes (its disk full, or
// its folder made read-only): the export goes on, and the window says
// once in the run what is not kept, not at every export.
TEST(ExportStart, AnExportFolderTheHomeCannotKeepIsSaidOnce) {
  RollA a("ExportStart.Unkept");
  AppState& s = a.ui.state();
  const auto user_dir = ostrel_user_dir();
  ASSERT_TRUE(user_dir.ok());
  fs::create_directories(*user_dir);
  testing::RefusingFolder refusing(*user_dir);
  if (!refusing.ok()) GTEST_SKIP() << "this file system cannot make a folder refuse writes";
  s.main_tab = MainTab::Export;
  a.roll().selected = {a.roll().frames.front().number};
  a.ui.settle();
  const std::string opening = "The export's folder could not be noted in your home folder: ";
  const auto said = [&] {
    size_t lines = 0;
    for (const auto& w : a.ui.widgets().widgets()) lines += w.label.starts_with(opening) ? 1 : 0;
    return lines;
  };
  EXPECT_EQ(said(), 0u) << "said before any export";
  ASSERT_TRUE(a.ui.click(export_button_label(1)));
  a.finish();
  a.ui.settle();
  EXPECT_FALSE(a.roll().export_error) << *a.roll().export_error;
  EXPECT_EQ(a.roll().last_export_count, std::optional<uint64_t>(1)) << "the export did not go on";
  EXPECT_FALSE(fs::exists(*user_dir / "last_exports.json")) << "the folder took the record";
  EXPECT_EQ(said(), 1u) << "the window does not say that the export's folder is not kept";
  ASSERT_TRUE(a.ui.click(export_button_label(1)));
  a.finish();
  a.ui.settle();
  EXPECT_EQ(a.roll().last_export_count, std::optional<uint64_t>(1));
  EXPECT_EQ(said(), 0u) << "said again at the next export";
}

TEST(ExportStart, ScanExifDate) {
  const struct {
    const char* datetime;
    const char* expected;
  } cases[] = {
      {"2026-05-04T21:49:00Z", "2026:05:04 21:49:00"},
      {"2026-05-04T21:49:12", "2026:05:04 21:49:12"},
      {"2026-05-04T21:49", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_exif_date(c.datetime), c.expected) << c.datetime;
}

}  // namespace
}  // namespace ostrel::gui
