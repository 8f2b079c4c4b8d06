// A scan that ends in the middle of a frame, by Stop, by "Quit anyway" or
// by the end-of-film question's "Stop now": the frame the end cuts keeps
// to its own columns, from where the frame before it ends to where the
// scan ended, its grid cell gets its picture, and its focus view shows
// that frame alone, never a part of its neighbour. So it does when the
// film lies so that the last strip, written whole, runs on unlit past the
// film by more than half the cut frame's missing part: a frame length
// about the cut frame's centre then ends short of the roll's written end.
#include "exported_columns.h"
#include "frame_processor/frame_request.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/quit_question.h"
#include "gui/export/export_start.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "gui/frame_view/frame_navigation.h"
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/strip_frame_edits.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_open.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/roll/frame_detection.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_state.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "support/film_edge.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

enum class Ending { stop, quit, end_of_film };

struct EndingCase {
  const char* name;
  Ending ending;
  double cut_at;        // how far into the third frame the scan ends, in frames
  uint32_t leader = 0;  // the film's leader in columns; 0: the roll's own
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

std::string case_name(const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; }

// The emulator's positions step 260 columns and show 512.
constexpr uint32_t step_columns = 260;
constexpr uint32_t gate_columns = 512;

// The film: the default roll, or for the end-of-film question one whose
// leader is long enough that the question comes before its first frame,
// and is answered while the scan is well into the third; or one whose
// leader the case sets, which moves the frames along the strips.
usb::emu::FilmSpec film_for(const EndingCase& c) {
  usb::emu::FilmSpec film;
  if (c.ending == Ending::end_of_film) film.leader = 24'000;
  if (c.leader != 0) film.leader = c.leader;
  return film;
}

// How many positions the scanner sends before it falls silent: enough to
// end the scan `cut_at` into the third frame, where the frame before it is
// whole and the cut one is measured on its scanned part alone.
uint32_t positions_for(const usb::emu::FilmSpec& film, double cut_at) {
  const double scan_column = -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, 2)) +
                             cut_at * usb::emu::film_frame_columns;
  return static_cast<uint32_t>(std::ceil((scan_column - gate_columns) / step_columns)) + 1;
}

// A picture's shape whichever way it was turned.
float long_side_over_short(float a, float b) { return std::max(a, b) / std::max(std::min(a, b), 1.0f); }

class CutLastFrame : public testing::ScanRunFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CutLastFrame, TheFrameTheEndCutsKeepsToItsOwnColumns) {
  const Ending ending = GetParam().ending;
  const double cut_at = GetParam().cut_at;
  const usb::emu::FilmSpec film = film_for(GetParam());
  usb::emu::load_film(film);
  // The emulator sends as fast as the scan takes its captures in: where
  // the scan ends is the scanner's silence after its last position, a
  // property of the film however fast the machine runs.
  usb::emu::silence_after(static_cast<uint8_t>(scanners::stream_mode_code(scanners::CaptureKind::negative_hdr)),
                          positions_for(film, cut_at));

  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  // The interface's clock stands still: the silence is never taken for a
  // stalled stream, and the end-of-film countdown waits for its answer.
  const std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  s->clock.monotonic = [at] { return at; };
  s->scan_pane.auto_stop = ending == Ending::end_of_film;
  // A stream paused to catch up would start counting its positions again,
  // and the scan would end further along the film: it is never paused, the
  // capture channel's own bound holding the scanner back while the scan is
  // behind. Set before the stream starts, however soon a slow machine's
  // scan falls behind.
  s->running.scan_start_env.backlog_pause_bytes = UINT64_MAX;
  start_scan(*ui);
  if (HasFatalFailure()) return;
  ScanSlot* slot = &s->running.scans[0];
  ASSERT_TRUE(slot->active_scan && slot->active_scan->start.pipeline.flags);
  // The end comes once the scanner has fallen silent and the scan has
  // taken in every capture it sent, however long that took.
  const scanners::StreamState& stream = *slot->active_scan->start.pipeline.stream;
  ASSERT_TRUE(frames_until(
      *ui,
      [&] {
        return usb::emu::silence_holds() && !usb::emu::frame_in_readout() &&
               stream.transfers_consumed.load() == stream.transfers_received.load() &&
               stream.queued_captures.load() == 0;
      },
      std::chrono::minutes(10)))
      << "the scanner never sent its last position, or the scan never took it in";
  const std::filesystem::path folder = slot->roll_folder;

  switch (ending) {
    case Ending::stop: ASSERT_TRUE(ui->click("Stop")); break;
    case Ending::quit:
      s->quit.close_requested = true;
      ui->settle();
      ASSERT_TRUE(ui->click("Quit anyway"));
      ASSERT_TRUE(s->quit.now);
      on_window_exit(*s);
      // The next start opens the roll from the library.
      ui.reset();
      ui = std::make_unique<HeadlessUi>();
      s = &ui->state();
      library::reset_library_location_cache();
      open_library_roll(*s, folder);
      break;
    case Ending::end_of_film:
      ui->settle();
      ASSERT_TRUE(slot->active_scan && slot->active_scan->stop_deadline)
          << "the question came before the film's first frame";
      ASSERT_TRUE(ui->click("Stop now"));
      break;
  }
  if (ending != Ending::quit) {
    slot = &s->running.scans[0];
    ASSERT_TRUE(frames_until(*ui, [&] { return slot->finished_at.has_value(); })) << what_the_scan_waits_for(*s);
  }
  ASSERT_FALSE(s->rolls.empty());
  RollSession& roll = s->rolls.back();
  ASSERT_TRUE(frames_until(*ui,
                           [&] {
                             return !roll.detection_job && !roll.frame_detection_running->load() &&
                                    !roll.final_detection_due && roll.frames.size() >= 3;
                           }))
      << what_the_scan_waits_for(*s) << "; " << roll.frames.size() << " frames on " << roll.roll_length->load()
      << " columns";
  const uint32_t frontier = roll.roll_length->load();
  ASSERT_TRUE(roll.scan);
  const double edge = ostrel::testing::film_edge_in_scan(*roll.scan);
  ASSERT_GT(edge, 0.0) << "no film edge in the scan";
  // The scan's film ended inside the third frame, well clear of its edges;
  // its last strip, written whole, may reach on unlit.
  const double third_start = edge + static_cast<double>(usb::emu::frame_start_column(film, 2));
  const uint32_t lit_end = testing::lit_end_in_scan(*roll.scan, frontier);
  ASSERT_GT(lit_end, third_start + (cut_at - 0.15) * usb::emu::film_frame_columns);
  ASSERT_LT(lit_end, third_start + std::min(cut_at + 0.15, 0.97) * usb::emu::film_frame_columns);
  ASSERT_LE(frontier, lit_end + pipeline::TILE_SIZE);
  // The roll knows where its film ends, which the strip and the card's
  // picture end at, whether its scan was finished here or it was opened
  // from the library.
  EXPECT_EQ(roll.film_end, std::optional<uint32_t>(lit_end)) << "the roll is " << frontier << " columns long";

  const pipeline::FrameSpan cut = roll.frames.back();
  if (GetParam().leader != 0) {
    // The case this film is placed for: the last strip runs on unlit past
    // the film by more than half the cut frame's missing part, so that a
    // frame length about the cut frame's centre stops short of the roll's
    // written end.
    const float missing = usb::emu::film_frame_columns - static_cast<float>(cut.x_end - cut.x_start);
    ASSERT_GT(static_cast<float>(frontier) - static_cast<float>(cut.x_end), missing / 2.0f)
        << "the last strip ends " << frontier - lit_end << " columns unlit past the film, the cut frame spans "
        << cut.x_start << " to " << cut.x_end;
  }
  const pipeline::FrameSpan before = roll.frames[roll.frames.size() - 2];
  EXPECT_GE(cut.x_start, before.x_end) << "the cut frame reaches back into the frame before it";
  EXPECT_LE(cut.x_end, frontier) << "the cut frame reaches past the scan's end";
  EXPECT_GT(cut.x_end, cut.x_start);
  EXPECT_NEAR(cut.x_start, third_start, 8.0) << "the cut frame starts elsewhere than the film's third frame";
  EXPECT_NEAR(cut.x_end, lit_end, 8.0) << "the cut frame ends elsewhere than at the last column scanned";
  // Its outline on the strip keeps to those columns too.
  const FrameBox box = frame_box(roll, cut);
  EXPECT_GE(box.left, static_cast<float>(before.x_end) - 0.5f)
      << "the strip's outline reaches into the frame before it";
  EXPECT_LE(box.right, static_cast<float>(cut.x_end) + 0.5f) << "the strip's outline reaches past the scan's end";

  // Its grid cell gets its picture, made of its own columns: as wide
  // against its height as they are against the scan's.
  const float own_aspect = long_side_over_short(static_cast<float>(cut.x_end - cut.x_start),
                                                static_cast<float>(roll.scan->layout->height()));
  s->main_tab = MainTab::Processing;
  ASSERT_TRUE(frames_until(*ui,
                           [&] {
                             return frame_work(roll).frame_pictures.contains({cut.number, false});
                           }))
      << "the cut frame's grid cell never got its picture (" << frame_work(roll).frame_pictures.size() << " pictures, "
      << roll.grid_renders_waiting.size() << " on their way; it shows " << frame_picture_width(roll, cut)
      << " columns about " << cut.center_x << ", the roll " << (roll.scan_adds_columns ? "still grows" : "has ended")
      << ")";
  const FramePicture& picture = frame_work(roll).frame_pictures.at({cut.number, false});
  ASSERT_GT(picture.height, 0);
  EXPECT_NEAR(long_side_over_short(static_cast<float>(picture.width), static_cast<float>(picture.height)), own_aspect,
              0.03f)
      << "the grid picture holds other columns than the frame's own";

  // Its focus view asks for those columns and no others, and shows them.
  open_frame(roll, cut.number);
  ASSERT_TRUE(frames_until(*ui, [&] {
    return focus_work(roll).opened_frame_image && focus_work(roll).opened_frame_image->key.frame == cut.number;
  })) << "the cut frame's focus view never got its picture";
  const frame_processor::FrameRenderRequest request = focus_render_request(
      roll, cut, focus_work(roll).opened_frame_image->key.level, focus_work(roll).opened_frame_image->key.orientation);
  EXPECT_GE(request.centre - request.width / 2.0f, static_cast<float>(before.x_end) - 0.5f)
      << "the focus view shows part of the frame before it";
  EXPECT_LE(request.centre + request.width / 2.0f, static_cast<float>(cut.x_end) + 0.5f)
      << "the focus view shows columns past the frame's end";
  ASSERT_GT(focus_work(roll).opened_frame_image->height, 0);
  EXPECT_NEAR(long_side_over_short(static_cast<float>(focus_work(roll).opened_frame_image->width),
                                   static_cast<float>(focus_work(roll).opened_frame_image->height)),
              own_aspect, 0.03f)
      << "the focus view's picture holds other columns than the frame's own";

  const std::optional<SessionJson> written = load_session_json(folder);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->frames.size(), roll.frames.size());
  EXPECT_EQ(written->frames.back().x_start, cut.x_start) << "the record keeps the cut frame as the window has it";

  // Exported, each of the two is a picture of its own columns and no
  // others: the cut one as wide as they are, not a frame length about its
  // centre cut off at the scan's end; the one before it a frame length
  // where the film has it (within detection's column and a half: the
  // steepest working-level column about each edge, the span on whole
  // columns about their middle). Matched against the scan's columns at the
  // export's half scale, a little of each neighbour's beside them.
  const double before_centre = ostrel::testing::emulated_frame_centre(edge, 1, film);
  EXPECT_NEAR(before.center_x, before_centre, 1.5 * (1u << pipeline::DETECTION_LEVEL))
      << "the frame before the cut lies off its place on the film";
  EXPECT_EQ(before.x_end - before.x_start, static_cast<uint32_t>(usb::emu::film_frame_columns))
      << "the frame before the cut is not a frame length";
  {
    SCOPED_TRACE("the cut frame");
    testing::expect_own_columns(
        testing::export_frame_png(*ui, roll, roll.frames.size() - 1, home_.path() / "exports" / "cut"), *roll.scan,
        cut.x_start, cut.x_end, frontier, usb::emu::film_frame_columns);
  }
  {
    SCOPED_TRACE("the frame before it");
    testing::expect_own_columns(
        testing::export_frame_png(*ui, roll, roll.frames.size() - 2, home_.path() / "exports" / "before"), *roll.scan,
        before.x_start, before.x_end, frontier, usb::emu::film_frame_columns);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CutLastFrame,
    ::testing::Values(EndingCase{"Stop", Ending::stop, 0.6}, EndingCase{"StopNearItsEnd", Ending::stop, 0.88},
                      EndingCase{"QuitAnyway", Ending::quit, 0.6}, EndingCase{"EndOfFilm", Ending::end_of_film, 0.6},
                      // The film placed so that the scanner's last position
                      // leaves 496 columns of the last strip unlit, about 87 %
                      // into the frame.
                      EndingCase{"StopWithItsLastStripMostlyUnlit", Ending::stop, 0.85, 4686},
                      EndingCase{"QuitAnywayWithItsLastStripMostlyUnlit", Ending::quit, 0.85, 4686}),
    case_name);

}  // namespace
}  // namespace ostrel::gui
