#include "first_roll.h"

#include "app/process_entry.h"
#include "gui/app/app_state.h"
#include "gui/app/main_window.h"
#include "gui/export/export_folder_entry.h"
#include "gui/platform/window.h"
#include "gui/processing/inspector_view.h"
#include "gui/scan/pane/film_rows.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"
#include "scanners/emulated_roll_scenes.h"

#include <fmt/format.h>
#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

namespace ostrel::e2e {
namespace {

using R = WindowRole;

// What the Scan pane shows for the emulated scanner.
constexpr const char* scanner_name = "000000000000000000000000";
constexpr uint32_t film_frames = 6;  // on the emulated scanner's roll; the scan must find them all

// The frames the scan card counts so far ("… · 2 frames · 26 s").
std::optional<int> card_frames(const std::vector<gui::ui::RecordedWidget>& widgets) {
  for (const auto& w : widgets) {
    const size_t at = w.label.find(" frame");
    const size_t dot = w.label.rfind("· ", at);
    if (at == std::string::npos || dot == std::string::npos || w.label.find(" · ", at) == std::string::npos) continue;
    try {
      return std::stoi(w.label.substr(dot + 2, at - dot - 2));
    } catch (const std::exception&) {}
  }
  return std::nullopt;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The library's scans, each a folder.
std::vector<std::filesystem::path> scan_folders(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home / ".ostrel" / "scans", ec))
    if (e.is_directory()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The first frame's density correction as the roll's record holds it.
std::optional<float> first_frame_density(const std::filesystem::path& roll) {
  const std::optional<SessionJson> s = load_session_json(roll);
  if (!s || s->frames.empty()) return std::nullopt;
  return s->frames.front().correction.d;
}

// Waits until the roll's record holds the density (the record is written at
// once after each edit).
bool wait_density(WindowPerson& person, const std::filesystem::path& roll, float wanted) {
  const auto until = Clock::now() + 30s;
  while (Clock::now() < until && !person.ended()) {
    if (const auto d = first_frame_density(roll); d && *d == wanted) return true;
    person.pause(100ms);
  }
  return false;
}

// The grid's cells, "cell 1" … as the grid labels them.
std::vector<gui::ui::RecordedWidget> grid_cells(const std::vector<gui::ui::RecordedWidget>& widgets) {
  std::vector<gui::ui::RecordedWidget> cells;
  for (const auto& w : widgets)
    if (w.label.starts_with("cell ")) cells.push_back(w);
  return cells;
}

// The square of a cell above its name, less a margin.
struct Square {
  int x0, y0, x1, y1;
};
Square picture_square(const gui::ui::RecordedWidget& cell) {
  const int x0 = static_cast<int>(cell.min.x), x1 = static_cast<int>(cell.max.x);
  const int y0 = static_cast<int>(cell.min.y);
  return {x0 + 6, y0 + 6, x1 - 6, y0 + (x1 - x0) - 6};
}

// A converted frame in a grid cell has the variety of a photograph, not
// the flat fill of a frame still waiting for its picture: more than
// `variety` colours. A black-and-white one has at most 256 greys, and the
// white house in snow, mostly paper white, shows about a hundred of them
// (99 to 131 in the runs so far), while a waiting cell shows a handful.
bool cell_shows_picture(const gui::RgbaImage& shot, const gui::ui::RecordedWidget& cell, size_t variety) {
  const Square s = picture_square(cell);
  return distinct_colours(shot, s.x0, s.y0, s.x1, s.y1) > variety;
}
constexpr size_t colour_variety = 400, grey_variety = 40;

// The mean colour of a square of the picture.
std::array<double, 3> mean_in(const gui::RgbaImage& shot, const Square& s) {
  std::array<double, 3> sum{0, 0, 0};
  size_t n = 0;
  for (int y = std::max(s.y0, 0); y < std::min(s.y1, shot.height); ++y) {
    for (int x = std::max(s.x0, 0); x < std::min(s.x1, shot.width); ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++n;
    }
  }
  for (double& v : sum) v /= static_cast<double>(std::max<size_t>(n, 1));
  return sum;
}

std::array<double, 3> cell_mean(const gui::RgbaImage& shot, const gui::ui::RecordedWidget& cell) {
  return mean_in(shot, picture_square(cell));
}

struct ExifSeen {
  std::string make, model, date;
};

std::optional<ExifSeen> read_exif(const std::filesystem::path& file) {
  try {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto tag = [&](const char* key) {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      return it == exif.end() ? std::string() : it->toString();
    };
    ExifSeen seen{tag("Exif.Image.Make"), tag("Exif.Image.Model"), tag("Exif.Photo.DateTimeOriginal")};
    if (seen.date.empty()) seen.date = tag("Exif.Image.DateTime");
    return seen;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The host's memory as the journey's window reads it: 12 GiB free of 16,
// whatever other work on the machine holds, so that a busy host cannot pause
// the journey's scans (a pause waits for the photographer's answer).
std::shared_ptr<MemoryMonitor> memory_to_spare() {
  MemorySample sample;
  sample.host.total = 16ull << 30;
  sample.host.available = 12ull << 30;
  auto monitor = std::make_shared<MemoryMonitor>();
  monitor->publish(sample);
  return monitor;
}

// One start of the program and its window, as `ostrel` opens it, with the
// script acting on it from a thread of its own. The loop ends when the
// program quits, or when the script gives up (`abandon`).
void open_window(WindowPerson& person, const std::function<void(std::atomic<bool>& abandon)>& script) {
  person.loop_started();
  // Started as `ostrel` starts with no argument: everything its `main` does
  // before the window opens, the emulated scanner's power-on among it.
  gui::StartupInputs inputs = app::start_window_program({"ostrel"});
  inputs.memory_monitor = memory_to_spare();
  const gui::AppFactory program = gui::make_main_window(std::move(inputs));
  std::atomic<bool> abandon{false};
  std::thread actor;
  auto outcome = gui::run_window(
      gui::main_window_description(),
      [&](const gui::CreationContext& context) {
        gui::WindowCallbacks callbacks = program(context);
        callbacks.quit_now = [quit = callbacks.quit_now, &abandon] { return quit() || abandon.load(); };
        actor = std::thread([&] { script(abandon); });
        return callbacks;
      },
      gui::WindowRunOptions{.visible = false});
  person.loop_ended();
  if (actor.joinable()) actor.join();
  (void)outcome;
}

// 1. The Scan pane lists the emulated scanner and offers Calibrate.
bool scan_pane(WindowPerson& p, Journey& j) {
  j.step("scan-pane");
  if (!p.wait_for("Calibrate", 60s, R::main, true)) return j.fail("the Scan pane never offered \"Calibrate\"");
  if (!p.wait_for(scanner_name, 5s)) return j.fail("the emulated scanner is not listed");
  if (!p.wait_for("Emulated film:", 5s)) return j.fail("the emulated scanner has no emulated-film row");
  const auto shot = j.shoot();
  return j.check(shot && distinct_colours(*shot, 1120, 0, 1500, 1000) > 30, "the side panel is blank");
}

// 2. Flat field on the empty gate, then the sensor's rotation on film.
bool calibrate(WindowPerson& p, Journey& j, const std::filesystem::path& home, FirstRollOutcome& out) {
  j.step("calibrate");
  const auto started = Clock::now();
  out.calibration_began = std::chrono::system_clock::now();
  if (!p.click("Calibrate")) return j.fail("\"Calibrate\" could not be clicked");
  if (!p.click("Gate is empty, start")) return j.fail("the flat-field dialog did not offer \"Gate is empty, start\"");
  if (!p.wait_for("Film loaded, start", 300s, R::main, true))
    return j.fail("the flat field never finished with the rotation dialog");
  (void)j.shoot(R::main, "-rotation");
  if (!p.click("Film loaded, start")) return j.fail("\"Film loaded, start\" could not be clicked");
  // The measurement ends with the dialog that asks for the film back, or
  // with a note on the pane that says why it failed.
  const auto said_failed = [](const std::vector<gui::ui::RecordedWidget>& widgets) {
    return std::find_if(widgets.begin(), widgets.end(),
                        [](const auto& w) { return w.label.starts_with("Calibration failed"); }) != widgets.end();
  };
  if (!p.wait_widgets(
          [&](const auto& w) {
            return said_failed(w) || std::any_of(w.begin(), w.end(),
                                                 [](const auto& x) { return x.label == "Film removed" && x.enabled; });
          },
          300s))
    return j.fail("the rotation measurement never finished");
  if (said_failed(p.widgets())) return j.fail("the rotation calibration failed");
  if (!p.wait_for("Rotation calibration is complete and the film has been ejected.", 5s))
    return j.fail("the calibration did not say it was complete");
  out.calibration_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  out.calibration_ended = std::chrono::system_clock::now();
  (void)j.shoot();
  // The dialog asks for the film to be removed: the person's hands take it
  // out, then say so.
  if (!p.click("Take film out")) return j.fail("\"Take film out\" could not be clicked");
  if (!p.click("Film removed")) return j.fail("\"Film removed\" could not be clicked");
  if (!p.wait_for("Re-calibrate", 30s)) return j.fail("the pane did not offer \"Re-calibrate\" afterwards");
  // The library keeps a copy of what the scanner holds.
  return j.check(std::filesystem::is_regular_file(home / ".ostrel" / scanner_name / "calibration.json"),
                 "the library holds no copy of the scanner's calibration");
}

// The film window's picture of the gate: the column left of its buttons.
std::optional<Square> gate_picture(WindowPerson& p) {
  const auto back = p.wait_for("◀", 30s, R::film, true);
  if (!back || back->min.x < 60) return std::nullopt;
  const auto zero = p.wait_for("Zero", 5s, R::film);
  const int bottom = zero ? static_cast<int>(zero->max.y) + 400 : 600;
  return Square{8, 8, static_cast<int>(back->min.x) - 8, bottom};
}

double colour_distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The person runs the film forward a tap of ▶ at a time, watching the
// film window's picture, until the film covers the whole gate: both edges
// of the picture look different from the bare gate they showed first.
bool leader_into_gate(WindowPerson& p, Journey& j) {
  const auto picture = gate_picture(p);
  if (!picture) return j.fail("the film window shows no picture of the gate beside its buttons");
  // Its four edges: the film comes in from one of them.
  const int wide = (picture->x1 - picture->x0) / 4, high = (picture->y1 - picture->y0) / 4;
  const std::array<Square, 4> edges{Square{picture->x0, picture->y0, picture->x0 + wide, picture->y1},
                                    Square{picture->x1 - wide, picture->y0, picture->x1, picture->y1},
                                    Square{picture->x0, picture->y0, picture->x1, picture->y0 + high},
                                    Square{picture->x0, picture->y1 - high, picture->x1, picture->y1}};
  // The first picture the scanner sends, of the gate as it is now.
  std::optional<gui::RgbaImage> shot;
  for (const auto until = Clock::now() + 60s; Clock::now() < until && !p.ended(); p.pause(500ms)) {
    shot = p.grab(R::film);
    if (shot && distinct_colours(*shot, picture->x0, picture->y0, picture->x1, picture->y1) > 1 &&
        !p.wait_for("Waiting for first frame…", 0s, R::film))
      break;
  }
  if (!shot) return j.fail("the film window never showed the gate");
  (void)j.shoot(R::film, "-bare-gate");
  std::array<std::array<double, 3>, 4> bare;
  for (size_t k = 0; k < edges.size(); ++k) bare[k] = mean_in(*shot, edges[k]);
  // A tap moves the film by a fraction of a millimetre; the leader is a
  // centimetre long and lies a few millimetres before the gate.
  for (int taps = 0; taps < 160; ++taps) {
    if (!p.click("▶", R::film)) return j.fail("\"▶\" could not be clicked");
    p.pause(600ms);  // the picture follows the film
    shot = p.grab(R::film);
    if (!shot) break;
    bool covered = true;
    for (size_t k = 0; k < edges.size(); ++k)
      covered = covered && colour_distance(mean_in(*shot, edges[k]), bare[k]) > 30;
    if (covered) {
      // Two taps more, so that the edge of the film is well past the gate.
      for (int more = 0; more < 2; ++more)
        if (!p.click("▶", R::film)) return j.fail("\"▶\" could not be clicked");
      (void)j.shoot(R::film, "-leader");
      return true;
    }
  }
  (void)j.shoot(R::film, "-window-FAILED");
  return j.fail("the film never came into the gate as ▶ was tapped");
}

// 3. A new film type, zeroed on the clear leader of the roll the
// photographer feeds in again, and saved.
bool new_film(WindowPerson& p, Journey& j, const std::filesystem::path& home) {
  j.step("new-film");
  // The person feeds a roll in again, its leader short of the gate.
  if (!p.wait_for("Emulated film:", 30s)) return j.fail("the Scan pane shows no emulated-film row");
  if (!p.click("Insert C-41 roll")) return j.fail("\"Insert C-41 roll\" could not be clicked");
  if (!p.click("Auto (Colour / BW negative only)")) return j.fail("the Film choice is not offered");
  if (!p.click("New…")) return j.fail("the Film choice has no \"New…\"");
  if (!p.wait_for("Zero", 60s, R::film, true)) return j.fail("the film window did not open with \"Zero\"");
  if (!leader_into_gate(p, j)) return false;
  // Should the Zero still find the film's edge in the gate, its message asks
  // for an even stretch of clear base: the person moves the film on a little
  // and tries again, as anyone reading it would.
  bool zeroed = false;
  for (int attempt = 0; attempt < 3 && !zeroed && !p.ended(); ++attempt) {
    if (attempt > 0) {
      (void)j.shoot(R::film, fmt::format("-zero-refused-{}", attempt));
      for (int more = 0; more < 3; ++more)
        if (!p.click("▶", R::film)) return j.fail("\"▶\" could not be clicked");
    }
    const auto shows = [](std::string_view prefix) {
      return [prefix](const std::vector<gui::ui::RecordedWidget>& widgets) {
        return std::any_of(widgets.begin(), widgets.end(),
                           [prefix](const gui::ui::RecordedWidget& w) { return w.label.starts_with(prefix); });
      };
    };
    if (!p.click("Zero", R::film)) return j.fail("\"Zero\" could not be clicked");
    // The last refusal goes as the new measurement starts.
    (void)p.wait_widgets([&](const auto& widgets) { return !shows("Error: ")(widgets); }, 30s, R::film);
    (void)p.wait_widgets([&](const auto& widgets) { return shows("Zeroed: ")(widgets) || shows("Error: ")(widgets); },
                         180s, R::film);
    zeroed = p.wait_for_prefix("Zeroed: ", 0s, R::film).has_value();
  }
  if (!zeroed) {
    (void)j.shoot(R::film, "-window-FAILED");
    return j.fail("the film was never zeroed");
  }
  if (!p.click("manufacturer", R::film)) return j.fail("no Manufacturer field");
  p.type("Kodak", R::film);
  if (!p.click("series", R::film)) return j.fail("no series field");
  p.type("Portra", R::film);
  if (!p.click("speed_design", R::film)) return j.fail("no ISO field");
  p.type("400", R::film);
  if (!p.click("Save", R::film)) {
    (void)j.shoot(R::film, "-window-FAILED");
    return j.fail("\"Save\" never became clickable");
  }
  if (!p.wait_for("Saved. Close this window, then press Start Scanning on the Scan pane to scan this film.", 10s,
                  R::film)) {
    (void)j.shoot(R::film, "-window-FAILED");
    return j.fail("the film window did not say it saved");
  }
  (void)j.shoot(R::film, "-window");
  const std::string db = read_text(home / ".ostrel" / "film_db.json");
  if (!j.check(db.find("\"Kodak\"") != std::string::npos && db.find("\"Portra\"") != std::string::npos,
               "film_db.json does not hold the new film"))
    return false;
  p.close(R::film);
  // The film just made is chosen for the scan, named without a shot speed.
  if (!p.wait_for("Kodak Portra 400", 30s)) return j.fail("the pane does not show the new film as chosen");
  if (!p.wait_for("Start Scanning", 30s, R::main, true)) return j.fail("\"Start Scanning\" is not offered");
  (void)j.shoot();
  return true;
}

// 4. The scan: the roll grows on the strip, its frames are found, and it
// ends by itself once the film has run out.
bool scan(WindowPerson& p, Journey& j, const std::filesystem::path& home, const std::string& name,
          const std::vector<std::filesystem::path>& earlier, ScannedRoll& out, std::optional<SessionJson>& session) {
  j.step(name);
  // Every scan of this run ends on a card of its own that says "Done"; the
  // cards of this run's earlier scans say so already (a start again shows
  // none of the rolls scanned before it).
  const auto done_cards = [](const std::vector<gui::ui::RecordedWidget>& w) {
    return static_cast<size_t>(std::count_if(w.begin(), w.end(), [](const auto& x) { return x.label == "Done"; }));
  };
  const size_t done_before = done_cards(p.widgets());
  const auto scan_started = Clock::now();
  if (!p.click("Start Scanning")) return j.fail("\"Start Scanning\" could not be clicked");
  // With Auto, the film-base search runs first.
  if (!p.wait_for("Scanning", 300s)) return j.fail("no scan card saying \"Scanning\"");
  // The strip grows, and the card counts the frames found on it.
  if (!p.wait_widgets([](const auto& w) { return card_frames(w).value_or(0) >= 2; }, 300s))
    return j.fail("the scan card never counted two frames found");
  const auto growing = j.shoot();
  if (!j.check(growing && distinct_colours(*growing, 0, 0, 1100, 300) > 64, "the strip is not drawn while scanning"))
    return false;
  j.step(name + "-end-of-film");
  // The question "No more film in …?" offers to keep scanning while its
  // countdown runs.
  if (!p.wait_for("Keep scanning", 400s)) return j.fail("the scan never asked whether the film had run out");
  (void)j.shoot();
  if (!p.wait_widgets([&](const auto& w) { return done_cards(w) >= done_before + 1; }, 300s))
    return j.fail("the scan did not end by itself");
  out.scan_seconds = std::chrono::duration<double>(Clock::now() - scan_started).count();
  (void)j.shoot(R::main, "-done");
  // One folder more in the library, beside the earlier rolls.
  std::vector<std::filesystem::path> added;
  for (const auto& folder : scan_folders(home))
    if (std::find(earlier.begin(), earlier.end(), folder) == earlier.end()) added.push_back(folder);
  if (!j.check(
          added.size() == 1 && scan_folders(home).size() == earlier.size() + 1,
          fmt::format("{} new scan folders in the library beside {} earlier, not 1", added.size(), earlier.size())))
    return false;
  out.folder = added.front();
  session = load_session_json(out.folder);
  if (!j.check(session.has_value(), "the roll has no readable session.json")) return false;
  out.frames = static_cast<uint32_t>(session->frames.size());
  if (!j.check(out.frames == film_frames,
               fmt::format("the roll lists {} frames, the film holds {}", out.frames, film_frames)))
    return false;
  return j.check(std::filesystem::is_regular_file(out.folder / "image.tiff"), "no image.tiff");
}

bool every_frame_converted(WindowPerson& p, Journey& j, uint32_t roll_frames, size_t variety = colour_variety);

// 5. The grid: every frame converted.
bool grid(WindowPerson& p, Journey& j, uint32_t roll_frames) {
  j.step("grid");
  if (!p.click("⚙ Processing")) return j.fail("the Processing tab could not be chosen");
  if (!p.wait_widgets([roll_frames](const auto& widgets) { return grid_cells(widgets).size() == roll_frames; }, 60s))
    return j.fail(fmt::format("the grid does not show {} frames", roll_frames));
  // The roll is converted in the Legacy look, chosen as its conversion.
  if (!p.click("Levels")) return j.fail("the Conversion Type is not offered");
  if (!p.click("Legacy")) return j.fail("the Conversion Type does not offer Legacy");
  if (!p.wait_gone("Levels", 10s)) return j.fail("the Conversion Type did not change to Legacy");
  if (!p.wait_for("Legacy", 10s)) return j.fail("the Conversion Type does not show Legacy");
  return every_frame_converted(p, j, roll_frames);
}

// Every cell of the grid shows its converted picture, not the orange
// negative.
bool every_frame_converted(WindowPerson& p, Journey& j, uint32_t roll_frames, size_t variety) {
  // The pictures are rendered on the frame processor's threads; the limit
  // only stops a grid that never fills.
  bool converted = false;
  std::optional<gui::RgbaImage> shot;
  std::vector<gui::ui::RecordedWidget> cells;
  for (const auto until = Clock::now() + 180s; Clock::now() < until && !converted && !p.ended(); p.pause(500ms)) {
    cells = grid_cells(p.widgets());
    shot = p.grab();
    converted = shot && cells.size() == roll_frames && std::all_of(cells.begin(), cells.end(), [&](const auto& c) {
                  return cell_shows_picture(*shot, c, variety);
                });
  }
  (void)j.shoot();
  if (!converted) {
    // What the last look saw, so that a failure says which cell fell short.
    std::string seen = p.ended() ? " (the window closed)" : shot ? "" : " (no picture of the window)";
    for (const auto& c : cells) {
      const Square q = picture_square(c);
      if (shot) seen += fmt::format(" {}: {} colours;", c.label, distinct_colours(*shot, q.x0, q.y0, q.x1, q.y1));
    }
    return j.fail(
        fmt::format("not every frame of the grid shows its converted picture ({} cells of {}, more than {} "
                    "colours wanted:{})",
                    cells.size(), roll_frames, variety, seen));
  }
  // Converted from the negative: the film's orange mask is gone.
  for (const auto& c : cells) {
    const auto m = cell_mean(*shot, c);
    if (!j.check(m[0] < m[2] * 1.6 + 20,
                 fmt::format("{} looks like the orange negative ({:.0f}, {:.0f}, {:.0f})", c.label, m[0], m[1], m[2])))
      return false;
  }
  return true;
}

// 6. One frame's levels changed, undone and changed again.
bool grade(WindowPerson& p, Journey& j, const FirstRollOutcome& out) {
  j.step("grade");
  if (!p.click("cell 1")) return j.fail("the first frame could not be selected");
  if (!p.click("+ D")) return j.fail("the density's \"+\" is not offered");
  if (!wait_density(p, out.first.folder, 1.0f)) return j.fail("the density change was not written to session.json");
  // Undo by its key, straight after the click on "+", then by the History
  // line's button above the finished scan's card.
  p.ctrl_key(GLFW_KEY_Z);
  if (!wait_density(p, out.first.folder, 0.0f)) return j.fail("Ctrl+Z did not take the change back in session.json");
  if (!p.click("+ D")) return j.fail("the density's \"+\" is not offered after Undo");
  if (!wait_density(p, out.first.folder, 1.0f)) return j.fail("the second change was not written to session.json");
  if (!p.click(gui::history_undo_tooltip)) return j.fail("the History line's Undo cannot be clicked");
  if (!wait_density(p, out.first.folder, 0.0f)) return j.fail("Undo did not take the change back in session.json");
  if (!p.click("+ D")) return j.fail("the density's \"+\" is not offered after the History's Undo");
  if (!wait_density(p, out.first.folder, 1.0f)) return j.fail("the third change was not written to session.json");
  if (!p.wait_for("Clear", 10s, R::main, true)) return j.fail("the correction's Clear is not offered");
  (void)j.shoot();
  return true;
}

// The chart frame exported as `jpeg`: its figures go beside the screenshots
// as "chart-<key>.txt" (and, named `copy`, a small copy of the picture).
bool measure_chart_frame(Journey& j, const std::filesystem::path& jpeg, const std::string& key, FirstRollOutcome& out,
                         const std::string& copy = "") {
  const cv::Mat picture = cv::imread(jpeg.string(), cv::IMREAD_COLOR);
  if (!j.check(!picture.empty(), jpeg.filename().string() + " does not open")) return false;
  auto colours = measure_chart(picture);
  if (!j.check(colours.has_value(), fmt::format("the picture of {} does not hold the chart", key))) return false;
  const ChartFigures figures{*colours, burnt_out_share(picture)};
  out.charts[key] = figures;
  const auto lean = measure_chart_lean(picture);
  if (!j.check(lean.has_value(), fmt::format("the chart's edges in {} cannot be measured", key))) return false;
  out.chart_lean[key] = *lean;
  const double worst_row = worst_burnt_out_row(picture);
  // The image area's first two and last two rows against the six rows
  // inside each (from the third row in): a light rim is lighter.
  const int top = static_cast<int>(scanners::emulated_roll::first_image_row);
  const int bottom = top + static_cast<int>(scanners::emulated_roll::image_rows) - 1;
  auto light = [&](int first, int last) { return cv::mean(picture.rowRange(first, last + 1))[1]; };
  const double inside_top = light(top + 3, top + 8), inside_bottom = light(bottom - 8, bottom - 3);
  const double lighter =
      std::max({light(top, top) / inside_top, light(top + 1, top + 1) / inside_top,
                light(bottom, bottom) / inside_bottom, light(bottom - 1, bottom - 1) / inside_bottom}) -
      1.0;
  out.chart_edge_rows_lighter[key] = lighter;
  std::ofstream(j.folder() / fmt::format("chart-{}.txt", key))
      << describe(figures.colours, key)
      << fmt::format("burnt out: {:.3f} % of the pixels have all three channels at 99 % or more\n",
                     100.0 * figures.burnt_share)
      << fmt::format("its worst row {:.2f} % burnt out; its edge rows at most {:+.1f} % lighter than inside\n",
                     100.0 * worst_row, 100.0 * lighter)
      << fmt::format("the chart's edges lean {:.3f}° across the film ({} edges), {:.3f}° along it ({} edges)\n",
                     lean->across, lean->edges_across, lean->along, lean->edges_along);
  if (!copy.empty()) {
    cv::Mat small;
    cv::resize(picture, small, cv::Size(picture.cols / 6, picture.rows / 6), 0, 0, cv::INTER_AREA);
    cv::imwrite((j.folder() / copy).string(), small);
  }
  return true;
}

// The two chart frames of the roll: frame 2, the scene exposed normally,
// and frame 5, the same scene half a stop under.
constexpr uint32_t chart_frames[] = {scanners::emulated_roll::chart_frame + 1, 5};

// Frame 3, the white house in snow: a high-key frame, whose light tones the
// film kept. It lies between the chart frames, so every export of them
// writes it too.
constexpr uint32_t high_key_frame = 3;
static_assert(scanners::emulated_roll::frames[high_key_frame - 1].scene == scanners::emulated_roll::Scene::high_key);
static_assert(high_key_frame > chart_frames[0] && high_key_frame < chart_frames[1]);

// The high-key frame exported as `jpeg`: the share of it burnt out goes
// beside the screenshots as "high-key-<kind>.txt", with its worst row.
bool measure_high_key(Journey& j, const std::filesystem::path& jpeg, const std::string& kind, FirstRollOutcome& out) {
  const cv::Mat picture = cv::imread(jpeg.string(), cv::IMREAD_COLOR);
  if (!j.check(!picture.empty(), jpeg.filename().string() + " does not open")) return false;
  const double share = burnt_out_share(picture);
  out.high_key[kind] = share;
  std::ofstream(j.folder() / fmt::format("high-key-{}.txt", kind))
      << fmt::format("{:.2f} % burnt out\n", 100.0 * share)
      << fmt::format("its worst row {:.1f} % burnt out\n", 100.0 * worst_burnt_out_row(picture));
  return true;
}

// 7. Export: every frame as a JPEG file with EXIF data, each the frame's size.
// The export folder, typed into the Export tab's field as a person does on a
// computer without a folder chooser (the journey runs with none installed,
// see first_roll_test.cpp): the field's old text selected and typed over,
// then "Use folder".
bool type_export_folder(WindowPerson& p, const std::filesystem::path& folder) {
  if (!p.wait_for(gui::no_folder_chooser_text, 10s)) return false;
  if (!p.click("typed_out_dir")) return false;
  p.ctrl_key(GLFW_KEY_A);
  p.type(folder.string());
  return p.click(gui::use_typed_folder_label);
}

bool export_jpegs(WindowPerson& p, Journey& j, const std::filesystem::path& home, const SessionJson& session,
                  FirstRollOutcome& out) {
  const uint32_t roll_frames = out.first.frames;
  j.step("export");
  if (!p.click("⬆ Export")) return j.fail("the Export tab could not be chosen");
  // The first frame clicked, the last one Shift-clicked (frames keep the
  // numbers they were found with, so the last is not always the count).
  if (!p.wait_widgets([roll_frames](const auto& w) { return grid_cells(w).size() == roll_frames; }, 30s))
    return j.fail("the grid is not on the Export tab");
  const auto cells = grid_cells(p.widgets());
  if (cells.size() != roll_frames || !p.click(cells.front().label)) return j.fail("the first frame cannot be clicked");
  if (!p.click(cells.back().label, R::main, true)) return j.fail("the last frame cannot be Shift-clicked");
  const std::string export_label = fmt::format("Export {} selected", roll_frames);
  if (!p.wait_for(export_label, 10s)) return j.fail("the export button does not count every frame");
  if (!p.click("JPEG")) return j.fail("no JPEG format");
  if (!p.click("Make")) return j.fail("no Make field");
  p.type("Leica");
  if (!p.click("Model")) return j.fail("no Model field");
  p.type("M6");
  const std::filesystem::path pictures = home / "Pictures";
  std::filesystem::create_directories(pictures);
  if (!type_export_folder(p, pictures)) return j.fail("the export folder could not be typed");
  // The button waits for the roll's Legacy analysis, which a busy computer
  // takes longer over; the tab says so meanwhile.
  if (!p.wait_for(export_label, 180s, R::main, true)) return j.fail("the export button is not enabled");
  (void)j.shoot(R::main, "-settings");
  if (!p.click(export_label)) return j.fail("the export could not be started");
  const bool done = p.wait_for(fmt::format("{} frames exported", roll_frames), 300s).has_value();
  if (!done) return j.fail("the export never said it was done");
  (void)j.shoot();
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(pictures, ec))
    if (e.is_regular_file() && e.path().extension() == ".jpg") out.jpegs.push_back(e.path());
  std::sort(out.jpegs.begin(), out.jpegs.end());
  if (!j.check(out.jpegs.size() == roll_frames,
               fmt::format("{} JPEG files written, not {}", out.jpegs.size(), roll_frames)))
    return false;
  out.export_folder = out.jpegs.front().parent_path();
  auto scan_file = pipeline::open_scan_file(out.first.folder / "image.tiff");
  if (!j.check(scan_file.ok(), "the roll's image.tiff does not open")) return false;
  const int rows = static_cast<int>(scan_file.value().layout->height());
  for (size_t k = 0; k < out.jpegs.size(); ++k) {
    const std::string name = out.jpegs[k].filename().string();
    const cv::Mat picture = cv::imread(out.jpegs[k].string(), cv::IMREAD_COLOR);
    if (!j.check(!picture.empty(), name + " does not open")) return false;
    const FrameSnap& f = session.frames[k];
    const int columns = static_cast<int>(f.x_end - f.x_start);
    const bool frame_size =
        (picture.cols == columns && picture.rows == rows) || (picture.rows == columns && picture.cols == rows);
    if (!j.check(frame_size,
                 fmt::format("{} is {}×{}, the frame {}×{}", name, picture.cols, picture.rows, columns, rows)))
      return false;
    const auto exif = read_exif(out.jpegs[k]);
    if (!j.check(exif.has_value(), name + " has no readable EXIF")) return false;
    if (!j.check(exif->make == "Leica" && exif->model == "M6",
                 fmt::format("{} carries Make \"{}\", Model \"{}\"", name, exif->make, exif->model)))
      return false;
    if (!j.check(exif->date.size() == 19, fmt::format("{} carries no date (\"{}\")", name, exif->date))) return false;
  }
  for (const uint32_t n : chart_frames) {
    if (!measure_chart_frame(j, out.jpegs.at(n - 1), fmt::format("c41-legacy-frame{}", n), out,
                             n == chart_frames[0] ? "chart-legacy.jpg" : ""))
      return false;
  }
  return measure_high_key(j, out.jpegs.at(high_key_frame - 1), "c41-legacy", out);
}

// On the Export tab: the frames from the first chart frame to the second
// (the first clicked, the second Shift-clicked) exported as JPEG files into
// `folder`; `jpegs` then holds the two chart frames' files, `high_key` the
// high-key frame's.
bool export_chart_frames(WindowPerson& p, Journey& j, const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& jpegs, std::filesystem::path& high_key,
                         uint32_t last = chart_frames[1], uint32_t first = chart_frames[0]) {
  if (!p.click("⬆ Export")) return j.fail("the Export tab could not be chosen");
  if (!p.wait_widgets([&](const auto& w) { return grid_cells(w).size() == film_frames; }, 30s))
    return j.fail("the grid is not on the Export tab");
  const auto cells = grid_cells(p.widgets());
  const uint32_t count = last - first + 1;
  if (!p.click(cells.at(first - 1).label)) return j.fail("the first frame cannot be clicked");
  if (!p.click(cells.at(last - 1).label, R::main, true)) return j.fail("the last frame cannot be Shift-clicked");
  const std::string label = fmt::format("Export {} selected", count);
  if (!p.wait_for(label, 10s)) return j.fail("the export button does not count the chart frames and those between");
  if (!p.click("JPEG")) return j.fail("no JPEG format");
  std::filesystem::create_directories(folder);
  const bool picked = type_export_folder(p, folder);
  const bool started = picked && p.wait_for(label, 180s, R::main, true) && p.click(label);
  const bool done = started && p.wait_for(fmt::format("{} frames exported", count), 300s).has_value();
  if (!done) return j.fail(fmt::format("the export into {} did not finish", folder.filename().string()));
  (void)j.shoot();
  std::vector<std::filesystem::path> written;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".jpg") written.push_back(e.path());
  std::sort(written.begin(), written.end());
  if (!j.check(written.size() == count, fmt::format("{} JPEG files written, not {}", written.size(), count)))
    return false;
  // The chart frames, then the last frame and the first when they are others.
  jpegs = {written.at(chart_frames[0] - first), written.at(chart_frames[1] - first)};
  if (last != chart_frames[1]) jpegs.push_back(written.back());
  if (first != chart_frames[0]) jpegs.push_back(written.front());
  high_key = written.at(high_key_frame - first);
  return true;
}

// 7b. The chart frames exported again in Levels, the roll's conversion
// changed back to it, into a folder of its own.
bool export_levels(WindowPerson& p, Journey& j, const std::filesystem::path& home, FirstRollOutcome& out) {
  j.step("export-levels");
  if (!p.click("⚙ Processing")) return j.fail("the Processing tab could not be chosen");
  if (!p.click("Legacy")) return j.fail("the Conversion Type does not show Legacy");
  if (!p.click("Levels")) return j.fail("the Conversion Type does not offer Levels");
  if (!p.wait_gone("Legacy", 10s)) return j.fail("the Conversion Type did not change to Levels");
  if (!p.wait_for("Levels", 10s)) return j.fail("the Conversion Type does not show Levels");
  if (!every_frame_converted(p, j, out.first.frames)) return false;
  std::vector<std::filesystem::path> jpegs;
  std::filesystem::path high_key;
  if (!export_chart_frames(p, j, home / "Pictures" / "levels", jpegs, high_key)) return false;
  for (size_t k = 0; k < 2; ++k) {
    const uint32_t n = chart_frames[k];
    if (!measure_chart_frame(j, jpegs[k], fmt::format("c41-levels-frame{}", n), out, k == 0 ? "chart-levels.jpg" : ""))
      return false;
  }
  return measure_high_key(j, high_key, "c41", out);
}

// 8. A second roll fed in through the emulated-film row, scanned with the
// film made for the first, and converted.
bool second_roll(WindowPerson& p, Journey& j, const std::filesystem::path& home, FirstRollOutcome& out) {
  j.step("second-roll");
  if (!p.click("⏺ Scan")) return j.fail("the Scan tab could not be chosen");
  if (!p.wait_for("Emulated film:", 30s)) return j.fail("the Scan pane shows no emulated-film row");
  if (!p.click("Insert C-41 roll")) return j.fail("\"Insert C-41 roll\" could not be clicked");
  if (!p.wait_for("Kodak Portra 400", 10s)) return j.fail("the film made for the first roll is no longer chosen");
  (void)j.shoot();
  std::optional<SessionJson> session;
  if (!scan(p, j, home, "second-scan", {out.first.folder}, out.second, session)) return false;
  j.step("second-grid");
  if (!p.click("⚙ Processing")) return j.fail("the Processing tab could not be chosen");
  return every_frame_converted(p, j, out.second.frames);
}

// The Scan History's rolls: each card's preview strip, which opens the roll
// when clicked, carries the card's title (the roll's name, or its scan's
// date and time).
std::vector<gui::ui::RecordedWidget> history_entries(const std::vector<gui::ui::RecordedWidget>& widgets) {
  std::vector<gui::ui::RecordedWidget> entries;
  for (size_t k = 0; k + 1 < widgets.size(); ++k)
    if (widgets[k].label == "preview") entries.push_back(widgets[k + 1]);
  return entries;
}

// 9. Both rolls in the Scan History, side by side.
bool history_holds_both(WindowPerson& p, Journey& j, const std::string& suffix) {
  p.ctrl_key(GLFW_KEY_B);
  if (!p.wait_for("Scan History", 30s)) return j.fail("Ctrl+B did not open the Scan History");
  if (!p.wait_for_prefix("2 rolls ", 30s)) return j.fail("the history does not list 2 rolls");
  if (!p.wait_widgets([](const auto& w) { return history_entries(w).size() == 2; }, 10s))
    return j.fail("the history does not show an entry for each roll");
  (void)j.shoot(R::main, suffix);
  // Neither roll was trimmed: each card still offers it, before and after
  // the program is started again.
  const auto widgets = p.widgets();
  const auto trims = std::count_if(widgets.begin(), widgets.end(), [](const auto& w) { return w.label == "Trim…"; });
  const auto trimmed =
      std::count_if(widgets.begin(), widgets.end(), [](const auto& w) { return w.label.ends_with("  •  trimmed"); });
  return j.check(
      trims == 2 && trimmed == 0,
      fmt::format("{} of the 2 untrimmed rolls offer \"Trim…\" and {} say they were trimmed", trims, trimmed));
}

// 10. Started again: the scanner is still calibrated, and both rolls are
// in the library, the first with its edit and the second without.
bool start_again(WindowPerson& p, Journey& j, const FirstRollOutcome& out) {
  j.step("start-again");
  if (!p.wait_for("⚙ Processing", 60s)) return j.fail("the window did not open again");
  if (!p.wait_for(scanner_name, 60s)) return j.fail("the emulated scanner is not listed after the start");
  if (!p.wait_for("Start Scanning", 60s, R::main, true))
    return j.fail("the scanner is not ready to scan after the start");
  if (!p.wait_for("Re-calibrate", 5s)) return j.fail("the pane does not offer \"Re-calibrate\" after the start");
  if (!j.check(!p.wait_for("Calibrate", 0s), "the pane asks for a calibration again after the start")) return false;
  (void)j.shoot(R::main, "-scan-pane");
  if (!history_holds_both(p, j, "-history")) return false;
  // Each roll opened in turn: the first frame's correction is offered for
  // clearing only where it was graded.
  std::map<std::string, bool> graded;  // entry → its first frame offers Clear
  for (size_t k = 0; k < 2; ++k) {
    if (history_entries(p.widgets()).size() != 2) p.ctrl_key(GLFW_KEY_B);
    if (!p.wait_widgets([](const auto& w) { return history_entries(w).size() == 2; }, 30s))
      return j.fail("the Scan History does not show both rolls again");
    const auto shown = history_entries(p.widgets())[k];
    const std::string entry = shown.label;
    p.press(shown, R::main, false);
    // The caption over the view names the roll now open.
    if (!p.wait_for_prefix(entry + "   •", 60s))
      return j.fail(fmt::format("a click on the history's \"{}\" did not open that roll", entry));
    if (!p.click("⚙ Processing")) return j.fail("the Processing tab could not be chosen");
    if (!p.wait_widgets([&](const auto& w) { return grid_cells(w).size() == film_frames; }, 60s))
      return j.fail(fmt::format("the grid of \"{}\" does not show {} frames", entry, film_frames));
    if (!p.click("cell 1")) return j.fail("the first frame is not in the grid");
    p.pause(1s);  // the Correction block follows the selection
    const auto clear = p.wait_for("Clear", 30s);
    if (!clear) return j.fail("the first frame shows no Correction block");
    graded[entry] = clear->enabled;
    (void)j.shoot(R::main, fmt::format("-roll-{}", k + 1));
  }
  const auto edited = std::count_if(graded.begin(), graded.end(), [](const auto& e) { return e.second; });
  if (!j.check(graded.size() == 2 && edited == 1,
               fmt::format("{} of the {} rolls kept a graded first frame, not 1 of 2", edited, graded.size())))
    return false;
  const auto d = first_frame_density(out.first.folder);
  const auto d2 = first_frame_density(out.second.folder);
  return j.check(d && *d == 1.0f, "the first roll's session.json lost the density change") &&
         j.check(d2 && *d2 == 0.0f, "the second roll's session.json holds a change nobody made");
}

// 11. The other film kinds: a roll fed in through the emulated-film row,
// its film chosen in the Film list (`from` the choice shown before), scanned
// and converted as it comes, and its chart frames exported.
struct FilmKind {
  const char* kind;       // in the chart files' names
  const char* insert;     // the emulated-film row's button
  const char* film;       // the Film list's entry
  const char* auto_type;  // with Auto, the film type chosen under it
  bool grey;              // pictures in greys only
};
constexpr const char* slide_kind_name = "slide";
constexpr FilmKind slide_kind{slide_kind_name, "Insert slide roll", "Colour Slide", nullptr, false};

// How many of the first and of the last `side` columns of `picture`'s
// image area are white in every row: columns of a slide's clear film.
std::array<int, 2> white_columns(const cv::Mat& picture, int side) {
  const int top = static_cast<int>(scanners::emulated_roll::first_image_row);
  const int rows = static_cast<int>(scanners::emulated_roll::image_rows);
  std::array<int, 2> white{};
  for (int x = 0; x < side; ++x) {
    for (size_t k = 0; k < 2; ++k) {
      const int column = k == 0 ? x : picture.cols - 1 - x;
      white[k] += burnt_out_share(picture(cv::Rect(column, top, 1, rows)).clone()) >= 0.99 ? 1 : 0;
    }
  }
  return white;
}

// The slide roll's first frame exported as `jpeg` (`which` "first") or its
// last ("last"): how many of its first and last 16 columns are white, into
// "slide-<which>-frame-white-columns.txt" beside the screenshots. The
// first frame follows the clear leader, the last comes before the clear
// trailer, both of which print white; a frame's window that starts early or
// ends late shows them as white columns down its edge.
bool measure_slide_white_columns(Journey& j, const std::filesystem::path& jpeg, const std::string& which,
                                 FirstRollOutcome& out) {
  const cv::Mat picture = cv::imread(jpeg.string(), cv::IMREAD_COLOR);
  if (!j.check(!picture.empty() && picture.cols > 32, jpeg.filename().string() + " does not open")) return false;
  const std::array<int, 2> white = white_columns(picture, 16);
  out.slide_white_columns[which] = white;
  std::ofstream(j.folder() / fmt::format("slide-{}-frame-white-columns.txt", which))
      << fmt::format("white columns: {} of the first 16, {} of the last 16\n", white[0], white[1]);
  return true;
}

// The slide roll's last frame exported as `jpeg`: over the rows of its
// image area, the most and the fewest burnt-out columns among its first and
// among its last 16, beside the screenshots as "slide-last-frame-sides.txt".
// The frame lies between a black gap and the clear trailer, which prints
// white: a wedge of the trailer is wide at one corner and narrow or gone
// at the frame's middle.
bool measure_last_frame_sides(Journey& j, const std::filesystem::path& jpeg, FirstRollOutcome& out) {
  const cv::Mat picture = cv::imread(jpeg.string(), cv::IMREAD_COLOR);
  if (!j.check(!picture.empty() && picture.cols > 32, jpeg.filename().string() + " does not open")) return false;
  constexpr int side = 16;
  const int top = static_cast<int>(scanners::emulated_roll::first_image_row);
  const int rows = static_cast<int>(scanners::emulated_roll::image_rows);
  std::array<std::pair<int, int>, 2> widths{};
  for (size_t k = 0; k < 2; ++k) {
    const cv::Mat band = picture(cv::Rect(k == 0 ? 0 : picture.cols - side, top, side, rows)).clone();
    int most = 0, fewest = side;
    for (int y = 0; y < band.rows; ++y) {
      const auto burnt = static_cast<int>(std::lround(burnt_out_share(band.row(y).clone()) * side));
      most = std::max(most, burnt);
      fewest = std::min(fewest, burnt);
    }
    widths[k] = {most, fewest};
  }
  out.slide_last_sides = widths;
  std::ofstream(j.folder() / "slide-last-frame-sides.txt")
      << fmt::format("burnt-out columns in a row: first {} columns {} to {}, last {} columns {} to {}\n", side,
                     widths[0].second, widths[0].first, side, widths[1].second, widths[1].first);
  return true;
}

constexpr FilmKind bw_kind{"bw", "Insert B&W roll", gui::auto_film_label, "Black and white", true};

bool film_kind_roll(WindowPerson& p, Journey& j, const std::filesystem::path& home, const FilmKind& k, const char* from,
                    std::vector<std::filesystem::path>& earlier, ScannedRoll& roll, FirstRollOutcome& out) {
  j.step(fmt::format("{}-roll", k.kind));
  // The Scan History put away: its cards name the rolls' films too.
  if (p.wait_for("Scan History", 0s)) p.ctrl_key(GLFW_KEY_B);
  if (!p.wait_gone("Scan History", 10s)) return j.fail("Ctrl+B did not put the Scan History away");
  if (!p.click("⏺ Scan")) return j.fail("the Scan tab could not be chosen");
  if (!p.wait_for("Emulated film:", 30s)) return j.fail("the Scan pane shows no emulated-film row");
  if (!p.click(k.insert)) return j.fail(fmt::format("\"{}\" could not be clicked", k.insert));
  if (!p.click(from)) return j.fail(fmt::format("the Film list showing \"{}\" could not be opened", from));
  if (!p.click(k.film)) return j.fail(fmt::format("the Film list does not offer \"{}\"", k.film));
  if (k.auto_type != nullptr) {
    if (!p.click("Detect")) return j.fail("the automatic film type is not offered");
    if (!p.click(k.auto_type)) return j.fail(fmt::format("the film types do not offer \"{}\"", k.auto_type));
  }
  if (!p.wait_for("Start Scanning", 30s, R::main, true)) return j.fail("\"Start Scanning\" is not offered");
  (void)j.shoot();
  std::optional<SessionJson> session;
  if (!scan(p, j, home, fmt::format("{}-scan", k.kind), earlier, roll, session)) return false;
  earlier.push_back(roll.folder);
  j.step(fmt::format("{}-grid", k.kind));
  if (!p.click("⚙ Processing")) return j.fail("the Processing tab could not be chosen");
  if (!every_frame_converted(p, j, roll.frames, k.grey ? grey_variety : colour_variety)) return false;
  j.step(fmt::format("{}-export", k.kind));
  std::vector<std::filesystem::path> jpegs;
  std::filesystem::path high_key;
  // The slide roll's export runs from its first frame to its last, beside
  // whose clear leader and trailer any of the frames' columns that lie
  // beyond the frame show white.
  const bool slide = std::string_view(k.kind) == slide_kind_name;
  if (!export_chart_frames(p, j, home / "Pictures" / k.kind, jpegs, high_key, slide ? film_frames : chart_frames[1],
                           slide ? 1 : chart_frames[0]))
    return false;
  for (size_t i = 0; i < 2; ++i) {
    if (!measure_chart_frame(j, jpegs[i], fmt::format("{}-levels-frame{}", k.kind, chart_frames[i]), out,
                             i == 0 ? fmt::format("chart-{}.jpg", k.kind) : ""))
      return false;
  }
  if (slide &&
      (!measure_last_frame_sides(j, jpegs.at(2), out) || !measure_slide_white_columns(j, jpegs.at(3), "first", out) ||
       !measure_slide_white_columns(j, jpegs.at(2), "last", out)))
    return false;
  return measure_high_key(j, high_key, k.kind, out);
}

// The window's close button: the program ends by itself.
bool quit(WindowPerson& p, Journey& j) {
  j.step("quit");
  p.close();
  // A close while a scan still finishes its files asks "Quit Ostrel?"; when
  // the files are done before the answer the question goes away and the
  // window stays, so a person who sees the window still there and no
  // question closes it again.
  const auto until = Clock::now() + 60s;
  auto next_close = Clock::now() + 5s;
  while (!p.ended() && Clock::now() < until) {
    p.pause(100ms);
    const auto shown = p.widgets();
    const bool asked = std::any_of(shown.begin(), shown.end(), [](const auto& w) { return w.label == "Quit anyway"; });
    if (!p.ended() && Clock::now() >= next_close && !asked) {
      p.close();
      next_close = Clock::now() + 5s;
    }
  }
  return p.ended() || j.fail("the program did not end after its window was closed");
}

}  // namespace

FirstRollOutcome run_first_roll(const std::filesystem::path& home, const std::filesystem::path& shots) {
  FirstRollOutcome out;
  WindowPerson person;
  Journey journey(person, shots);
  bool first_ok = false;
  const auto started = Clock::now();
  open_window(person, [&](std::atomic<bool>& abandon) {
    std::optional<SessionJson> session;
    first_ok = scan_pane(person, journey) && calibrate(person, journey, home, out) && new_film(person, journey, home) &&
               scan(person, journey, home, "scanning", {}, out.first, session) &&
               grid(person, journey, out.first.frames) && grade(person, journey, out) &&
               export_jpegs(person, journey, home, *session, out) && export_levels(person, journey, home, out);
    out.to_last_export_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    first_ok = first_ok && second_roll(person, journey, home, out);
    if (first_ok) journey.step("history-both-rolls");
    first_ok = first_ok && history_holds_both(person, journey, "") && quit(person, journey);
    if (!first_ok) abandon = true;
  });
  bool second_ok = false;
  if (first_ok) {
    open_window(person, [&](std::atomic<bool>& abandon) {
      std::vector<std::filesystem::path> earlier{out.first.folder, out.second.folder};
      second_ok = start_again(person, journey, out) &&
                  film_kind_roll(person, journey, home, slide_kind, gui::auto_film_label, earlier, out.slide, out) &&
                  film_kind_roll(person, journey, home, bw_kind, "Colour Slide", earlier, out.bw, out) &&
                  quit(person, journey);
      if (!second_ok) abandon = true;
    });
  }
  // The rolls' records beside the screenshots, to trace a figure back to
  // the levels the frames were given.
  for (const auto& [kind, roll] : {std::pair{"c41", &out.first}, {"slide", &out.slide}, {"bw", &out.bw}}) {
    std::error_code ec;
    if (!roll->folder.empty())
      std::filesystem::copy_file(roll->folder / "session.json", shots / fmt::format("session-{}.json", kind),
                                 std::filesystem::copy_options::overwrite_existing, ec);
  }
  out.failures = journey.failures();
  out.completed = first_ok && second_ok && out.failures.empty();
  return out;
}

}  // namespace ostrel::e2e
