// A scan of the emulated scanner in the real window under a virtual X
// server: the strip growing in the frame view with its "Scanning" card, the
// card once the stopped scan is done, the card warning of a film base that
// does not match the Zero, and a start kept while the library window is up.
// Saved as "gui.ScanWindow.{Scanning,Done,FilmBaseWarning,WaitingForLibrary}.png".
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/state_parts.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/library/folder_choice.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_actions.h"
#include "gui/widgets/ui.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrel::gui {
namespace {

struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
  uint32_t roll_length = 0;
  bool done = false;
  bool drawn = false;  // the frame kept passed the check of its pixels
  std::optional<std::string> refused;  // the message of a start that failed
};

// Whether a frame's pixels show what its widgets say was drawn.
using DrawnCheck = std::function<bool(const RgbaImage&, const ui::WidgetRecorder&)>;

// How long a frame that `step` chose may wait for its pixels to show the
// state (`drawn`): only a window that never draws it waits this long.
constexpr auto drawn_allowance = std::chrono::minutes(2);

// Runs the window's whole update; once the scanner is listed, `step` is
// called after each update with the frame's count since the listing, and
// says when the frame is the one to keep. With `drawn`, the frame is kept
// once its pixels pass it too (each frame is judged by its own pixels, read
// after it was drawn), or once drawn_allowance has passed since `step`
// first chose one.
void shoot_window(const std::string& name, Shot& shot, const std::function<bool(AppState&, int)>& step,
                  const DrawnCheck& drawn = {}) {
  auto chosen = std::make_shared<bool>(false);  // this frame, by `step`
  auto taken = std::make_shared<bool>(false);
  std::optional<std::chrono::steady_clock::time_point> first_chosen;
  if (drawn) {
    set_frame_hooks({{}, [&](WindowRole role, const std::function<RgbaImage()>& pixels) {
                       if (role != WindowRole::main || !*chosen) return;
                       const auto now = std::chrono::steady_clock::now();
                       if (!first_chosen) first_chosen = now;
                       shot.drawn = drawn(pixels(), *shot.recorder);
                       if (shot.drawn || now - *first_chosen > drawn_allowance) *taken = true;
                     }});
  }
  struct HooksRemoved {
    ~HooksRemoved() { set_frame_hooks({}); }
  } hooks_removed;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, testing::with_plenty_of_memory());
        state->film_db.entries = {testing::film_for_emulated_scanner()};
        state->scan_pane.film_choice = FilmChoice::film(0);
        state->scan_pane.roll_name = "Harbour walk";
        auto frames = std::make_shared<int>(-1);  // -1 until the scanner is listed
        return WindowCallbacks{[state, frames, chosen, taken, &shot, &step, keep_any = !drawn](bool) {
                                 shot.recorder->clear();
                                 update(*state);
                                 if (!state->running.scans.empty()) shot.roll_length = state->running.scans[0].frontier->load();
                                 if (*frames < 0 && !state->scan_pane.scanner_list.empty()) *frames = 0;
                                 *chosen = *frames >= 0 && step(*state, (*frames)++);
                                 if (*chosen && keep_any) *taken = true;
                               },
                               [taken] { return *taken; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 200000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.ScanWindow." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

// A scan from the scanner's listing: started at once; with `stop`,
// stopped once the roll is 6 strips long and shot when its card says Done,
// else shot while it scans, once the strip's tiles in view have come in.
void shoot_scan(const std::string& name, bool stop, Shot& shot) {
  bool stopping = false;
  int frames_after = 0;
  shoot_window(name, shot, [&](AppState& state, int frame) {
    if (frame == 0) {
      state.queued_actions.push_back({RollActionKind::start_scan, testing::emulated_request()});
      return false;
    }
    if (state.running.scans.empty()) {
      shot.refused = state.messages.status.value_or("no scan and no message");
      return true;
    }
    const ScanSlot& slot = state.running.scans[0];
    if (!stopping && shot.roll_length >= 6 * 512) {
      if (stop) {
        state.queued_actions.push_back({RollActionKind::stop_scan, slot.key});
        stopping = true;
      } else {
        // The tiles load on their own threads.
        const RollSession* roll = open_roll_by_id(state.rolls, slot.roll_id);
        const TileViewer* v = roll != nullptr ? frame_work(*roll).viewer.get() : nullptr;
        const bool loaded = v != nullptr && v->texture_cache.size() > 0 && v->requested.empty();
        if (loaded && ++frames_after > 3) return true;
      }
    }
    if (stopping && slot.finished_at && ++frames_after > 3) {
      shot.done = true;
      return true;
    }
    return false;
  });
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_FALSE(shot.refused) << *shot.refused;
}

// Distinct colours in the frame view's top band, where the strip is drawn.
size_t strip_colours(const RgbaImage& img) {
  std::set<uint32_t> seen;
  for (int y = 0; y < 300; y += 2) {
    for (int x = 0; x < 1100; x += 2) {
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
      seen.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return seen.size();
}

class ScanWindow : public testing::ScanRunFixture {};

TEST_F(ScanWindow, TheStripGrowsBesideAScanningCard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_scan("Scanning", false, shot);
  if (HasFatalFailure()) return;
  EXPECT_GE(shot.roll_length, 6u * 512u);
  const auto word = shot.recorder->find("Scanning");
  ASSERT_TRUE(word) << "the card's word";
  EXPECT_GE(word->min.x, 1120.0f) << "the card stands in the side panel";
  ASSERT_TRUE(shot.recorder->find("Pause"));
  ASSERT_TRUE(shot.recorder->find("Stop"));
  EXPECT_GT(strip_colours(shot.image), 64u) << "the scanned strip is drawn";
  // The card's border is the scanning green (120, 200, 120).
  int green = 0;
  for (int x = 1120; x < 1500; ++x) {
    for (int y = static_cast<int>(word->min.y) - 40; y < static_cast<int>(word->max.y) + 40; ++y) {
      if (y < 0 || y >= 1000) continue;
      const uint8_t* p = &shot.image.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
      green += (p[0] > 100 && p[0] < 140 && p[1] > 185 && p[2] > 100 && p[2] < 140) ? 1 : 0;
    }
  }
  EXPECT_GT(green, 100) << "a green card border";
}

TEST_F(ScanWindow, AStoppedScansCardTurnsDone) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot_scan("Done", true, shot);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shot.done);
  ASSERT_TRUE(shot.recorder->find("Done"));
  EXPECT_TRUE(shot.recorder->find("×"));
  EXPECT_FALSE(shot.recorder->find("Stop"));
  EXPECT_GT(strip_colours(shot.image), 64u) << "the finished strip is drawn";
}

// Pixels near the widget in the warning amber (220, 150, 60).
int amber_pixels_beside(const RgbaImage& img, const ui::RecordedWidget& w) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(w.min.y)); y < std::min(1000, static_cast<int>(w.max.y)); ++y) {
    for (int x = std::max(0, static_cast<int>(w.min.x)); x < std::min(1500, static_cast<int>(w.max.x)); ++x) {
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
      n += (std::abs(p[0] - 220) < 25 && std::abs(p[1] - 150) < 25 && std::abs(p[2] - 60) < 25) ? 1 : 0;
    }
  }
  return n;
}

TEST_F(ScanWindow, AFilmBaseThatDoesNotMatchTheZeroIsWarnedOfOnTheCard) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string warning =
      "Film base reads R 100%  G 90%  B clipped of this film's Zero. Re-Zero on this roll (a clipped channel has "
      "lost its shadow detail)";
  Shot shot;
  int measured_at = -1;
  // The frame kept is one whose pixels show the line in the warning amber;
  // a card that never draws it is shot once the allowance has passed, and
  // fails below, saying how many frames drew the line in another colour.
  int lines_not_amber = 0;
  const auto amber_line = [&](const RgbaImage& pixels, const ui::WidgetRecorder& drawn) {
    const auto line = drawn.find(warning);
    if (!line || pixels.width != 1500 || pixels.height != 1000) return false;
    if (amber_pixels_beside(pixels, *line) > 20) return true;
    ++lines_not_amber;
    return false;
  };
  shoot_window(
      "FilmBaseWarning", shot,
      [&](AppState& s, int frame) {
        if (frame == 0) s.queued_actions.push_back({RollActionKind::start_scan, testing::emulated_request()});
        if (s.running.scans.empty() || s.running.scans[0].frontier->load() < 4 * 512) return false;
        RollSession* roll = open_roll_by_id(s.rolls, s.running.scans[0].roll_id);
        if (roll == nullptr) return false;
        if (measured_at < 0) {
          // The gaps' base as a roll whose Zero is off measures it: blue clipped.
          const float black = film_base_black_point(roll->session.scan);
          take_roll_base(*roll, legacy::RollBase{4, {black, black * 0.9f, 254.0f}, {0.0f, 0.0f, 0.3f}});
          measured_at = frame;
        }
        return frame > measured_at + 3;
      },
      amber_line);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shot.drawn) << lines_not_amber << " frames drew the warning line, none in the warning colour";
  const auto line = shot.recorder->find(warning);
  ASSERT_TRUE(line) << "the card names the film base";
  EXPECT_GE(line->min.x, 1120.0f) << "on the card in the side panel";
  EXPECT_GT(amber_pixels_beside(shot.image, *line), 20) << "in the warning colour";
}

TEST_F(ScanWindow, AStartWhileTheLibraryWindowIsUpWaitsForIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::filesystem::path target = home_.path() / "External" / "Ostrel";
  std::filesystem::create_directories(target);
  Shot waiting;
  shoot_window("WaitingForLibrary", waiting, [&](AppState& s, int frame) {
    if (frame == 0) check_library_folder_choice(s.library_windows.dialog, library_work(s), target, "");
    if (frame == 2) s.scan_pane.pane_actions.emplace_back(StartScan{testing::emulated_request(false)});
    return frame > 8;
  });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waiting.recorder->find("Move the library")) << "the library window is up";
  EXPECT_TRUE(waiting.recorder->find(scan_waits_for_library_text)) << "the kept start says so";
  EXPECT_FALSE(waiting.recorder->find("Scanning"));
  EXPECT_EQ(waiting.roll_length, 0u);
}

}  // namespace
}  // namespace ostrel::gui
