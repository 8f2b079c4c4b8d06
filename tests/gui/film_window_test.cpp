// The film window against the emulated scanner at fast pace: opening it
// from "New…", the Zero, Save into the film database, the arrows, focus
// assist, and what the window says when the scanner does not cooperate.
#include "gui/scan/film_window/film_window.h"
#include "base/replace_file.h"
#include "gui/app/state_parts.h"
#include "gui/platform/film_surface.h"
#include "gui/scan/film_window/film_window_view.h"
#include "gui/scan/pane/film_rows.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "scan_pane_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace ostrel::gui {
namespace {

namespace emu = usb::emu;
using testing::listed_scanner;

const scanners::ScannerUuid zero_uuid{};

// The pane and the film window drawn together, as the window's update does,
// textures queued in one frame taken up at the start of the next.
class FilmWindowUi : public testing::PaneHarness {
 public:
  FilmWindowUi()
      : PaneHarness([](AppState& state) {
          state.textures->apply_pending(false);
          testing::draw_pane_alone(state);
          update_film_window(scan_pane_parts(state), *state.textures, state.clock, state.has_gl);
        }) {}
};

// Every OUT value the scanner was sent with this request, as signed numbers.
std::vector<int32_t> sent_values(uint8_t request) {
  std::vector<int32_t> out;
  for (const emu::ControlRecord& r : emu::requests()) {
    if (r.setup.request != request || r.setup.request_type != 0x40 || r.data.size() != 4) continue;
    int32_t v = 0;
    std::memcpy(&v, r.data.data(), 4);
    out.push_back(v);
  }
  return out;
}

// The visible characters ImGui drew inside `w` in the last frame, read back
// from the font atlas: a glyph's quad starts at its top-left texel, which no
// other glyph shares. Spaces draw nothing and are left out.
std::string glyphs_drawn_inside(const ui::RecordedWidget& w) {
  std::map<std::pair<float, float>, unsigned> by_corner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& g : font->Glyphs) {
      if (g.Visible && g.Codepoint < 0x80) by_corner.emplace(std::pair{g.U0, g.V0}, g.Codepoint);
    }
  }
  std::string out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
      const bool inside = v.pos.x >= w.min.x && v.pos.x <= w.max.x && v.pos.y >= w.min.y && v.pos.y <= w.max.y;
      const auto glyph = by_corner.find(std::pair{v.uv.x, v.uv.y});
      if (inside && glyph != by_corner.end()) out += static_cast<char>(glyph->second);
    }
  }
  return out;
}

class FilmWindowEmu : public ::testing::Test {
 protected:
  FilmWindowEmu()
      : home_("film_window_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        source_(library_),
        emulate_("OSTREL_EMULATE_SCANNER", "1") {
    library::reset_library_location_cache();
    testing::reset_emulator_on_clear_leader();
    take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(zero_uuid)});
  }
  ~FilmWindowEmu() override {
    // The live view ends here rather than on a thread that outlives the test.
    if (s().scanner_tasks.film_window) {
      FilmWindow w = std::move(*s().scanner_tasks.film_window);
      s().scanner_tasks.film_window.reset();
      if (w.live) w.live->end(false);
    }
    library::reset_library_location_cache();
  }

  AppState& s() { return ui_.state(); }
  FilmWindow& w() { return *s().scanner_tasks.film_window; }

  // Frames until `done`, waiting at most a minute for the scanner's threads.
  bool frames_until(const std::function<bool()>& done) {
    return ui_.frames_until_settled(done, ostrel::testing::hang_limit);
  }

  void open_new_film() {
    ASSERT_TRUE(ui_.click("Auto (Colour / BW negative only)"));
    ASSERT_TRUE(ui_.click("New…"));
    ASSERT_TRUE(s().scanner_tasks.film_window) << s().messages.status.value_or("");
  }

  // A zeroed black-and-white slide film of the emulated scanner.
  static FilmEntry zeroed_film() {
    FilmEntry film;
    film.id = "6f1c9a52-3b1e-4c57-9d55-0d3c2b7d8e11";
    film.created_at = "2026-04-02T09:30:00+00:00";
    film.scanner_uuid = "00000000-00000000-00000000";
    film.manufacturer = "Ilford";
    film.series = "HP5 Plus";
    film.speed_design = "400";
    film.pulse_us = {2100, 2200, 2300, 0};
    film.process = FilmProcess::bw_reversal;
    return film;
  }

  // The database holds only `film`, chosen in the pane and opened with Edit.
  void edit(const FilmEntry& film) {
    s().film_db.entries = {film};
    s().scan_pane.film_choice = FilmChoice::film(0);
    ASSERT_TRUE(ui_.click("Edit"));
    ASSERT_TRUE(s().scanner_tasks.film_window) << s().messages.status.value_or("");
  }

  // The pointer rests on the middle of the widget `label` for a frame.
  void hover(const char* label) {
    const auto widget = ui_.widgets().find(label);
    ASSERT_TRUE(widget) << label;
    ImGui::GetIO().MousePos = ImVec2((widget->min.x + widget->max.x) / 2, (widget->min.y + widget->max.y) / 2);
    ui_.frame();
  }

  void type(const char* field, const char* text) {
    ASSERT_TRUE(ui_.click(field));
    ImGui::GetIO().AddInputCharactersUTF8(text);
    ui_.frame();
  }

  ostrel::testing::TempHome home_;
  std::filesystem::path library_;
  testing::LibraryFolderSource source_;
  ostrel::testing::ScopedEnv emulate_;
  FilmWindowUi ui_;
};

// The film window is placed with its frame on the screen's work area,
// centred in it: left to the desktop its foot could lie past the screen's
// lower edge (a 1366 × 768 laptop).
TEST(FilmWindowPlace, ItAndItsFrameLieOnTheWorkArea) {
  const struct {
    const char* what;
    ScreenArea area;
    WindowFrame frame;
    int width, height;
    std::array<int, 2> at;
  } cases[] = {
      {"a laptop with a panel and a title bar", {0, 27, 1366, 741}, {1, 37, 1, 1}, 1202, 693, {82, 69}},
      {"no window manager", {0, 0, 1366, 768}, {}, 450, 720, {458, 24}},
      {"a second screen", {1920, 0, 1366, 768}, {0, 30, 0, 0}, 450, 700, {2378, 49}},
      {"too large: the title bar stays reachable", {0, 27, 1366, 741}, {1, 37, 1, 1}, 1500, 800, {1, 64}},
  };
  for (const auto& c : cases) {
    const auto at = window_place_in(c.area, c.frame, c.width, c.height);
    EXPECT_EQ(at, c.at) << c.what;
    EXPECT_GE(at[0] - c.frame.left, c.area.x) << c.what;
    EXPECT_GE(at[1] - c.frame.top, c.area.y) << c.what;
    const bool fits = c.width + c.frame.left + c.frame.right <= c.area.width &&
                      c.height + c.frame.top + c.frame.bottom <= c.area.height;
    if (!fits) continue;
    EXPECT_LE(at[0] + c.width + c.frame.right, c.area.x + c.area.width) << c.what;
    EXPECT_LE(at[1] + c.height + c.frame.bottom, c.area.y + c.area.height) << c.what;
  }
}

TEST_F(FilmWindowEmu, NewFilmIsZeroedNamedAndSaved) {
  open_new_film();
  if (HasFatalFailure()) return;
  EXPECT_EQ(w().title, "New film...");
  ui_.settle();
  EXPECT_TRUE(s().scan_pane.film_choice.is_auto()) << "New lasts until the next frame";
  for (const char* label : {"Zero", "R", "G", "B", "IR", "C-41 (colour negative)", "Process", "Manufacturer",
                            "ISO (box)", "ISO (shot)", "Developer", "Notes"}) {
    EXPECT_TRUE(ui_.widgets().find(label)) << label;
  }
  // The empty fields show their hints.
  const struct {
    const char* field;
    const char* hint;  // as drawn: without its spaces
  } hints[] = {{"manufacturer", "e.g.Kodak"}, {"series", "e.g.Portra"},    {"speed_design", "e.g.400"},
               {"speed_shot", "optional"},    {"developer", "e.g.HC-110"}, {"notes", "optional"}};
  for (const auto& h : hints) {
    const auto field = ui_.widgets().find(h.field);
    ASSERT_TRUE(field) << h.field;
    EXPECT_EQ(glyphs_drawn_inside(*field), h.hint) << h.field;
  }
  ASSERT_TRUE(ui_.widgets().find("Save"));
  EXPECT_FALSE(ui_.widgets().find("Save")->enabled) << "not zeroed yet";
  EXPECT_EQ(ui_.widgets().find("Zero")->tooltip,
            "Find the exposure of each LED for this film. Needs clear film base in the gate");
  EXPECT_TRUE(emu::streaming()) << "the live view runs";

  ASSERT_TRUE(ui_.click("Zero"));
  ASSERT_TRUE(frames_until([&] { return !w().levelling_running->load(); }));
  const auto zeroed = zeroed_pulses(w());
  ASSERT_TRUE(zeroed) << w().status->read().text;
  for (uint32_t p : *zeroed) EXPECT_GT(p, 0u);
  EXPECT_EQ(w().pulses, *zeroed) << "the form took the Zero's pulses";
  EXPECT_EQ(w().status->read().text.rfind("Zeroed: ", 0), 0u) << w().status->read().text;
  EXPECT_FALSE(ui_.widgets().find("Save")->enabled) << "no manufacturer yet";

  type("manufacturer", "  Kodak ");
  type("series", "Portra");
  ui_.settle();
  ASSERT_TRUE(ui_.widgets().find("Save")->enabled);
  ASSERT_TRUE(ui_.click("Save"));
  ASSERT_EQ(s().film_db.entries.size(), 1u);
  const FilmEntry saved = s().film_db.entries[0];
  EXPECT_EQ(saved.manufacturer, "Kodak") << "trimmed";
  EXPECT_EQ(saved.series, "Portra");
  EXPECT_EQ(saved.scanner_uuid, "00000000-00000000-00000000");
  EXPECT_EQ(saved.pulse_us, *zeroed);
  EXPECT_EQ(saved.process, FilmProcess::c41);
  EXPECT_TRUE(
      std::regex_match(saved.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << saved.id;
  EXPECT_TRUE(std::regex_match(saved.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << saved.created_at;
  EXPECT_EQ(library::load_film_db().entries, s().film_db.entries) << "written to film_db.json";
  // The film just saved is chosen in the pane: the next step is its scan.
  EXPECT_TRUE(
      ui_.widgets().find("Saved. Close this window, then press Start Scanning on the Scan pane to scan this film."));

  // Films added and deleted meanwhile: the next Save still replaces its own.
  s().film_db.entries.insert(s().film_db.entries.begin(), s().film_db.entries[0]);
  s().film_db.entries[0].id = "11111111-1111-4111-8111-111111111111";
  FilmEntry other = saved;
  other.id = "22222222-2222-4222-8222-222222222222";
  other.series = "Gold";
  s().film_db.entries.push_back(other);
  delete_film(s().scan_pane, s().film_db, s().messages.status, 0);
  type("series", " 160");
  ASSERT_TRUE(ui_.click("Save"));
  ASSERT_EQ(s().film_db.entries.size(), 2u);
  EXPECT_EQ(s().film_db.entries[0].id, saved.id);
  EXPECT_EQ(s().film_db.entries[0].series, "Portra 160");
  EXPECT_EQ(s().film_db.entries[0].created_at, saved.created_at);
  EXPECT_EQ(s().film_db.entries[1], other);
  EXPECT_EQ(library::load_film_db().entries, s().film_db.entries);

  // Closing lets the scanner go.
  w().open = false;
  ui_.frame();
  EXPECT_FALSE(s().scanner_tasks.film_window);
  EXPECT_FALSE(emu::streaming());
}

TEST_F(FilmWindowEmu, ANewFilmOnceSavedIsTheOneTheNextScanIsOf) {
  testing::write_cached_calibration(library_, zero_uuid);  // Start Scanning offered
  if (HasFatalFailure()) return;
  open_new_film();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ui_.click("Zero"));
  ASSERT_TRUE(frames_until([&] { return !w().levelling_running->load(); }));
  const auto zeroed = zeroed_pulses(w());
  ASSERT_TRUE(zeroed) << w().status->read().text;
  type("manufacturer", "Kodak");
  type("series", "Portra");
  type("speed_design", "400");  // "ISO (shot)" left empty
  ASSERT_TRUE(ui_.click("Save"));
  ASSERT_EQ(s().film_db.entries.size(), 1u);
  const std::string id = s().film_db.entries[0].id;

  // What is on disk: the new film, its shot speed empty.
  std::ifstream in(library_ / "film_db.json", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line : {fmt::format("\"id\": \"{}\"", id), std::string("\"manufacturer\": \"Kodak\""),
                                  std::string("\"series\": \"Portra\""), std::string("\"speed_design\": \"400\""),
                                  std::string("\"speed_shot\": \"\"")}) {
    EXPECT_NE(bytes.find(line), std::string::npos) << line << " in\n" << bytes;
  }

  // Closed, the pane shows the new film chosen, named without a dangling "@".
  w().open = false;
  ui_.settle();
  ASSERT_FALSE(s().scanner_tasks.film_window);
  EXPECT_EQ(s().scan_pane.film_choice, FilmChoice::film(0));
  EXPECT_TRUE(ui_.widgets().find("Kodak Portra 400")) << "the Film combo names the new film";
  EXPECT_FALSE(ui_.widgets().find(auto_film_label));
  for (const ui::RecordedWidget& drawn : ui_.widgets().widgets()) {
    EXPECT_EQ(drawn.label.find("400 @"), std::string::npos) << drawn.label;
  }
  for (const char* label : {"Manufacturer", "Kodak", "Series", "Portra", "Edit"}) {
    EXPECT_TRUE(ui_.widgets().find(label)) << label;
  }

  // Start Scanning asks for a scan of exactly this film.
  ASSERT_TRUE(ui_.widgets().find("Start Scanning"));
  ASSERT_TRUE(ui_.widgets().find("Start Scanning")->enabled) << s().messages.status.value_or("");
  ASSERT_TRUE(ui_.click("Start Scanning"));
  ASSERT_EQ(s().scan_pane.pane_actions.size(), 1u);
  const ScanRequest& r = std::get<StartScan>(s().scan_pane.pane_actions[0]).request;
  ASSERT_TRUE(r.film);
  EXPECT_EQ(r.film->id, id);
  EXPECT_EQ(r.film->manufacturer, "Kodak");
  EXPECT_EQ(r.film->speed_shot, "");
  EXPECT_EQ(r.pulses, *zeroed);
  EXPECT_EQ(r.capture_kind, scanners::CaptureKind::negative_hdr);
}

TEST_F(FilmWindowEmu, EditingAZeroedFilmCanBeSavedAtOnce) {
  const FilmEntry film = zeroed_film();
  edit(film);
  if (HasFatalFailure()) return;
  EXPECT_EQ(w().title, "Edit film…");
  EXPECT_EQ(w().pulses, film.pulse_us);
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{2100, 2200, 2300, 0})) << "the live view runs at them";
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("B&W (reversal)")) << "kept until another is picked";
  ASSERT_TRUE(ui_.widgets().find("Save")->enabled) << "zeroed already";
  EXPECT_FALSE(ui_.widgets().find("Delete")->enabled) << "the film being edited";
  ASSERT_TRUE(ui_.click("Save"));
  ASSERT_EQ(s().film_db.entries.size(), 1u);
  EXPECT_EQ(s().film_db.entries[0].id, film.id);
  EXPECT_EQ(s().film_db.entries[0].created_at, film.created_at);
  EXPECT_EQ(s().film_db.entries[0].process, FilmProcess::bw_reversal);
}

// Tab with no field chosen starts at the film's name, never in the
// exposures, where a number typed changes the live exposure at once.
TEST_F(FilmWindowEmu, TabStartsAtTheFirstNameFieldNotTheExposures) {
  open_new_film();
  if (HasFatalFailure()) return;
  ui_.settle();
  const LedPulses pulses = w().pulses;
  const std::array<uint32_t, 4> sent = emu::pulses();
  // A click on the form's label chooses no field, only the form.
  ASSERT_TRUE(ui_.click("Process"));
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeysDown[GLFW_KEY_TAB] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_TAB] = false;
  ui_.frame();
  io.AddInputCharactersUTF8("400");
  ui_.settle();
  EXPECT_EQ(w().manufacturer, "400") << "the first text field took the typing";
  EXPECT_EQ(w().pulses, pulses) << "the exposures are as they were";
  EXPECT_EQ(emu::pulses(), sent) << "and so is the scanner's";
}

TEST_F(FilmWindowEmu, ArrowsMoveAndFeedTheFilm) {
  open_new_film();
  if (HasFatalFailure()) return;
  emu::clear_requests();
  const double before = emu::position_cols();
  ASSERT_TRUE(ui_.click("▶"));  // down for one frame: a tap
  ASSERT_TRUE(frames_until([&] { return emu::position_cols() >= before + 58.0; }))
      << "moved from " << before << " to " << emu::position_cols();
  EXPECT_EQ(sent_values(0x10), std::vector<int32_t>{1'000'000});
  EXPECT_TRUE(sent_values(0x09).empty()) << "a tap never feeds";

  // A hold of 0.3 s of input time on ◀: feed -100 after 0.25 s, 0 on release.
  emu::clear_requests();
  hover("◀");
  if (HasFatalFailure()) return;
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = true;
  for (int i = 0; i < 18; ++i) ui_.frame();
  EXPECT_EQ(sent_values(0x09), std::vector<int32_t>{-100'000'000});
  EXPECT_EQ(w().jog.feed_speed, -100.0f);
  io.MouseDown[0] = false;
  ui_.frame();
  EXPECT_EQ(sent_values(0x09), (std::vector<int32_t>{-100'000'000, 0}));
  EXPECT_TRUE(sent_values(0x10).empty()) << "a hold is no tap";
}

TEST_F(FilmWindowEmu, AHoldOnForwardFeedsTheFilmOnUntilRelease) {
  open_new_film();
  if (HasFatalFailure()) return;
  emu::clear_requests();
  hover("▶");
  if (HasFatalFailure()) return;
  ImGuiIO& io = ImGui::GetIO();
  const double before = emu::position_cols();
  io.MouseDown[0] = true;
  for (int i = 0; i < 18; ++i) ui_.frame();  // 0.3 s of input time
  EXPECT_EQ(sent_values(0x09), std::vector<int32_t>{100'000'000});
  EXPECT_EQ(w().jog.feed_speed, 100.0f);
  // Held on, the film runs forward and nothing more is sent.
  ASSERT_TRUE(frames_until([&] { return emu::position_cols() > before + 100.0; }))
      << "fed from " << before << " to " << emu::position_cols();
  EXPECT_EQ(sent_values(0x09), std::vector<int32_t>{100'000'000});
  io.MouseDown[0] = false;
  ui_.frame();
  EXPECT_EQ(sent_values(0x09), (std::vector<int32_t>{100'000'000, 0}));
  EXPECT_EQ(w().jog.feed_speed, 0.0f);
  EXPECT_TRUE(sent_values(0x10).empty()) << "a hold is no tap";
}

// However a hold on an arrow ends, the film stops within a frame or two and
// stays put, and the live view goes on showing the gate.
TEST_F(FilmWindowEmu, AFeedStopsWhenItsHoldEndsHoweverItEnds) {
  enum class End { release, focus_lost, frame_gap, window_closed };
  const struct {
    const char* what;
    End end;
  } cases[] = {
      {"the button let go", End::release},
      {"the window losing the focus", End::focus_lost},
      {"a frame long after the last one (the release went by unseen)", End::frame_gap},
      {"the window closed", End::window_closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!s().scanner_tasks.film_window) open_new_film();
    if (HasFatalFailure()) return;
    ui_.settle();
    hover("▶");
    if (HasFatalFailure()) return;
    ImGuiIO& io = ImGui::GetIO();
    emu::clear_requests();
    const double before = emu::position_cols();
    io.MouseDown[0] = true;
    for (int i = 0; i < 18; ++i) ui_.frame();  // 0.3 s of input time
    ASSERT_EQ(sent_values(0x09), std::vector<int32_t>{100'000'000});
    ASSERT_TRUE(frames_until([&] { return emu::position_cols() > before + 100.0; }))
        << "fed from " << before << " to " << emu::position_cols();
    switch (c.end) {
      case End::release: io.MouseDown[0] = false; break;
      case End::focus_lost: w().focused = false; break;
      case End::frame_gap: io.DeltaTime = 2.0f; break;
      case End::window_closed: w().open = false; break;
    }
    ui_.frame();
    io.DeltaTime = 1.0f / 60.0f;
    ui_.frame();
    EXPECT_EQ(sent_values(0x09), (std::vector<int32_t>{100'000'000, 0}));
    EXPECT_TRUE(sent_values(0x10).empty()) << "an ended hold is no tap";
    const double stopped_at = emu::position_cols();
    if (c.end == End::window_closed) {
      EXPECT_FALSE(s().scanner_tasks.film_window);
      io.MouseDown[0] = false;
      // The stream is stopped after the feed: once it is, the film stands.
      ASSERT_TRUE(frames_until([] { return !emu::streaming(); }));
      EXPECT_EQ(emu::position_cols(), stopped_at) << "the film ran on after the window closed";
      continue;
    }
    // The button still held after a lost focus or a gap feeds nothing more.
    for (int i = 0; i < 30; ++i) ui_.frame();
    EXPECT_EQ(sent_values(0x09), (std::vector<int32_t>{100'000'000, 0})) << "the hold came back on its own";
    // Three more pictures of the gate, and the film has not moved meanwhile.
    int pictures = 0;
    auto last = w().last_preview_at;
    ASSERT_TRUE(frames_until([&] {
      if (w().last_preview_at != last) ++pictures;
      last = w().last_preview_at;
      return pictures >= 3;
    })) << "the live view stopped showing the gate";
    EXPECT_EQ(emu::position_cols(), stopped_at) << "the film moved on after the feed was stopped";
    io.MouseDown[0] = false;
    w().focused = true;
    ui_.settle();
    if (s().scanner_tasks.film_window) w().jog = FilmJog{};
  }
}

// The live pipeline pauses the scanner's stream while its queue is long
// (as it is while the film is fed); the gate must come back once it has
// caught up.
TEST_F(FilmWindowEmu, ALiveViewPausedForItsQueueShowsTheGateAgain) {
  open_new_film();
  if (HasFatalFailure()) return;
  ostrel::testing::LogCapture log;
  w().live->flags->backlog_pause_bytes = UINT64_MAX;
  w().live->flags->pause_after_captures = w().live->stream->captures_sent.load() + 2;
  ASSERT_TRUE(frames_until([&] { return !log.matching("the scanner's stream is paused").empty(); }));
  ASSERT_TRUE(frames_until([&] {
    return !log.matching("the scanner's stream is running again").empty() ||
           !log.matching("the scanner's stream could not be resumed").empty();
  }));
  EXPECT_TRUE(log.matching("the scanner's stream could not be resumed").empty())
      << log.matching("the scanner's stream could not be resumed").front();
  const uint64_t resumed_at = w().live->stream->captures_sent.load();
  ASSERT_TRUE(frames_until([&] { return w().live->stream->captures_sent.load() >= resumed_at + 3; }))
      << "no captures of the gate after the pause";
}

// A refused or failed Zero is drawn in the error colour; progress is not.
TEST_F(FilmWindowEmu, AnErrorInTheStatusIsDrawnInTheErrorColour) {
  open_new_film();
  if (HasFatalFailure()) return;
  const struct {
    const char* text;
    bool error;
  } cases[] = {
      {"Error: the gate lets through as much light as it did empty at the calibration (100 % of it): there is no "
       "film in the gate. Move the film's clear leader, or a clear stretch of its base, into the gate and Zero again.",
       true},
      {"Zeroing… R 1200 G 1500 B 1900 µs", false},
      {"Zero cancelled.", false},
  };
  for (const auto& c : cases) {
    w().status->store({c.text, std::nullopt});
    ui_.settle();
    const auto line = ui_.widgets().find(c.text);
    ASSERT_TRUE(line) << c.text;
    const std::set<ImU32> colours = testing::glyph_colours_inside(*line);
    EXPECT_EQ(colours.count(IM_COL32(220, 80, 80, 255)) == 1 && colours.size() == 1, c.error) << c.text;
  }
}

TEST_F(FilmWindowEmu, ASaveThatCannotBeWrittenIsSaidInThePane) {
  edit(zeroed_film());
  if (HasFatalFailure()) return;
  // The library's folder is a file: nothing can be written into it.
  std::filesystem::remove_all(library_);
  ASSERT_TRUE(replace_file_contents(library_, "not a folder").ok());
  library::reset_library_location_cache();
  w().series = "Delta";
  ASSERT_TRUE(ui_.click("Save"));
  ASSERT_TRUE(s().messages.status);
  EXPECT_EQ(s().messages.status->rfind("Failed to save film DB: ", 0), 0u) << *s().messages.status;
  EXPECT_GT(s().messages.status->size(), std::string("Failed to save film DB: ").size()) << "with the reason";
  ASSERT_EQ(s().film_db.entries.size(), 1u) << "kept in memory";
  EXPECT_EQ(s().film_db.entries[0].series, "Delta");
}

TEST(FilmWindowSave, TheSavedEntryReplacesItsOwnIdOrIsAppended) {
  FilmEntry portra;
  portra.id = "11111111-1111-4111-8111-111111111111";
  portra.series = "Portra";
  FilmEntry gold = portra;
  gold.id = "22222222-2222-4222-8222-222222222222";
  gold.series = "Gold";
  const struct {
    const char* what;
    std::string id;
    bool write_ok;
    std::vector<std::string> series;
    std::optional<size_t> appended_at;
    std::optional<std::string> message;
  } cases[] = {
      {"its own id further down", gold.id, true, {"Portra", "Ektar"}, std::nullopt, std::nullopt},
      {"its own id first", portra.id, true, {"Ektar", "Gold"}, std::nullopt, std::nullopt},
      {"an id no entry has",
       "33333333-3333-4333-8333-333333333333",
       true,
       {"Portra", "Gold", "Ektar"},
       2u,
       std::nullopt},
      {"a new id, failed write",
       "33333333-3333-4333-8333-333333333333",
       false,
       {"Portra", "Gold", "Ektar"},
       2u,
       "Failed to save film DB: the disk is full"},
      {"a failed write", gold.id, false, {"Portra", "Ektar"}, std::nullopt, "Failed to save film DB: the disk is full"},
  };
  for (const auto& c : cases) {
    FilmDb db;
    db.entries = {portra, gold};
    FilmWindow w;
    FilmEntry saved;
    saved.id = c.id;
    saved.series = "Ektar";
    w.saved_entry = saved;
    std::vector<FilmDb> written;
    auto write = [&](const FilmDb& d) -> Result<void> {
      written.push_back(d);
      if (c.write_ok) return {};
      return fail("the disk is full");
    };
    const TakenFilm taken = take_saved_film(w, db, write);
    EXPECT_EQ(taken.failure, c.message) << c.what;
    EXPECT_EQ(taken.appended_at, c.appended_at) << c.what;
    std::vector<std::string> series;
    for (const FilmEntry& e : db.entries) series.push_back(e.series);
    EXPECT_EQ(series, c.series) << c.what;
    ASSERT_EQ(written.size(), 1u) << c.what;
    EXPECT_EQ(written[0].entries, db.entries) << c.what << ": the whole database is written";
    const TakenFilm again = take_saved_film(w, db, write);
    EXPECT_FALSE(again.failure || again.appended_at) << c.what << ": taken once";
    EXPECT_EQ(written.size(), 1u) << c.what;
  }
}

TEST_F(FilmWindowEmu, FocusAssistShowsTheSharpnessOfTheLivePicture) {
  open_new_film();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return static_cast<bool>(w().preview_texture); })) << "no live frame came";
  EXPECT_FALSE(ui_.widgets().find("Focus assist (central 512 px)"));
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[GLFW_KEY_F] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_F] = false;
  ui_.frame();
  EXPECT_TRUE(w().preview.focus_assist->load());
  ASSERT_TRUE(frames_until([&] { return w().sharpness_peak > 0.0; }));
  EXPECT_TRUE(ui_.widgets().find("Focus assist (central 512 px)"));
  EXPECT_TRUE(ui_.widgets().find(fmt::format("Sharpness: {:.0f}", w().sharpness)));
  io.KeysDown[GLFW_KEY_F] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_F] = false;
  ui_.settle();
  EXPECT_FALSE(w().preview.focus_assist->load());
  EXPECT_FALSE(ui_.widgets().find("Focus assist (central 512 px)"));
}

// A picture of `rows` rows from a frame of `frame_rows`, one grey level; its
// focus measure is its row count, so the readout names the picture it goes with.
PreviewFrame grey_picture(int rows, int frame_rows, uint8_t level) {
  return {RgbaImage{2, rows, std::vector<uint8_t>(static_cast<size_t>(2) * rows * 4, level)}, frame_rows,
          static_cast<double>(rows)};
}

// Textures are uploaded at the start of a frame: a newer live picture must
// not take the place of the drawn one before it is uploaded itself.
TEST(FilmWindowPreview, TheDrawnPictureStaysUntilTheNewerOneIsUploaded) {
  FilmWindow w;
  auto textures = TextureRegistry::create();
  auto drawn = [&]() -> std::optional<TextureRegistry::Info> {
    return w.preview_texture ? textures->info(w.preview_texture.name()) : std::nullopt;
  };

  w.preview.images->put(grey_picture(10, 40, 1));
  take_preview_image(w, *textures, {});
  EXPECT_FALSE(w.preview_texture) << "nothing is drawn before the first upload";
  ASSERT_TRUE(w.preview_next);
  EXPECT_EQ(w.sharpness, 0.0) << "no measure before its picture is drawn";

  // Two pictures come before the upload: the mailbox keeps the newer.
  w.preview.images->put(grey_picture(20, 40, 2));
  w.preview.images->put(grey_picture(30, 60, 3));
  take_preview_image(w, *textures, {});
  EXPECT_FALSE(w.preview_texture);

  textures->apply_pending(false);  // the next frame
  take_preview_image(w, *textures, {});
  ASSERT_TRUE(drawn());
  EXPECT_TRUE(drawn()->uploaded);
  EXPECT_EQ(drawn()->height, 10);
  EXPECT_FLOAT_EQ(w.preview_frame_scale, 0.25f);
  ASSERT_TRUE(w.preview_next) << "the newest picture waits for its upload";
  EXPECT_NE(w.preview_next.name(), w.preview_texture.name());

  // A picture in every frame: each frame draws an uploaded picture.
  for (int frame = 0; frame < 4; ++frame) {
    textures->apply_pending(false);
    w.preview.images->put(grey_picture(40 + frame, 80, 4));
    take_preview_image(w, *textures, {});
    ASSERT_TRUE(drawn()) << "frame " << frame;
    EXPECT_TRUE(drawn()->uploaded) << "frame " << frame;
    EXPECT_EQ(drawn()->height, frame == 0 ? 30 : 40 + frame - 1) << "frame " << frame;
    EXPECT_EQ(w.sharpness, drawn()->height) << "the readout goes with the drawn picture, frame " << frame;
  }
  EXPECT_EQ(w.sharpness_peak, 42.0);
  EXPECT_FLOAT_EQ(w.preview_frame_scale, 42.0f / 80.0f);

  // No newer picture: the last one is drawn once uploaded, and stays.
  textures->apply_pending(false);
  take_preview_image(w, *textures, {});
  take_preview_image(w, *textures, {});
  EXPECT_EQ(drawn()->height, 43);
  EXPECT_FALSE(w.preview_next);
  EXPECT_EQ(textures->size(), 1u) << "the replaced pictures' textures are let go";
}

TEST_F(FilmWindowEmu, BlockedLedsAreSaidInTheStatusAndTheLog) {
  ostrel::testing::LogCapture log;
  emu::Sensing sensing;
  sensing.leds_blocked = true;
  emu::set_sensing(sensing);
  open_new_film();
  if (HasFatalFailure()) return;
  const std::string status = w().status->read().text;
  EXPECT_EQ(status.rfind("The scanner is not firing its LEDs: ", 0), 0u) << status;
  EXPECT_EQ(status.back(), '.');
  EXPECT_FALSE(log.matching("[wizard] " + status).empty()) << status;
}

TEST_F(FilmWindowEmu, PulsesThatCannotBeReadStartAtOneMillisecond) {
  EXPECT_EQ(film_start_pulses(LedPulses{0, 70'000, 5, 300}), (LedPulses{1000, 62'500, 10, 300}));
  EXPECT_EQ(film_start_pulses(fail("the read timed out")), (LedPulses{1000, 1000, 1000, 0}));
  auto opened = open_film_window(zero_uuid, s().repaint, false,
                                 [](scanners::SharedVelketSession&) -> Result<LedPulses> { return fail("no reply"); });
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->pulses, (LedPulses{1000, 1000, 1000, 0}));
  EXPECT_EQ(emu::pulses(), (std::array<uint32_t, 4>{1000, 1000, 1000, 0})) << "the live view runs at them";
  opened->live->end(false);
}

TEST_F(FilmWindowEmu, AScannerThatCannotBeOpenedGivesTheMessageAndNoWindow) {
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status,
                            {listed_scanner({0x0012AB34, 0xCD56EF78, 0x9A0B0C0D})});
  ASSERT_TRUE(ui_.click("Auto (Colour / BW negative only)"));
  ASSERT_TRUE(ui_.click("New…"));
  EXPECT_FALSE(s().scanner_tasks.film_window);
  ASSERT_TRUE(s().messages.status);
  EXPECT_FALSE(s().messages.status->empty());
}

TEST_F(FilmWindowEmu, ASilentScannerIsRestartedAndThenReported) {
  ostrel::testing::LogCapture log;
  open_new_film();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return static_cast<bool>(w().preview_texture); }));
  // A loaded machine may have restarted a slow stream once already, before
  // the scanner fell silent, and counted again from 0 when data came: only
  // a restart after the silence counts.
  const std::string restarting =
      "[wizard] no data from the scanner for 3 s: starting the stream again (attempt 1 of 3)";
  const size_t restarts_before = log.matching(restarting).size();
  emu::set_silent(true);
  ASSERT_TRUE(frames_until([&] { return log.matching(restarting).size() > restarts_before; }));
  EXPECT_EQ(w().watch.attempts, 1u);
  // Ten seconds without a frame: the hint.
  w().last_preview_at = std::chrono::steady_clock::now() - std::chrono::seconds(11);
  ui_.settle();
  EXPECT_TRUE(
      ui_.widgets().find("No frames from the scanner for 10 s. Check the USB connection, or power cycle Velket"));
  emu::set_silent(false);
}

// A scanner that falls silent while the Zero runs ends the Zero with its own
// message; the window does not start its live view over the Zero, which
// would take the place of the request the Zero waits on.
TEST_F(FilmWindowEmu, AScannerSilentDuringTheZeroEndsTheZeroNotTheLiveView) {
  ostrel::testing::LogCapture log;
  open_new_film();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(frames_until([&] { return static_cast<bool>(w().preview_texture); }));
  const size_t restarts_before = log.matching("[wizard] no data from the scanner").size();
  emu::set_silent(true);
  ASSERT_TRUE(ui_.click("Zero"));
  ASSERT_TRUE(w().levelling_running->load());
  // Restarts counted after each frame the Zero outlived; once it has
  // ended, the silent scanner's live view is rightly started again.
  size_t restarts_while_zeroing = restarts_before;
  const bool ended = frames_until([&] {
    if (!w().levelling_running->load()) return true;
    restarts_while_zeroing = log.matching("[wizard] no data from the scanner").size();
    return false;
  });
  emu::set_silent(false);
  ASSERT_TRUE(ended) << "the Zero still runs: " << w().status->read().text;
  EXPECT_EQ(restarts_while_zeroing, restarts_before) << "the live view was started again over the Zero";
  const std::string status = w().status->read().text;
  EXPECT_NE(status.find("no frames from the scanner"), std::string::npos) << status;
  EXPECT_FALSE(zeroed_pulses(w()));
}

// A computer too busy to run the window, the emulated scanner and its reader
// sees its clock run on past the stream's allowance between two frames; the
// scanner was sending all along, and its live view is not started again.
TEST_F(FilmWindowEmu, HostTimeWhileTheScannerWasSendingIsNoSilence) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  s().clock.monotonic = [now] { return *now; };
  ostrel::testing::LogCapture log;
  open_new_film();
  if (HasFatalFailure()) return;
  const scanners::StreamState& stream = *w().live->stream;
  ASSERT_TRUE(frames_until([&] {
    const uint64_t started = stream.request_started_ms.load();
    return w().preview_texture && started != 0 && stream.last_transfer_ms.load() > started;
  })) << "the live view sends";
  for (int i = 0; i < 3; ++i) {
    *now += std::chrono::minutes(1);
    ui_.frame();
  }
  EXPECT_EQ(w().watch.attempts, 0u) << "a sending scanner's live view was started again";
  EXPECT_TRUE(log.matching("[wizard] no data from the scanner").empty());
}

}  // namespace
}  // namespace ostrel::gui
