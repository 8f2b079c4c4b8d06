// A scan of the emulated roll that ends inside a frame, by a Stop or by the
// library's disk filling (anywhere, or exactly where a strip ends): before
// any restart, the cut frame has the span it has at the next start, after
// the scan file was recovered, and its pictures (a full-size and a
// quarter-size export, its grid picture) hold the same film as the same
// pictures then; the quarter-size export is the full-size one made smaller,
// with no band of the frame left blank where the scan's reduced levels were
// never written. A cut frame whose window ends where the roll ends gets its
// grid picture and its histogram like any other, at once and at the next
// start.
#include "exported_columns.h"
#include "filling_disk.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/processing/selection_histogram.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "stopped_like_the_fault.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {
namespace cut_frame_pictures {

using testing::HeadlessUi;

enum class Ending { stop, full_disk, full_disk_at_a_strips_end };

struct EndingCase {
  const char* name;
  Ending ending;
  uint32_t frame;                                 // the frame the scan ends in, from 1
  double into;                                    // how far into it the scan ends, in frame lengths
  uint32_t leader = usb::emu::FilmSpec{}.leader;  // the film's clear leader, in columns
  // The cut frame's window, a frame length about its centre, reaches past
  // the roll's end: it is cut by no more than detection's rounding.
  bool window_past_end = false;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; }

// The cut frame's pictures as one session of the window shows them.
struct CutPictures {
  pipeline::FrameSpan span;  // where it lies on the roll
  uint32_t columns = 0;      // the columns the roll holds
  cv::Mat quarter;           // exported at a quarter of its size
  cv::Mat full;              // exported at its full size
  cv::Mat grid;              // its grid cell's picture, 8-bit RGB
  uint64_t counted = 0;      // what its histogram counts, selected alone
};

std::string span_text(const CutPictures& p) {
  return std::to_string(p.span.x_start) + "-" + std::to_string(p.span.x_end) + " of " + std::to_string(p.columns);
}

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

// The roll's record, as the window left it, holds the levels each frame is
// shown with: the next start opens the frames so.
void expect_record_keeps_levels(const RollSession& roll) {
  const std::optional<SessionJson> record = load_session_json(roll.folder);
  ASSERT_TRUE(record) << "the roll has no record";
  ASSERT_EQ(record->frames.size(), roll.frames.size()) << "the record holds other frames than the window";
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    const auto shown = roll.frame_levels.find(roll.frames[i].number);
    if (shown == roll.frame_levels.end()) continue;
    const FrameSnap& kept = record->frames[i];
    const std::array<const LevelsSnap*, 4> channels{&kept.master, &kept.r, &kept.g, &kept.b};
    for (size_t c = 0; c < channels.size(); ++c) {
      EXPECT_NEAR(channels[c]->black, shown->second.channels[c].black, 0.01)
          << "frame " << i + 1 << " is shown with another black point (channel " << c << ") than its record keeps";
      EXPECT_NEAR(channels[c]->white, shown->second.channels[c].white, 0.01)
          << "frame " << i + 1 << " is shown with another white point (channel " << c << ") than its record keeps";
    }
  }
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
    got.span = roll.frames[last];
    got.columns = roll.roll_length->load();
    ui.state().main_tab = MainTab::Processing;
    // Until its picture comes, or the grid has nothing more to come.
    const auto pictured = [&] {
      return frame_work(roll).frame_pictures.contains({cut, false}) && !roll.grid_renders_waiting.contains(cut);
    };
    if (!frames_until(ui, [&] { return pictured() || !grid_pictures_to_come(roll); }) || !pictured()) {
      ADD_FAILURE() << "the cut frame's grid cell never got its picture (its span " << span_text(got) << ")";
      return got;
    }
    roll.selected = {cut};
    for (const auto& channel : selected_frames_counts(roll))
      for (const uint32_t count : channel) got.counted += count;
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

TEST_P(CutFramePictures, TheCutFramesSpanAndPicturesAreAtOnceThoseOfTheNextStart) {
  const EndingCase& c = GetParam();
  usb::emu::FilmSpec film;
  film.leader = c.leader;
  usb::emu::load_film(film);
  const double ends_at = -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, c.frame - 1)) +
                         c.into * usb::emu::film_frame_columns;

  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  testing::FillingDisk disk(*s);
  RollSession* roll = nullptr;
  switch (c.ending) {
    case Ending::stop: roll = scan_stopped_at(*ui, ends_at); break;
    case Ending::full_disk: roll = scan_until_the_disk_fills(*ui, disk, ends_at); break;
    case Ending::full_disk_at_a_strips_end:
      disk.fill_after_strips(static_cast<uint32_t>(ends_at) / pipeline::TILE_SIZE);
      roll = scan_until_the_disk_fills(*ui, disk);
      break;
  }
  ASSERT_NE(roll, nullptr);
  const std::filesystem::path folder = roll->folder;
  const CutPictures at_once = cut_pictures(*ui, *roll, "at_once");
  if (HasFailure()) return;
  ASSERT_EQ(roll->frames.size(), c.frame) << "the scan ended elsewhere than in frame " << c.frame;

  // Room again; the next start recovers the scan file where it was left
  // unfinished and opens the roll.
  disk.make_room();
  on_window_exit(*s);
  expect_record_keeps_levels(*roll);
  RollSession* opened = testing::open_at_next_start(ui, folder);
  ASSERT_NE(opened, nullptr);
  const CutPictures next_start = cut_pictures(*ui, *opened, "next_start");
  if (c.window_past_end)
    EXPECT_GT(next_start.span.center_x + opened->frame_length_px / 2.0f, static_cast<float>(next_start.columns))
        << "the cut frame's window ends before the roll does (its span " << span_text(next_start) << ")";
  if (HasFailure()) return;

  // The roll counts at once every column its file keeps, and the frame the
  // end cut lies where it lies then.
  SCOPED_TRACE("the cut frame at once " + span_text(at_once) + ", at the next start " + span_text(next_start));
  EXPECT_EQ(at_once.columns, next_start.columns) << "the roll holds other columns at the next start";
  EXPECT_EQ(at_once.span.x_start, next_start.span.x_start) << "the cut frame starts elsewhere at the next start";
  EXPECT_EQ(at_once.span.x_end, next_start.span.x_end) << "the cut frame ends elsewhere at the next start";
  EXPECT_GT(at_once.counted, 0u) << "the cut frame's histogram is empty";
  EXPECT_GT(next_start.counted, 0u) << "the cut frame's histogram is empty at the next start";

  // The quarter-size export is the full-size one made smaller.
  cv::Mat reduced;
  cv::resize(at_once.full, reduced, at_once.quarter.size(), 0, 0, cv::INTER_AREA);
  ASSERT_NEAR(at_once.full.cols, 4 * at_once.quarter.cols, 4);
  ASSERT_NEAR(at_once.full.rows, 4 * at_once.quarter.rows, 4);
  expect_same_film(at_once.quarter, reduced, "the quarter-size export against the full-size one made smaller");
  // And each picture shows the film the frame shows at the next start. The
  // next start levels the recovered roll's frames afresh, by a few
  // hundredths, so the film is set side by side as levelled alike.
  expect_same_film(at_once.full, levelled_like(next_start.full, at_once.full),
                   "the full-size export against the next start's");
  expect_same_film(at_once.quarter, levelled_like(next_start.quarter, at_once.quarter),
                   "the quarter-size export against the next start's");
  expect_same_film(at_once.grid, levelled_like(next_start.grid, at_once.grid),
                   "the grid picture against the next start's");
}

// The leader that puts the end of the second frame 12 columns past the
// 28th strip: a disk that fills there cuts the frame by less than
// detection's rounding, and its window, a frame length about its centre,
// reaches past the roll's end. The scan finds the film's leading edge 540
// columns into the roll.
constexpr uint32_t film_edge_in_roll = 540;
constexpr uint32_t leader_ending_frame_2_past_a_strip = 28 * pipeline::TILE_SIZE + 12 - film_edge_in_roll -
                                                        (usb::emu::film_frame_columns + usb::emu::FilmSpec{}.gap) -
                                                        usb::emu::film_frame_columns;

INSTANTIATE_TEST_SUITE_P(
    Endings, CutFramePictures,
    ::testing::Values(EndingCase{"StopHalfwayIntoTheSecondFrame", Ending::stop, 2, 0.49},
                      EndingCase{"FullDiskLateInTheSecondFrame", Ending::full_disk, 2, 0.89},
                      EndingCase{"FullDiskAtAStripsEndInTheFirstFrame", Ending::full_disk_at_a_strips_end, 1, 0.55},
                      EndingCase{"FullDiskAtAStripsEndInTheSecondFrame", Ending::full_disk_at_a_strips_end, 2, 0.5},
                      EndingCase{"FullDiskAtAStripsEndInTheThirdFrame", Ending::full_disk_at_a_strips_end, 3, 0.66},
                      EndingCase{"FullDiskWhereTheSecondFramesWindowEnds", Ending::full_disk_at_a_strips_end, 2, 1.0,
                                 leader_ending_frame_2_past_a_strip, true}),
    case_name);

}  // namespace cut_frame_pictures
}  // namespace
}  // namespace ostrel::gui
