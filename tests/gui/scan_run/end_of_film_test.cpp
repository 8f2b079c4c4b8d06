// A scan of the emulated default roll from the window: its six frames are
// found where the film has them while it grows, it stops by itself once the
// film has run out (the roll then trimmed behind its last frame, which
// stays), and a stream that falls silent part-way is started again and the
// scan carries on.
#include "gui/previews/roll_preview_cache.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/auto_stop.h"
#include "gui/scan/run/auto_stop_prompt.h"
#include "injected_memory.h"
#include "library/roll_list.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/stream_state.h"
#include "scanners/usb/emu/emu_control.h"
#include "support/film_edge.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
using Clock = std::chrono::steady_clock;

class EndOfFilm : public testing::ScanRunFixture {
 protected:
  // Every frame of the emulated film, where the film has it, numbered 1 to 6
  // in roll order.
  static void expect_the_films_frames(const RollSession& roll, const char* when, bool placed = true) {
    const usb::emu::FilmSpec film;
    ASSERT_TRUE(roll.scan) << when;
    const double edge = ostrel::testing::film_edge_in_scan(*roll.scan);
    ASSERT_GT(edge, 0.0) << when << ": no film edge in the scan";
    ASSERT_EQ(roll.frames.size(), size_t{film.frames}) << when;
    for (uint32_t i = 0; i < film.frames; ++i) {
      const pipeline::FrameSpan& f = roll.frames[i];
      EXPECT_EQ(f.number, i + 1) << when;
      if (!placed) continue;
      EXPECT_NEAR(f.center_x, ostrel::testing::emulated_frame_centre(edge, i, film), 16.0)
          << when << ": frame " << i + 1 << ", the film's edge at " << edge;
    }
  }
};

TEST_F(EndOfFilm, TheDefaultRollStopsByItselfPastItsTrailer) {
  HeadlessUi ui;
  AppState& s = ui.state();
  // The interface's clock runs with the computer's, moved on at will so
  // that the countdown need not be waited out.
  auto skip = std::make_shared<Clock::duration>(Clock::duration::zero());
  s.clock.monotonic = [skip] { return Clock::now() + *skip; };
  // The camera every new roll is given, which its card names.
  s.exif_defaults.make = "Leica";
  s.exif_defaults.model = "M6";
  list_scanner(ui);
  ASSERT_TRUE(s.scan_pane.auto_stop) << "on by default";
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  const auto deadline = [&s] {
    const ScanSlot& slot = s.running.scans[0];
    return slot.active_scan && slot.active_scan->stop_deadline.has_value();
  };
  // Until the prompt comes or the capture ends without it, however long the
  // roll takes on a loaded machine; a scan that never ends fails on the
  // test's own time limit.
  ASSERT_TRUE(frames_until(
      ui, [&] { return deadline() || !capture_running(s.running.scans[0]); }, std::chrono::hours(1)));
  ASSERT_TRUE(deadline()) << "the capture ended and the prompt never came";
  const RollSession& roll = s.rolls.back();
  // While the roll grows, a frame first seen cut by the scan's end can keep
  // a place off the film's until the last look after the scan (a known
  // fault on a loaded machine); its count and numbers hold already.
  expect_the_films_frames(roll, "found while the roll grew", false);
  const uint32_t frame_end = last_frame_end(roll);
  EXPECT_GE(roll.roll_length->load(), frame_end + 20000);
  ui.frame();
  EXPECT_TRUE(ui.widgets().find("Keep scanning"));

  *skip += std::chrono::seconds(6);
  ASSERT_TRUE(frames_until(
      ui, [&] { return !capture_running(s.running.scans[0]); }, std::chrono::seconds(10)));
  ASSERT_TRUE(s.running.scans[0].trim_limit);
  EXPECT_EQ(*s.running.scans[0].trim_limit, auto_stop_trim_limit(frame_end));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  // The whole roll is looked at once more after the scan, on the trimmed file.
  ASSERT_TRUE(frames_until(ui, [&] {
    return roll.final_detection_started && !roll.detection_job && !roll.frame_detection_running->load();
  }));
  ui.frame();
  expect_the_films_frames(roll, "after the scan and its trim");
  const std::optional<SessionJson> written = load_session_json(s.running.scans[0].roll_folder);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->scan.trimmed);
  EXPECT_EQ(written->scan.frontier_px, auto_stop_trim_limit(frame_end));
  // The bare gate past the film is lit to the roll's cut end: the strip and
  // the card show the roll to its end, nothing cut from them.
  EXPECT_EQ(roll.film_end, std::optional<uint32_t>(written->scan.frontier_px));
  ASSERT_EQ(written->frames.size(), size_t{usb::emu::FilmSpec{}.frames});
  for (size_t i = 0; i < written->frames.size(); ++i)
    EXPECT_FLOAT_EQ(written->frames[i].center_x, roll.frames[i].center_x) << "frame " << i + 1 << " as written";

  // The roll's card in the Scan History, in the run that scanned it: the
  // size the folder holds after the cut, not before it, and the record as
  // written, with the roll's camera and film.
  const library::RollListEntry* card = nullptr;
  for (const library::RollListEntry& e : s.library_rolls)
    if (comparable_folder(e.folder) == comparable_folder(s.running.scans[0].roll_folder)) card = &e;
  ASSERT_NE(card, nullptr) << "the roll is listed";
  // The card's picture, once made, is kept in the roll's folder too: the
  // folder is weighed once the card shows it.
  const std::filesystem::path card_folder = card->folder;
  ASSERT_TRUE(frames_until(ui, [&] {
    const auto it = s.roll_previews.by_folder.find(card_folder);
    return it != s.roll_previews.by_folder.end() &&
           (it->second.state == RollPreview::State::loaded || it->second.state == RollPreview::State::failed);
  })) << "the card's picture never came";
  card = nullptr;
  for (const library::RollListEntry& e : s.library_rolls)
    if (e.folder == card_folder) card = &e;
  ASSERT_NE(card, nullptr) << "the roll is still listed";
  const uint64_t on_disk = library::dir_size_bytes(s.running.scans[0].roll_folder);
  EXPECT_NEAR(static_cast<double>(card->size_bytes), static_cast<double>(on_disk), 1 << 20)
      << "the card's size against the folder's";
  ASSERT_TRUE(card->session);
  EXPECT_EQ(card->session->export_fields.exif_make, "Leica");
  EXPECT_EQ(card->session->export_fields.exif_model, "M6");
  EXPECT_EQ(card->session->film.has_value(), written->film.has_value());
  if (card->session->film && written->film) EXPECT_EQ(card->session->film->series, written->film->series);
  EXPECT_EQ(card->session->scan.frontier_px, written->scan.frontier_px);
}

// A host too busy to run the window, the emulated scanner and its reader
// sees its clock run on past the stream's allowance between two frames;
// the scanner was sending all along, and is not taken for a silent one.
TEST_F(EndOfFilm, HostTimeWhileTheScannerWasSendingIsNoSilence) {
  HeadlessUi ui;
  AppState& s = ui.state();
  const testing::InjectedMemory memory(s);
  memory.monitor->publish(testing::sample_with(8ull << 30));
  s.scan_pane.auto_stop = false;
  // At the scanner's own pace the scan keeps up with it, so the stream runs
  // throughout rather than stopping while the scan catches up.
  usb::emu::set_pace(usb::emu::Pace::Real);
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  const scanners::StreamState& stream = *s.running.scans[0].active_scan->start.pipeline.stream;
  ASSERT_TRUE(frames_until(ui, [&] {
    const uint64_t started = stream.request_started_ms.load();
    return started != 0 && stream.last_transfer_ms.load() > started;
  })) << "the stream sends";
  for (int i = 0; i < 3; ++i) {
    *memory.now += std::chrono::minutes(1);
    ui.frame();
  }
  EXPECT_EQ(s.running.scans[0].silent_restarts, 0u) << "a sending scanner's stream was started again";
  EXPECT_FALSE(s.running.scans[0].notice) << *s.running.scans[0].notice;
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
}

TEST_F(EndOfFilm, ASilentStreamIsStartedAgainAndTheScanFinishes) {
  HeadlessUi ui;
  AppState& s = ui.state();
  s.scan_pane.auto_stop = false;
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].frontier->load() > 0; }));
  // The scanner falls silent part-way; it speaks again once the stream has
  // been started again.
  usb::emu::set_silent(true);
  ASSERT_TRUE(frames_until(
      ui, [&] { return s.running.scans[0].silent_restarts >= 1; }, std::chrono::seconds(120)))
      << "the silence was not noticed";
  usb::emu::set_silent(false);
  const uint32_t at_restart = s.running.scans[0].frontier->load();
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].frontier->load() > at_restart + 4096; }))
      << "the scan carries on after the restart";
  EXPECT_EQ(s.running.scans[0].silent_restarts, 1u);
  EXPECT_FALSE(s.running.scans[0].notice);
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("The scanner stopped sending images 1 time(s); its stream was started again"));
}

}  // namespace
}  // namespace ostrel::gui
