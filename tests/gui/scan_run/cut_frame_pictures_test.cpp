// A scan of the emulated roll that ends in the middle of its second frame,
// by a Stop or by the library's disk filling: before any restart, the cut
// frame's pictures at the smaller scales (a quarter-size export, its grid
// picture) hold the same film as its full-size export and as the same
// pictures at the next start, after the scan file was recovered; no band
// of the frame is left blank where the scan's reduced levels were never
// written.
#include "exported_columns.h"
#include "filling_disk.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/roll_frame_work.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "stopped_like_the_fault.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {
namespace cut_frame_pictures {

using testing::HeadlessUi;

enum class Ending { stop, full_disk };

struct EndingCase {
  const char* name;
  Ending ending;
  double into;  // how far into the second frame the scan ends, in frame lengths
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; }

// The cut frame's pictures as one session of the window shows them.
struct CutPictures {
  cv::Mat quarter;  // exported at a quarter of its size
  cv::Mat full;     // exported at its full size
  cv::Mat grid;     // its grid cell's picture, 8-bit RGB
};

// A picture as floats 0..1 of its colour channels, for comparison.
cv::Mat unit_colours(const cv::Mat& picture) {
  if (picture.depth() == CV_32F) return picture;
  const double full = picture.depth() == CV_16U ? 65535.0 : 255.0;
  cv::Mat colours;
  if (picture.channels() == 4) cv::cvtColor(picture, colours, cv::COLOR_BGRA2BGR);
  else colours = picture;
  cv::Mat out;
  colours.convertTo(out, CV_MAKETYPE(CV_32F, colours.channels()), 1.0 / full);
  return out;
}

// How two pictures of the same size differ: the mean absolute difference
// of their colours over the whole picture, and the largest over any band
// of a few whole columns or rows, where a blank band shows however narrow
// it is, though an edge the two scales draw half a line apart does not.
struct Difference {
  double mean = 0.0;
  double worst_band = 0.0;
  std::string where;
};

constexpr int band_lines = 16;

// The mean of `lines` over each run of band_lines of them: the worst, and
// where it starts.
void note_worst_band(const std::vector<double>& lines, const char* kind, Difference& d) {
  for (size_t from = 0; from + band_lines <= lines.size(); ++from) {
    double sum = 0.0;
    for (size_t i = from; i < from + band_lines; ++i) sum += lines[i];
    if (const double band = sum / band_lines; band > d.worst_band) {
      d.worst_band = band;
      d.where = std::string(kind) + " " + std::to_string(from) + " to " + std::to_string(from + band_lines - 1) +
                " of " + std::to_string(lines.size());
    }
  }
}

Difference difference(const cv::Mat& a, const cv::Mat& b) {
  Difference d;
  cv::Mat diff;
  cv::absdiff(unit_colours(a), unit_colours(b), diff);
  cv::Mat grey = diff.reshape(1, static_cast<int>(diff.total()));
  cv::reduce(grey, grey, 1, cv::REDUCE_AVG);
  grey = grey.reshape(1, diff.rows);
  d.mean = cv::mean(grey)[0];
  cv::Mat columns, rows;
  cv::reduce(grey, columns, 0, cv::REDUCE_AVG);
  cv::reduce(grey, rows, 1, cv::REDUCE_AVG);
  note_worst_band(std::vector<double>(columns.begin<float>(), columns.end<float>()), "columns", d);
  note_worst_band(std::vector<double>(rows.begin<float>(), rows.end<float>()), "rows", d);
  return d;
}

// `picture`'s colours moved and stretched channel by channel to the mean
// and spread of `like`'s: what is left of a difference between the two is
// in the film they show, not in how it was levelled.
cv::Mat levelled_like(const cv::Mat& picture, const cv::Mat& like) {
  const cv::Mat from = unit_colours(picture), to = unit_colours(like);
  std::vector<cv::Mat> channels;
  cv::split(from, channels);
  std::vector<cv::Mat> targets;
  cv::split(to, targets);
  for (size_t c = 0; c < channels.size(); ++c) {
    cv::Scalar mean, spread, want_mean, want_spread;
    cv::meanStdDev(channels[c], mean, spread);
    cv::meanStdDev(targets[c], want_mean, want_spread);
    const double scale = spread[0] > 0.0 ? want_spread[0] / spread[0] : 1.0;
    channels[c].convertTo(channels[c], CV_32F, scale, want_mean[0] - scale * mean[0]);
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

// Two pictures of the cut frame hold the same film: the same size, and
// alike in every band of columns and rows.
void expect_same_film(const cv::Mat& got, const cv::Mat& want, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(got.empty());
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size()) << "the pictures are of other sizes";
  const Difference d = difference(got, want);
  EXPECT_LT(d.mean, 0.02) << "the pictures differ overall";
  EXPECT_LT(d.worst_band, 0.06) << "the pictures differ most in " << d.where;
}

class CutFramePictures : public testing::StoppedLikeTheFault, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The roll's last frame, its frames and levels settled, exported at a
  // quarter and at full size, and its grid picture; the smaller two are
  // kept for a look under `shown`.
  CutPictures cut_pictures(HeadlessUi& ui, RollSession& roll, const std::string& when) {
    const std::filesystem::path out = home_.path() / "exports" / when;
    const std::filesystem::path shown =
        std::filesystem::path(OSTREL_TEST_OUT) / "gui" / "cut_frame_pictures" / GetParam().name / when;
    CutPictures got;
    if (!frames_until(ui, [&] { return !testing::frames_unsettled(roll); })) {
      ADD_FAILURE() << "the roll's frames were never found";
      return got;
    }
    const size_t last = roll.frames.size() - 1;
    const uint32_t cut = roll.frames[last].number;
    ui.state().main_tab = MainTab::Processing;
    if (!frames_until(ui, [&] {
          return frame_work(roll).frame_pictures.contains({cut, false}) && !roll.grid_renders_waiting.contains(cut);
        })) {
      ADD_FAILURE() << "the cut frame's grid cell never got its picture";
      return got;
    }
    const FramePicture& picture = frame_work(roll).frame_pictures.at({cut, false});
    if (picture.rgb.size() != size_t{3} * static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) {
      ADD_FAILURE() << "the grid picture keeps no colours";
      return got;
    }
    got.grid = cv::Mat(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.rgb.data())).clone();
    got.quarter = testing::export_frame_png(ui, roll, last, out / "quarter", library::ExportResolution::quarter);
    got.full = testing::export_frame_png(ui, roll, last, out / "full", library::ExportResolution::full);
    std::filesystem::create_directories(shown);
    cv::Mat grid_bgr;
    cv::cvtColor(got.grid, grid_bgr, cv::COLOR_RGB2BGR);
    cv::imwrite((shown / "grid.png").native(), grid_bgr);
    if (!got.quarter.empty()) cv::imwrite((shown / "quarter.png").native(), got.quarter);
    return got;
  }
};

TEST_P(CutFramePictures, TheCutFramesSmallerPicturesAreAtOnceThoseOfTheNextStart) {
  const EndingCase& c = GetParam();
  const usb::emu::FilmSpec film;
  usb::emu::load_film(film);
  const double ends_at = -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, 1)) +
                         c.into * usb::emu::film_frame_columns;

  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  testing::FillingDisk disk(*s);
  RollSession* roll =
      c.ending == Ending::stop ? scan_stopped_at(*ui, ends_at) : scan_until_the_disk_fills(*ui, disk, ends_at);
  ASSERT_NE(roll, nullptr);
  const std::filesystem::path folder = roll->folder;
  const CutPictures at_once = cut_pictures(*ui, *roll, "at_once");
  if (HasFailure()) return;
  ASSERT_EQ(roll->frames.size(), 2u) << "the scan ended elsewhere than in the second frame";

  // Room again; the next start recovers the scan file where it was left
  // unfinished and opens the roll.
  disk.make_room();
  on_window_exit(*s);
  RollSession* opened = testing::open_at_next_start(ui, folder);
  ASSERT_NE(opened, nullptr);
  const CutPictures next_start = cut_pictures(*ui, *opened, "next_start");
  if (HasFailure()) return;

  // The quarter-size export is the full-size one made smaller.
  cv::Mat reduced;
  cv::resize(at_once.full, reduced, at_once.quarter.size(), 0, 0, cv::INTER_AREA);
  ASSERT_NEAR(at_once.full.cols, 4 * at_once.quarter.cols, 4);
  ASSERT_NEAR(at_once.full.rows, 4 * at_once.quarter.rows, 4);
  expect_same_film(at_once.quarter, reduced, "the quarter-size export against the full-size one made smaller");
  // And each smaller picture shows the film the frame shows at the next
  // start. The next start levels the recovered roll's frames afresh, by a
  // few hundredths, so the film is set side by side as levelled alike.
  expect_same_film(at_once.quarter, levelled_like(next_start.quarter, at_once.quarter),
                   "the quarter-size export against the next start's");
  expect_same_film(at_once.grid, levelled_like(next_start.grid, at_once.grid),
                   "the grid picture against the next start's");
}

INSTANTIATE_TEST_SUITE_P(Endings, CutFramePictures,
                         ::testing::Values(EndingCase{"StopHalfwayIntoTheSecondFrame", Ending::stop, 0.49},
                                           EndingCase{"FullDiskLateInTheSecondFrame", Ending::full_disk, 0.89}),
                         case_name);

}  // namespace cut_frame_pictures
}  // namespace
}  // namespace ostrel::gui
