// A colour negative whose scan ended short of its last strip's end (a Stop
// within a strip: the strip is written whole, black past the last
// capture) or whose reduced levels reach past its last strip (a full disk
// ended it on a strip boundary): the strip in the window and the card's
// picture end where the film does, with no column of that black, which a
// negative shows as white.
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/previews/roll_previews.h"
#include "gui/roll/roll_open.h"
#include "library/location.h"
#include "main_window_run.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t roll_height = 512;  // the card reads level 1

struct FilmEndCase {
  const char* what;
  uint32_t strips;    // written, each 512 columns
  uint32_t film_end;  // level-0 columns lit; black past them
};

// A C-41 roll's scan: the orange base with two lighter frames, black past
// `film_end`, as the stitcher writes a last strip the scan ended within.
// Its record keeps the written width and the two frames.
fs::path write_negative_roll(const fs::path& home, const FilmEndCase& c) {
  library::reset_library_location_cache();
  const auto root = library::library_root();
  EXPECT_TRUE(root.ok());
  const fs::path folder = home / ".ostrel" / "scans" / "20261225-170000-feed0001";
  fs::create_directories(folder);
  auto layout = pipeline::create_scan_file(folder / "image.tiff", roll_height);
  EXPECT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(folder / "image.tiff", layout.value(), {});
  EXPECT_TRUE(state.ok());
  for (uint32_t s = 0; s < c.strips; ++s) {
    cv::Mat strip(static_cast<int>(roll_height), 512, CV_32FC3, cv::Scalar(0.55f, 0.30f, 0.16f));
    for (int x = 0; x < 512; ++x) {
      const uint32_t column = s * 512 + static_cast<uint32_t>(x);
      if ((column >= 64 && column < 700) || (column >= 800 && column < c.film_end - 40))
        strip.col(x).rowRange(40, static_cast<int>(roll_height) - 40).setTo(cv::Scalar(0.35f, 0.2f, 0.1f));
      if (column >= c.film_end) strip.col(x).setTo(cv::Scalar::all(0));
    }
    EXPECT_TRUE(pipeline::write_strip_tiles(state.value(), strip).ok());
  }
  EXPECT_TRUE(pipeline::finish_scan_file(state.value()).ok());

  SessionJson record;
  record.scan.frontier_px = c.strips * 512;
  record.film = FilmSnapshot{};
  record.film->process = FilmProcess::c41;
  record.colour.invert = true;
  for (const auto& [a, b] : {std::pair{64u, 700u}, std::pair{800u, c.film_end - 40}}) {
    FrameSnap f;
    f.x_start = a;
    f.x_end = b;
    f.center_x = 0.5f * static_cast<float>(a + b);
    record.frames.push_back(f);
  }
  record.scan.frame_count = record.frames.size();
  EXPECT_TRUE(write_session_json(folder, record).ok());
  return folder;
}

const FilmEndCase cases[] = {
    {"a scan stopped within its last strip", 4, 1700},
    {"a full disk ending the scan on a strip boundary", 3, 1536},
};

// The rebate (rows up to 40) shows the film's base on every column: dark,
// as a negative shows its clearest film. The black past the film shows
// light there.
constexpr uint32_t rebate_row = 16;
bool light(const uint8_t* p) { return p[0] > 128 && p[1] > 128 && p[2] > 128; }

// The card's picture, made from the scan as the history makes it.
TEST(RollFilmEnd, TheCardsPictureEndsWhereTheFilmDoes) {
  for (const FilmEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    ostrel::testing::TempHome home("roll_film_end_card");
    const fs::path folder = write_negative_roll(home.path(), c);
    RollPreviewChannel channel;
    ASSERT_TRUE(load_roll_list_previews(
        {channel.tx, folder, "roll", load_session_json(folder), {}, std::chrono::milliseconds(30'000), 200ms}));
    auto got = channel.rx.try_recv();
    auto* message = std::get_if<RollPreviewMessage>(&got);
    ASSERT_NE(message, nullptr);
    const RgbaImage& picture = message->image;
    ASSERT_EQ(picture.height, static_cast<int>(roll_height / 2));
    // From the first frame at level 1, as far as the film goes and no further.
    const int first = 64 / 2;
    EXPECT_LE(first + picture.width, static_cast<int>(c.film_end / 2)) << "the picture reaches past the film";
    EXPECT_GE(first + picture.width, static_cast<int>(c.film_end / 2) - 8) << "the picture stops short of the film";
    int fill_columns = 0;
    for (int x = 0; x < picture.width; ++x)
      fill_columns += light(&picture.pixels[(static_cast<size_t>(rebate_row / 2) * picture.width + x) * 4]) ? 1 : 0;
    EXPECT_EQ(fill_columns, 0) << "columns of the black past the film, of " << picture.width;
  }
}

// The roll opened as the library opens it, in the hidden window, fitted
// into the frame view with every tile in.
TEST(RollFilmEnd, TheStripEndsWhereTheFilmDoes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  for (const FilmEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    ostrel::testing::TempHome home("roll_film_end_strip");
    const fs::path folder = write_negative_roll(home.path(), c);
    testing::MainWindowRun run = testing::run_main_window(
        StartupInputs{}, testing::MainWindowFrames{.set_up =
                                                       [&](AppState& app) {
                                                         auto roll = load_library_roll(folder, 1, {}, {}, app.clock);
                                                         ASSERT_TRUE(roll.ok()) << roll.error().message;
                                                         app.rolls.push_back(std::move(roll).value());
                                                         app.current_roll = 1;
                                                       },
                                                   .frame_counts =
                                                       [&](AppState& app) {
                                                         const RollSession& r = app.rolls.front();
                                                         const TileViewer* v = frame_work(r).viewer.get();
                                                         if (v != nullptr && !v->fit_pending) {
                                                           // Every tile of the level the fitted strip is drawn at.
                                                           const uint32_t level = tile_level_for_zoom(v->zoom);
                                                           const size_t tiles = (c.strips + (1u << level) - 1) >> level;
                                                           if (v->texture_cache.size() >= tiles) return true;
                                                         }
                                                         std::this_thread::sleep_for(5ms);
                                                         return false;
                                                       },
                                                   .frames_wanted = 3,
                                                   .max_frames = 600});
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().message;
    ASSERT_GE(run.counted, 3) << "the tiles never arrived";
    const std::string name = std::string("roll-film-end-") + std::to_string(c.strips) + ".png";
    EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + name, run.last).ok());
    const TileViewer& v = *frame_work(run.app->rolls.front()).viewer;
    const RgbaImage& shot = run.last;
    const auto screen_x = [&](float column) { return static_cast<int>(v.draw_rect.min_x + column * v.zoom); };
    // Past the film, up to the written width, the strip draws nothing:
    // the rebate's row shows the window behind it, never the fill.
    const int rebate_y = static_cast<int>(v.draw_rect.min_y + static_cast<float>(rebate_row) * v.zoom);
    int fill_columns = 0;
    for (int x = screen_x(static_cast<float>(c.film_end) + 1.0f);
         x < std::min(shot.width, screen_x(static_cast<float>(c.strips * 512))); ++x)
      fill_columns += light(&shot.pixels[(static_cast<size_t>(rebate_y) * shot.width + x) * 4]) ? 1 : 0;
    EXPECT_EQ(fill_columns, 0) << "columns of the black past the film's end";
    // The film itself is drawn to its end: its last columns are no
    // background.
    const int y_mid = static_cast<int>(v.draw_rect.min_y + static_cast<float>(roll_height / 2) * v.zoom);
    const uint8_t* film = &shot.pixels[(static_cast<size_t>(y_mid) * shot.width +
                                        static_cast<size_t>(screen_x(static_cast<float>(c.film_end) - 24.0f))) *
                                       4];
    EXPECT_FALSE(film[0] == 27 && film[1] == 27 && film[2] == 27) << "the film's last columns are not drawn";
  }
}

}  // namespace
}  // namespace ostrel::gui
