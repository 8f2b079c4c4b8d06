// "ostrel __legacy" run as a user would, on the synthetic test rolls, and
// the pieces of its report.
#include "app/legacy_command.h"

#include "legacy/analysis_anchors.h"
#include "legacy/frame_decisions_lookup.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/prescan.h"
#include "legacy/render_params.h"
#include "legacy/roll_analysis.h"
#include "legacy/tables/loader.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "records/session.h"
#include "support/output_dir.h"
#include "support/program_run.h"
#include "test_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

testing::ModeRun run_legacy(const std::string& args, const std::string& env = "") {
  return testing::run_hidden_mode(OSTREL_BINARY, "__legacy", args, OSTREL_TEST_OUT, env);
}

using testing::lines_of;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LegacyCommand, ReportsDecisionsAndWritesEveryFrame) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto out = testing::fresh_output_dir("legacy-command", "six-frames") / "new" / "folder";
  const testing::ModeRun r = run_legacy(fmt::format("{} {}", roll->folder.string(), out.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3 + 2 * roll->frames.size()) << r.out;
  EXPECT_EQ(lines[0], "tables: ostrel, no subject step");
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(prescan 547 x 146 px, 6 frames, 5 gaps; analysed in \d+\.\d\d s)")))
      << lines[1];
  EXPECT_EQ(lines[2].rfind("base [", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(" (gaps (FilmAnl 1 % point, middle half, no window; "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("), gains [738, 1024, 717], slope clamp "), std::string::npos) << lines[2];
  for (size_t i = 0; i < roll->frames.size(); ++i) {
    EXPECT_EQ(lines[3 + i].rfind(fmt::format("frame  {}: excl 0 slope [", i + 1), 0), 0u) << lines[3 + i];
    const auto png_path = out / fmt::format("frame_{:02}.png", i + 1);
    EXPECT_EQ(lines[3 + roll->frames.size() + i], fmt::format("wrote {}", png_path.string()));
    const cv::Mat png = cv::imread(png_path.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(png.empty()) << png_path;
    EXPECT_EQ(png.type(), CV_16UC3);
    EXPECT_EQ(png.cols, 256);  // the level-3 frame window
    EXPECT_EQ(png.rows, 480);
  }
  const std::string json = file_text(out / "decisions.json");
  EXPECT_EQ(json.rfind("{\n  \"schema\": \"ostrel-legacy/2\",\n  \"reference\": [", 0), 0u) << json.substr(0, 80);
  EXPECT_EQ(json.back(), '}');

  // Without an output folder only the report; a second run replaces the files.
  const testing::ModeRun again = run_legacy(roll->folder.string());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lines_of(again.out).size(), 3 + roll->frames.size());
  std::filesystem::remove(out / "frame_01.png");
  ASSERT_EQ(run_legacy(fmt::format("{} {}", roll->folder.string(), out.string())).status, 0);
  EXPECT_TRUE(std::filesystem::exists(out / "frame_01.png"));
}

// A record whose frames lie past the scan's end (here all but the roll's own
// six of the 10,000 a record may hold): they are left out with one line
// before anything is analysed, and the roll's own frames come out as they
// would alone.
TEST(LegacyCommand, FramesPastTheScansEndAreSkippedWithOneLine) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto folder = testing::fresh_output_dir("legacy-command", "past-the-end");
  testing::link_scan_into(roll->folder / "image.tiff", folder);
  SessionJson record = roll->session;
  const size_t own = record.frames.size();
  const uint32_t end = record.scan.frontier_px;
  ASSERT_GT(end, 0u);
  const size_t past = roll_frames_max - own;
  for (uint32_t i = 0; i < past; ++i) {
    FrameSnap f = record.frames.front();
    f.x_start = end + 1 + 10 * i;
    f.x_end = f.x_start + 700;
    f.center_x = static_cast<float>(f.x_start) + 350.0f;
    record.frames.push_back(f);
  }
  ASSERT_TRUE(write_session_json(folder, record).ok());
  const testing::ModeRun r = run_legacy(folder.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(fmt::format(R"(, {} frames, {} gaps; )", own, own - 1))))
      << lines[1];
  EXPECT_EQ(lines.size(), 3 + own) << "a frame past the end was analysed";
  size_t said = 0;
  for (const std::string& line : lines_of(r.err))
    said += line.find(fmt::format("{} of the {} frames of ", past, roll_frames_max)) != std::string::npos &&
            line.find(fmt::format("begin past the scan's end (column {}) and are skipped", end)) != std::string::npos;
  EXPECT_EQ(said, 1u) << r.err;
}

// A roll whose scan file is a link to a file outside it: neither hidden
// mode recovers, reads or writes through it, and the file keeps its bytes.
TEST(LegacyCommand, ARollWhoseScanIsALinkIsRefusedAndTheFileKept) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto outside = testing::fresh_output_dir("legacy-command", "link-target");
  const auto folder = testing::fresh_output_dir("legacy-command", "linked-scan");
  testing::link_scan_into(roll->folder / "image.tiff", outside);
  std::filesystem::copy_file(roll->folder / "session.json", folder / "session.json");
  std::filesystem::create_symlink(outside / "image.tiff", folder / "image.tiff");
  std::ifstream in(outside / "image.tiff", std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* mode : {"__legacy", "__autolevels"}) {
    const testing::ModeRun r = testing::run_hidden_mode(OSTREL_BINARY, mode, folder.string(), OSTREL_TEST_OUT, "");
    EXPECT_EQ(r.status, 1) << mode;
    // The refusal names the file the link leads to, and the way on.
    EXPECT_NE(r.err.find("Not opened: its image.tiff is a link to " + (outside / "image.tiff").string() +
                         ", outside the library, and a roll opens only a scan file of its own. To open this roll, put "
                         "a copy of that file in its folder in place of the link."),
              std::string::npos)
        << mode << ": " << r.err;
  }
  std::ifstream again(outside / "image.tiff", std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(after == before) << "the file the link names was changed";
}

// A roll whose scan file has another name (a hard link to a copy kept
// elsewhere) and needs its levels rebuilt: neither hidden mode rebuilds it
// in place, and the copy keeps its bytes and its modification time.
TEST(LegacyCommand, ARollWhoseScanHasAnotherNameIsNotRebuiltInPlace) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto outside = testing::fresh_output_dir("legacy-command", "snapshot");
  const auto folder = testing::fresh_output_dir("legacy-command", "hard-linked-scan");
  // A whole scan file kept twice: gone once the test has passed.
  testing::remove_after_passing(outside);
  testing::remove_after_passing(folder);
  const std::filesystem::path kept = outside / "image.tiff";
  std::filesystem::copy_file(roll->folder / "image.tiff", kept);
  {
    // Level 1 twice as wide as level 0 makes it: the levels need rebuilding.
    std::fstream file(kept, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(pipeline::image_width_pos(1)));
    const uint64_t wrong = 2 * uint64_t{roll->width} + 4096;
    file.write(reinterpret_cast<const char*>(&wrong), sizeof wrong);
  }
  std::filesystem::copy_file(roll->folder / "session.json", folder / "session.json");
  std::filesystem::create_hard_link(kept, folder / "image.tiff");
  std::ifstream in(kept, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto modified = std::filesystem::last_write_time(kept);
  for (const char* mode : {"__legacy", "__autolevels"}) {
    const testing::ModeRun r = testing::run_hidden_mode(OSTREL_BINARY, mode, folder.string(), OSTREL_TEST_OUT, "");
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find("has another name outside this roll (a backup made with hard links, say), which putting it "
                         "right would change too, so it is left as it is."),
              std::string::npos)
        << mode << ": " << r.err;
  }
  std::ifstream again(kept, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(after == before) << "the file under its other name was changed";
  EXPECT_TRUE(std::filesystem::last_write_time(kept) == modified) << "the file under its other name was touched";
}

TEST(LegacyCommand, GreyPatchesComeOutNeutral) {
  // Grey steps and colour patches under an orange mask. A grey subject
  // leaves equal densities in the three layers as this scanner sees them:
  // each layer's density times the scanner's gain for it (738, 1024, 717
  // in 1/1024) is the same. The positive's grey steps must be grey.
  testing::TestRollOptions o;
  o.name = "patches";
  o.frame_count = 3;
  o.base = {230.0f, 150.0f, 90.0f};
  o.dense = {0.9f * 1024.0f / 738.0f, 0.9f, 0.9f * 1024.0f / 717.0f};
  o.dense_step = 0;
  o.patches = true;
  auto roll = testing::make_test_roll(o);
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto out = testing::fresh_output_dir("legacy-command", "patches");
  const testing::ModeRun r = run_legacy(fmt::format("{} {}", roll->folder.string(), out.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t k = 0; k < roll->frames.size(); ++k) {
    const cv::Mat png = cv::imread((out / fmt::format("frame_{:02}.png", k + 1)).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.cols, 256);
    auto mean_at = [&](int x, int y) {
      const cv::Scalar m = cv::mean(png(cv::Rect(x - 5, y - 5, 11, 11)));
      return std::array<double, 3>{m[2] / 65535.0, m[1] / 65535.0, m[0] / 65535.0};  // R, G, B
    };
    // Tolerance: 3 % of full scale between the channels of a grey step
    // (about 8 levels of 8-bit output).
    double previous = -1;
    for (int step = 0; step < 8; ++step) {
      const auto rgb = mean_at(32 * step + 16, 120);
      const double spread = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
      EXPECT_LT(spread, 0.03) << "frame " << k + 1 << " grey step " << step << ": " << rgb[0] << " " << rgb[1] << " "
                              << rgb[2];
      const double luma = (rgb[0] + rgb[1] + rgb[2]) / 3;
      EXPECT_GT(luma, previous) << "denser steps print brighter";
      previous = luma;
    }
    // The colour patches keep their colour: the densest layer of the
    // negative is the brightest channel of the positive (the thinnest the
    // darkest for the last patch), by far more than the grey tolerance.
    const int brightest[] = {0, 1, 2};
    for (int patch = 0; patch < 4; ++patch) {
      const auto rgb = mean_at(64 * patch + 32, 360);
      const double spread = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
      EXPECT_GT(spread, 0.15) << "patch " << patch;
      if (patch < 3)
        EXPECT_EQ(std::max_element(rgb.begin(), rgb.end()) - rgb.begin(), brightest[patch]) << "patch " << patch;
      else EXPECT_EQ(std::min_element(rgb.begin(), rgb.end()) - rgb.begin(), 0) << "patch " << patch;
    }
  }
}

TEST(LegacyCommand, FailuresEndWithOneErrorLineAndStatusOne) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto missing = testing::fresh_output_dir("legacy-command", "missing");
  const auto empty = testing::fresh_output_dir("legacy-command", "no-frames");
  testing::link_scan_into(roll->folder / "image.tiff", empty);
  ASSERT_TRUE(write_session_json(empty, SessionJson{}).ok());
  // A record listing more frames than any roll holds: refused, naming the file.
  const auto crowded = testing::fresh_output_dir("legacy-command", "too-many-frames");
  testing::link_scan_into(roll->folder / "image.tiff", crowded);
  SessionJson many;
  many.frames.resize(roll_frames_max + 1);
  ASSERT_TRUE(write_session_json(crowded, many).ok());
  struct Case {
    std::string args, env, says;
  };
  const Case cases[] = {
      {"", "", "[legacy] usage: ostrel __legacy <scan dir> [out dir]"},
      {missing.string(), "", fmt::format("[legacy] Could not read {}: ", (missing / "session.json").string())},
      {empty.string(), "", "[legacy] the session has no frames"},
      {crowded.string(), "",
       fmt::format("[legacy] Could not use {}: session.json lists more than 10000 frames, more than any roll of film "
                   "holds at line ",
                   (crowded / "session.json").string())},
      {roll->folder.string(), "OSTREL_LEGACY_TABLES=/nonexistent/tables.json",
       "[legacy] no tables bundle at /nonexistent/tables.json"},
  };
  for (const Case& c : cases) {
    const testing::ModeRun r = run_legacy(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty()) << c.args;
    EXPECT_NE(err.back().find(" ERROR " + c.says), std::string::npos) << err.back();
  }
}

// A test roll's folder and its decisions, as the command makes them.
struct AnalysedRoll {
  app::LoadedScanFolder folder;
  RollDecisions decisions;
};
Result<AnalysedRoll> analysed_roll(const testing::TestRollOptions& options) {
  const auto roll = OSTREL_TRY(testing::make_test_roll(options));
  AnalysedRoll out{OSTREL_TRY(app::load_scan_folder(roll.folder, true)), {}};
  const legacy::LegacyTables& tables = *legacy::shared_legacy_tables();
  const legacy::Int3 gains{tables.velket_gains[0], tables.velket_gains[1], tables.velket_gains[2]};
  const auto prescan =
      OSTREL_TRY(legacy::legacy_prescan_roll(out.folder.scan, out.folder.session.scan.frontier_px, out.folder.spans));
  out.decisions =
      OSTREL_TRY(legacy::analyse_legacy_roll(prescan, std::nullopt, legacy::legacy_zero_anchor(0.0f), gains, tables));
  return out;
}

TEST(LegacyCommand, FramesAreRenderedAndWrittenOneAtATime) {
  auto analysed = analysed_roll({});
  ASSERT_TRUE(analysed.ok()) << analysed.error().message;
  const app::LoadedScanFolder* folder = &analysed->folder;
  RollDecisions* decisions = &analysed->decisions;
  const legacy::LegacyTables& tables = *legacy::shared_legacy_tables();
  ASSERT_EQ(decisions->frames.size(), 6u);
  ASSERT_EQ(folder->session.frames.size(), 6u) << "the loaded record holds every frame";
  // The third frame without decisions: it is skipped, the others follow.
  decisions->frames.erase(decisions->frames.begin() + 2);

  const auto out = testing::fresh_output_dir("legacy-command", "one-at-a-time");
  auto pngs_in_out = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) n += e.path().extension() == ".png";
    return n;
  };
  std::vector<std::filesystem::path> told;
  const auto written =
      app::write_legacy_frames_in_turn(*folder, *decisions, tables, out, [&](const std::filesystem::path& p) {
        // Each file is written before the next frame is read.
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
        EXPECT_EQ(pngs_in_out(), told.size() + 1);
        told.push_back(p);
      });
  ASSERT_TRUE(written.ok()) << written.error().message;
  const std::vector<std::filesystem::path> expected{out / "frame_01.png", out / "frame_02.png", out / "frame_04.png",
                                                    out / "frame_05.png", out / "frame_06.png"};
  ASSERT_EQ(told, expected);

  // Every written frame is the engine's per-pixel render of its level-3
  // window: each sample / 65535 through the renderer, × 65535, rounded.
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].string());
    const size_t frame_index = k < 2 ? k : k + 1;
    const FrameSnap& frame = folder->session.frames[frame_index];
    const FrameDecisions& d = decisions->frames[k];
    ASSERT_EQ(d.index, frame_index + 1);
    legacy::PreviewParams params;
    params.legacy = legacy::legacy_render_params(*decisions, &d, frame.correction, &tables);
    const auto image = pipeline::read_frame_columns_rgb16(folder->scan, folder->session.scan.frontier_px, 3,
                                                          frame.center_x, folder->frame_width);
    ASSERT_TRUE(image.ok()) << image.error().message;
    const cv::Mat png = cv::imread(expected[k].string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_16UC3);
    ASSERT_EQ(png.cols, static_cast<int>(image->width));
    ASSERT_EQ(png.rows, static_cast<int>(image->height));
    size_t differing = 0;
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t x = 0; x < image->width; ++x) {
        const uint16_t* in = image->pixels.data() + (size_t{y} * image->width + x) * 3;
        const legacy::Rgb want =
            legacy::legacy_render_pixel(params, in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f, false);
        const auto& got = png.at<cv::Vec<uint16_t, 3>>(static_cast<int>(y), static_cast<int>(x));
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<uint16_t>(std::clamp(std::lround(want[c] * 65535.0f), 0L, 65535L));
          differing += got[2 - c] != v;
        }
      }
    EXPECT_EQ(differing, 0u);
  }
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LegacyCommand, FramesWrittenOnThePoolAreTheFramesWrittenInTurn) {
  // More frames than most pools have threads, of rising density, so that
  // frames are in hand together and each has decisions of its own.
  testing::TestRollOptions o;
  o.name = "pooled-frames";
  o.frame_count = 20;
  o.frame_width = 1200;
  o.gap = 128;
  o.reduced_only = true;  // the levels the prescan and the render read
  const auto analysed = analysed_roll(o);
  ASSERT_TRUE(analysed.ok()) << analysed.error().message;
  const app::LoadedScanFolder* folder = &analysed->folder;
  const RollDecisions* decisions = &analysed->decisions;
  const legacy::LegacyTables& tables = *legacy::shared_legacy_tables();
  ASSERT_EQ(decisions->frames.size(), 20u);

  const auto in_turn = testing::fresh_output_dir("legacy-command", "in-turn"),
             pooled = testing::fresh_output_dir("legacy-command", "pooled");
  std::vector<std::string> told_in_turn, told_pooled;
  ASSERT_TRUE(
      app::write_legacy_frames_in_turn(*folder, *decisions, tables, in_turn, [&](const std::filesystem::path& p) {
        told_in_turn.push_back(p.filename().string());
      }).ok());
  ASSERT_TRUE(app::write_legacy_frames(*folder, *decisions, tables, pooled, [&](const std::filesystem::path& p) {
                EXPECT_TRUE(std::filesystem::exists(p)) << p;
                told_pooled.push_back(p.filename().string());
              }).ok());
  // Told in the session's order, and every file the same to the byte.
  ASSERT_EQ(told_pooled, told_in_turn);
  ASSERT_EQ(told_pooled.size(), 20u);
  for (const std::string& name : told_in_turn) {
    const std::string want = file_bytes(in_turn / name);
    ASSERT_GT(want.size(), 100u) << name;
    EXPECT_TRUE(file_bytes(pooled / name) == want) << name << " differs";
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(pooled)) files += e.is_regular_file();
  EXPECT_EQ(files, 20u);
}

TEST(LegacyCommand, FramesAreFoundByTheirFirstPrescanColumn) {
  RollDecisions d;
  d.frames.resize(2);
  d.frames[0].x0 = 10;
  d.frames[0].index = 1;
  d.frames[1].x0 = 88;
  d.frames[1].index = 2;
  struct Case {
    uint32_t x_start;
    int index;  // 0: none
  };
  // x_start * 0.038125, rounded: 256 -> 10; 2200 -> 84 and 2412 -> 92 (4
  // from 88); 2440 -> 93 (5 away); 500 -> 19; 0 -> 0.
  for (const Case& c : {Case{256, 1}, Case{2200, 2}, Case{2412, 2}, Case{2440, 0}, Case{500, 0}, Case{0, 0}}) {
    const FrameDecisions* f = legacy::decisions_for_frame(d, c.x_start);
    EXPECT_EQ(f ? static_cast<int>(f->index) : 0, c.index) << c.x_start;
  }
}

TEST(LegacyCommand, ZeroAnchorFromThePedestal) {
  EXPECT_DOUBLE_EQ(legacy::legacy_zero_anchor(0.9f), 2.0 * 257.0);
  EXPECT_DOUBLE_EQ(legacy::legacy_zero_anchor(-1.0f), 254.0 * 257.0);
  EXPECT_DOUBLE_EQ(legacy::legacy_zero_anchor(0.0f), 230.0 * 257.0);
}

TEST(LegacyCommand, ReportLines) {
  RollDecisions d;
  d.base = {129, 349, -3};
  d.base_path = "mapping anchor (no gaps)";
  d.gains = {738, 1024, 717};
  d.slope_min = 1009;
  d.slope_max = 1038;
  d.hd_shift = 4095;
  FrameDecisions f;
  f.index = 7;
  f.slope = {1038, 1024, 1038};
  f.offset = {369, 0, 119};
  f.v = {1, 0, -2};
  f.a0 = -257;
  f.g = 1000;
  f.latd = 705;
  f.corr = 707;
  d.frames.push_back(f);
  f.index = 12;
  f.diag.subject.count = 2;
  f.diag.subject.mask_pixels = 40;
  f.diag.subject.score_source = "port";
  f.diag.subject.face = FaceDiag{};
  f.diag.subject.face->records = {{1, 5, 812, 3, 0}, {2, 4, 640, 1, 0}};
  d.frames.push_back(f);
  EXPECT_EQ(app::legacy_decisions_report(d),
            "base [129, 349, -3] (mapping anchor (no gaps)), gains [738, 1024, 717], slope clamp 1009..1038, HD off "
            "shift 4095\n"
            "frame  7: excl 0 slope [1038, 1024, 1038] offset [369, 0, 119] V [1, 0, -2] a0 -257 g 1000 latd 705 corr "
            "707\n"
            "frame 12: excl 0 slope [1038, 1024, 1038] offset [369, 0, 119] V [1, 0, -2] a0 -257 g 1000 latd 705 corr "
            "707\n"
            "          subjects 2 (mask 40 px, scores port, (score, weight) [(812, 3), (640, 1)])\n");
  d.frames[1].diag.subject.face.reset();
  EXPECT_NE(app::legacy_decisions_report(d).find("(score, weight) [])\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
