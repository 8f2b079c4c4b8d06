// The real program and the roll list's previews, under a virtual X server:
// started on a library of two rolls it writes each roll's "preview.png";
// started again it shows the same pictures without writing them again.
// Ctrl+B, sent to its window, opens the Scan History, whose strips show
// that the pictures have come.
#include "program_run.h"
#include "records/session.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* roll_names[] = {"20261201-101500-ab12", "20261203-091000-cd34"};

// The PNG's width and height from its header; none when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24) || head.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return std::nullopt;
  const auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(head[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

// Every roll folder holds its "preview.png"; else why not: the program
// ended first (with what it said), or the deadline passed.
std::optional<std::string> previews_not_written(const fs::path& scans, testing::RunningProgram& program,
                                                Clock::time_point deadline) {
  for (;;) {
    bool all = true;
    for (const char* name : roll_names) all = all && png_size(scans / name / "preview.png").has_value();
    if (all) return std::nullopt;
    if (program.ended()) return "the program ended before it wrote the previews:\n" + program.all_seen();
    if (Clock::now() >= deadline) return "the previews were not written before the deadline";
    std::this_thread::sleep_for(100ms);
  }
}

void send_key(Display* d, Window w, KeySym sym, bool press, unsigned state) {
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.x = e.y = e.x_root = e.y_root = 10;
  e.same_screen = True;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, sym);
  XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  XFlush(d);
}

// Bands of rows in the Scan History that hold coloured pixels: one per
// preview strip shown. The panel's own colours are greys, but for the
// accent of its button, right of the 200 columns looked at, and the cards'
// red Delete and Trim… texts, one text line high: a band counts only when it
// is taller than a line of text.
int coloured_bands(const RgbaImage& shot) {
  constexpr int min_band_rows = 24;
  int bands = 0;
  int run = 0;
  for (int y = 0; y <= shot.height; ++y) {
    int coloured = 0;
    for (int x = 0; y < shot.height && x < std::min(shot.width, 200); ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
      const int hi = std::max({p[0], p[1], p[2]});
      const int lo = std::min({p[0], p[1], p[2]});
      coloured += hi - lo > 25 ? 1 : 0;
    }
    if (coloured > 40) {
      ++run;
      continue;
    }
    if (run >= min_band_rows) ++bands;
    run = 0;
  }
  return bands;
}

struct HistoryShot {
  std::optional<RgbaImage> image;
  int bands = 0;
  std::string why;  // why the wait ended without both strips shown steadily
};

// Whether the Scan History stands at the window's left: its heading's
// light text in the top-left corner, which the frame view leaves empty.
bool history_shown(const RgbaImage& shot) {
  int light = 0;
  for (int y = 5; y < std::min(shot.height, 25); ++y)
    for (int x = 5; x < std::min(shot.width, 120); ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
      light += p[0] > 170 && p[1] > 170 && p[2] > 170 ? 1 : 0;
    }
  return light > 20;
}

// Opens the Scan History with Ctrl+B and waits until it shows both strips
// in two grabs in a row. The keys are held until the panel is seen (a
// press and release read in one frame would never be seen as a press),
// and pressed again while it is not: a window that loses the focus lets
// go of its keys.
HistoryShot open_history_and_wait(testing::RunningProgram& program, Clock::time_point deadline) {
  HistoryShot out;
  Display* display = testing::open_display(deadline, &out.why);
  if (display == nullptr) return out;
  const auto release = [&](Window w) {
    send_key(display, w, XK_b, false, ControlMask);
    send_key(display, w, XK_Control_L, false, ControlMask);
  };
  bool held = false;
  Clock::time_point pressed_at;
  int steady = 0;
  Window w = 0;
  for (; Clock::now() < deadline && steady < 2; std::this_thread::sleep_for(250ms)) {
    if (program.ended()) {
      out.why = "the program ended:\n" + program.all_seen();
      break;
    }
    w = testing::find_window(display, DefaultRootWindow(display), "ostrel", program.pid());
    if (!w) continue;
    out.image = testing::grab(display, w);
    if (!out.image) continue;
    if (!history_shown(*out.image)) {
      // The panel slides in over a few frames; a press not answered in
      // 1.5 s is let go, and made again at the next grab.
      if (held && Clock::now() - pressed_at > 1500ms) {
        release(w);
        held = false;
      } else if (!held) {
        send_key(display, w, XK_Control_L, true, 0);
        send_key(display, w, XK_b, true, ControlMask);
        held = true;
        pressed_at = Clock::now();
      }
      continue;
    }
    if (held) release(w);
    held = false;
    out.bands = coloured_bands(*out.image);
    steady = out.bands == 2 ? steady + 1 : 0;
  }
  if (held && w) release(w);
  XCloseDisplay(display);
  if (steady < 2 && out.why.empty()) {
    out.why = !w                           ? "no window of the program came"
              : !out.image                 ? "the window was never viewable"
              : !history_shown(*out.image) ? "the Scan History never opened"
                                           : "the Scan History showed " + std::to_string(out.bands) + " strips";
    out.why += " before the deadline";
  }
  return out;
}

TEST(RollPreviewsProgram, WritesEachPreviewOnceAndReusesIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("roll_previews_program");
  const fs::path scans = home.path() / ".ostrel" / "scans";
  for (const char* name : roll_names) {
    fs::create_directories(scans / name);
    testing::write_test_roll(scans / name / "image.tiff");
    // Converted to a positive from its first frame.
    SessionJson record;
    record.scan.name = name;
    FrameSnap frame;
    frame.x_start = testing::test_frame_starts[0];
    frame.x_end = frame.x_start + testing::test_frame_width;
    frame.center_x = static_cast<float>(frame.x_start + frame.x_end) / 2.0f;
    record.frames = {frame};
    ASSERT_TRUE(write_session_json(scans / name, record).ok());
  }
  const std::vector<std::string> env = {"OSTREL_UPDATE_URL="};

  std::map<std::string, fs::file_time_type> written;
  {
    testing::RunningProgram program(home.path(), {}, env);
    ASSERT_TRUE(program.started());
    const std::optional<std::string> unwritten = previews_not_written(scans, program, Clock::now() + 90s);
    ASSERT_FALSE(unwritten) << *unwritten;
    const HistoryShot shot = open_history_and_wait(program, Clock::now() + 60s);
    EXPECT_EQ(shot.bands, 2) << "the Scan History shows both strips: " << shot.why;
    for (const char* name : roll_names) {
      const fs::path preview = scans / name / "preview.png";
      const auto size = png_size(preview);
      ASSERT_TRUE(size) << name;
      // Level 2 of the 1,024-row roll, four times as wide as high.
      EXPECT_EQ(size->first, 1024u) << name;
      EXPECT_EQ(size->second, 256u) << name;
      EXPECT_FALSE(fs::exists(scans / name / "preview.png.tmp")) << name;
      written[name] = fs::last_write_time(preview);
    }
  }

  testing::RunningProgram again(home.path(), {}, env);
  ASSERT_TRUE(again.started());
  const HistoryShot shot = open_history_and_wait(again, Clock::now() + 90s);
  ASSERT_TRUE(shot.image) << "the window was never grabbed: " << shot.why;
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.History.ProgramPreviews.png", *shot.image).ok());
  ASSERT_EQ(shot.bands, 2) << "the second start shows both strips: " << shot.why;
  for (const char* name : roll_names)
    EXPECT_EQ(fs::last_write_time(scans / name / "preview.png"), written[name]) << name << " was written again";
}

}  // namespace
}  // namespace ostrel::gui
