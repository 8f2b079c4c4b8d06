// The scan history column on a library of three synthetic rolls, driven
// frame by frame: the header, what each card says, the Ctrl+B switch, the
// roll-open notice and a click on a preview.
#include "gui/history/history_panel.h"
#include "gui/history/roll_card.h"
#include "gui/widgets/format.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "library/roll_list.h"
#include "roll_window.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <imgui.h>
#include <opencv2/imgcodecs.hpp>

#include "base/text_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gui::testing::HeadlessUi;
using gui::testing::show_history;
using ostrel::testing::HistoryLibrary;

// The sum of the regular files' sizes under the folder, walked here.
uint64_t bytes_under(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

TEST(HistoryCards, ThreeRollsShowWhatTheirRecordsSay) {
  HistoryLibrary lib("history_cards_three");
  // Measured before the loaders add a stored preview to the folders.
  const uint64_t total = bytes_under(lib.full) + bytes_under(lib.bare) + bytes_under(lib.compacted);
  const uint64_t full_bytes = bytes_under(lib.full);
  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 3u);
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("3 rolls · " + format_byte_size(total)));
  EXPECT_TRUE(ui.widgets().find("Scan History"));

  // Newest first; the full record gives title, film, camera and scanner.
  EXPECT_TRUE(ui.widgets().find("2026-12-01  10:15 - Harbour"));
  EXPECT_TRUE(ui.widgets().find("Kodak Portra 400"));
  EXPECT_TRUE(ui.widgets().find("Nikon FM2  •  50mm f/1.8"));
  EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames"));
  // No record: unknown film, the folder's tag as origin, no frame count.
  EXPECT_TRUE(ui.widgets().find("2026-11-30  08:00"));
  EXPECT_TRUE(ui.widgets().find("cd34ef56  •  ? frames"));
  // Compacted: marked trimmed, and only the full roll offers a trim.
  EXPECT_TRUE(ui.widgets().find("host:studio  •  2 frames  •  trimmed"));
  EXPECT_EQ(count_labelled(ui, "Unknown film"), 2u);
  EXPECT_EQ(count_labelled(ui, "Trim…"), 1u);
  EXPECT_EQ(count_labelled(ui, "Delete"), 3u);
  const auto trim = ui.widgets().find("Trim…");
  ASSERT_TRUE(trim);
  EXPECT_TRUE(trim->enabled);
  EXPECT_EQ(trim->tooltip, "Delete everything on this scan that holds no detected frame, to free disk space");
  const auto full_title = ui.widgets().find("2026-12-01  10:15 - Harbour");
  EXPECT_LT(full_title->max.y, trim->min.y) << "the button row is the card's last";
  EXPECT_TRUE(ui.widgets().find(format_byte_size(full_bytes)));
}

// A library of many rolls: only the cards in view are drawn, and the list
// still scrolls to its last card.
TEST(HistoryCards, OnlyTheCardsInViewAreDrawn) {
  ostrel::testing::TempHome home("history_cards_in_view");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  constexpr int rolls = 300;
  const fs::path scans = home.path() / ".ostrel" / "scans";
  // Listed newest first: 04:59 at the top, 00:00 at the bottom.
  for (int i = 0; i < rolls; ++i) {
    const fs::path folder = scans / fmt::format("20250101-{:02d}{:02d}00-0000abcd", i / 60, i % 60);
    fs::create_directories(folder);
    std::ofstream(folder / "image.tiff") << "II*";
  }
  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), size_t{rolls});
  ui.state().history.open = true;
  ui.state().history.slide = 1.0f;
  ui.settle();
  const size_t first_view = gui::testing::count_labelled(ui, "Delete");
  EXPECT_GT(first_view, 0u);
  EXPECT_LT(first_view, 40u) << "cards out of view were drawn";
  EXPECT_TRUE(ui.widgets().find("2025-01-01  04:59"));
  EXPECT_FALSE(ui.widgets().find("2025-01-01  00:00"));

  // Scrolled to the end, the last card is drawn, and few others.
  ASSERT_TRUE(ui.hover("2025-01-01  04:59"));
  for (int i = 0; i < 400 && !ui.widgets().find("2025-01-01  00:00"); ++i) {
    ImGui::GetIO().MouseWheel = -20.0f;
    ui.frame();
  }
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("2025-01-01  00:00")) << "the list does not reach its last card";
  EXPECT_LT(gui::testing::count_labelled(ui, "Delete"), 40u);
  library::reset_library_location_cache();
}

TEST(HistoryCards, CtrlBTogglesTheColumn) {
  HistoryLibrary lib("history_cards_ctrl_b");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  const auto press_ctrl_b = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[GLFW_KEY_B] = true;
    ui.frame();
    io.KeysDown[GLFW_KEY_B] = false;
    io.KeyCtrl = false;
    ui.frame();
  };
  ui.frame();
  EXPECT_FALSE(ui.state().history.open);
  press_ctrl_b();
  EXPECT_TRUE(ui.state().history.open);
  for (int i = 0; i < 60; ++i) ui.frame();
  EXPECT_TRUE(ui.widgets().find("Scan History")) << "the column came in";
  press_ctrl_b();
  EXPECT_FALSE(ui.state().history.open);
  for (int i = 0; i < 60; ++i) ui.frame();
  EXPECT_FALSE(ui.widgets().find("Scan History")) << "the column went";
}

TEST(HistoryCards, TheRollOpenNoticeShowsForSixSeconds) {
  HistoryLibrary lib("history_cards_notice");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1h);
  ui.state().clock.monotonic = [now] { return *now; };
  const std::string text = "Wait for an export on \"x\" to finish, or cancel it, before opening another roll.";
  ui.state().messages.notice = PostedNotice{text, *now};
  show_history(ui);
  const auto title = ui.widgets().find("Scan History");
  ASSERT_TRUE(title);
  struct Case {
    std::chrono::milliseconds age;
    bool shown;
  };
  for (const Case c : {Case{0ms, true}, Case{5900ms, true}, Case{6000ms, false}, Case{9000ms, false}}) {
    *now = ui.state().messages.notice ? ui.state().messages.notice->posted_at + c.age : *now;
    ui.frame();
    const auto drawn = ui.widgets().find(text);
    EXPECT_EQ(drawn.has_value(), c.shown) << c.age.count() << " ms";
    if (drawn) EXPECT_GT(drawn->min.y, title->max.y) << "under the header";
  }
}

TEST(HistoryCards, AClickOnAPreviewOpensThatRoll) {
  HistoryLibrary lib("history_cards_open");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  show_history(ui);
  ASSERT_TRUE(ui.click("2026-11-30  08:00"));
  ui.frame();
  ASSERT_TRUE(ui.state().current_roll);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  EXPECT_EQ(ui.state().rolls.front().folder, lib.bare);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("2026-11-30  08:00")->selected) << "its card is marked as on screen";
  EXPECT_FALSE(ui.widgets().find("2026-12-01  10:15 - Harbour")->selected);
}

// The loaders read each roll's preview once, however many frames the cards
// are drawn before it comes.
TEST(HistoryCards, PreviewsArriveAndAreAskedForOnce) {
  HistoryLibrary lib("history_cards_previews");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  show_history(ui);
  for (int i = 0; i < 2000 && ui.state().roll_previews.by_folder.size() < 3; ++i) {
    ui.frame();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ui.state().roll_previews.by_folder.size(), 3u);
  for (const auto& [folder, preview] : ui.state().roll_previews.by_folder)
    EXPECT_EQ(preview.state, RollPreview::State::loaded) << folder;
  EXPECT_LE(ui.state().roll_previews.loaders.peak_running(), 3u) << "one loader per waiting roll at most";
  EXPECT_EQ(ui.state().roll_previews.loaders.queued(), 0u);
  EXPECT_TRUE(fs::exists(lib.full / "preview.png"));
}

// The full roll's frames lie at columns 800–1400 and 6000–6600 of a scan
// 256 rows high: its card's picture, from the first frame on, holds the
// second frame too, light film between rows 24 and 232.
TEST(HistoryCards, ThePictureHoldsEveryFrameOfTheRoll) {
  HistoryLibrary lib("history_cards_every_frame");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  show_history(ui);
  const cv::Mat stored = cv::imread((lib.full / "preview.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(stored.empty());
  ASSERT_GE(stored.cols, 5800) << "the picture stops before the last frame";
  const auto brightness = [&](int column) {
    const cv::Vec3b p = stored.at<cv::Vec3b>(60, column);
    return int(p[0]) + int(p[1]) + int(p[2]);
  };
  // Graded or not, the second frame (picture column 5,500) looks like the
  // first (column 300), not like the film between them (column 3,000).
  EXPECT_LT(std::abs(brightness(5500) - brightness(300)), 20) << "the second frame is not on the picture";
  EXPECT_GT(std::abs(brightness(3000) - brightness(300)), 40);
  EXPECT_EQ(ui.state().roll_previews.by_folder.at(lib.full).width, stored.cols);
}

TEST(HistoryCardTexts, OriginFramesAndCamera) {
  const auto entry = [](std::string folder, std::optional<SessionJson> session) {
    library::RollListEntry e;
    e.name = folder;
    e.display_name = library::roll_folder_display_name(folder);
    e.session = std::move(session);
    return e;
  };
  SessionJson short_uuid;
  short_uuid.scan.scanner_uuid = "0A1B";
  short_uuid.scan.machine_id = "ignored";
  short_uuid.scan.frame_count = 1;
  SessionJson host;
  host.scan.machine_id = "box";
  SessionJson lens_only;
  lens_only.export_fields.exif_lens = " 28mm ";
  SessionJson model_only;
  model_only.export_fields.exif_model = "F3";
  SessionJson speed_only;
  speed_only.film = FilmSnapshot{};
  speed_only.film->speed_design = "400";
  SessionJson series;
  series.film = FilmSnapshot{};
  series.film->series = "HP5";
  series.film->speed_design = "400";
  SessionJson blank_name;
  blank_name.scan.name = "   ";
  // A title longer than a card's line: its first characters and a mark,
  // never the whole text laid out in every frame.
  SessionJson long_name;
  long_name.scan.name = std::string(stored_text_max_bytes, 'w');
  SessionJson card_name;
  card_name.scan.name = std::string(roll_card_title_chars, 'w');
  struct Case {
    library::RollListEntry e;
    std::string title, film, origin;
    std::optional<std::string> camera;
  };
  const std::vector<Case> cases = {
      {entry("20261201-101500-ab12cd34", short_uuid), "2026-12-01  10:15", "Unknown film", "0A1B  •  1 frame", {}},
      {entry("roll", host), "roll", "Unknown film", "host:box  •  0 frames", {}},
      {entry("nohyphen", std::nullopt), "nohyphen", "Unknown film", "nohyphen  •  ? frames", {}},
      {entry("a-b-c", lens_only), "a-b-c", "Unknown film", "c  •  0 frames", "28mm"},
      {entry("x", model_only), "x", "Unknown film", "x  •  0 frames", "F3"},
      {entry("x", speed_only), "x", "Unknown film", "x  •  0 frames", {}},
      {entry("x", series), "x", "HP5 400", "x  •  0 frames", {}},
      {entry("x", blank_name), "x", "Unknown film", "x  •  0 frames", {}},
      {entry("x", long_name),
       "x - " + std::string(roll_card_title_chars, 'w') + "…",
       "Unknown film",
       "x  •  0 frames",
       {}},
      {entry("x", card_name), "x - " + std::string(roll_card_title_chars, 'w'), "Unknown film", "x  •  0 frames", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.name);
    EXPECT_EQ(roll_card_title(c.e), c.title);
    EXPECT_EQ(roll_card_film_line(c.e), c.film);
    EXPECT_EQ(roll_card_origin_line(c.e), c.origin);
    EXPECT_EQ(roll_card_camera_line(c.e), c.camera);
  }
  EXPECT_EQ(history_summary({}), "0 rolls · 0 B");
}

}  // namespace
}  // namespace ostrel::gui
