// The film window: the second window in which the photographer levels the
// scanner's LEDs on clear film base (Zero), watches the gate live, moves the
// film, names the film type and saves it to the film database. At most one
// exists; it holds its scanner's live view while it is open.
#pragma once

#include "base/result.h"
#include "gui/platform/textures.h"
#include "gui/scan/film_window/film_jog.h"
#include "gui/scan/film_window/wizard_preview.h"
#include "gui/services/repaint.h"
#include "gui/services/status.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/control/led_levelling.h"
#include "records/film_db.h"
#include "scanners/scanner_uuid.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {

inline constexpr const char* new_film_title = "New film...";
inline constexpr const char* edit_film_title = "Edit film…";
inline constexpr int film_window_width = 452;
inline constexpr int film_window_height = 984;

struct FilmWindow {
  scanners::ScannerUuid scanner;  // the scanner it holds
  std::string title;
  std::string scanner_key;  // "{:08X}-{:08X}-{:08X}", the entry's scanner_uuid
  std::string manufacturer, series, speed_design, speed_shot, developer, notes;
  FilmProcess process = FilmProcess::c41;
  std::optional<std::string> entry_id;  // the entry a Save replaces
  std::optional<std::string> entry_created_at;
  std::optional<FilmEntry> saved_entry;  // the last Save, for the window's owner to take
  bool saved = false;

  LedPulses pulses{};
  // The Zero's pulses (present when red, green and blue are lit) and the
  // levelling's result for the form to take; the levelling thread writes both.
  std::shared_ptr<pipeline::PulseSlot> zeroed = std::make_shared<pipeline::PulseSlot>();
  std::shared_ptr<pipeline::PulseSlot> levelling_result = std::make_shared<pipeline::PulseSlot>();
  std::shared_ptr<StatusSlot> status = std::make_shared<StatusSlot>();
  std::shared_ptr<std::atomic<bool>> levelling_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel_requested = std::make_shared<std::atomic<bool>>(false);

  // The live view: the pipeline owns the scanner's session.
  std::shared_ptr<pipeline::PipelineHandle> live;
  std::shared_ptr<scanners::SharedVelketSession> session;

  FilmJog jog;
  // The window holds the desktop's focus (its owner says so each frame); a
  // hold on an arrow lasts only while it does.
  bool focused = true;
  StreamWatch watch;
  std::chrono::steady_clock::time_point last_preview_at{};

  WizardPreviewFeed preview;
  TextureHandle preview_texture;     // the picture drawn
  float preview_frame_scale = 1.0f;  // its pixels per frame pixel
  // The newer picture, drawn once it is uploaded at the start of a frame.
  TextureHandle preview_next;
  float preview_next_scale = 1.0f;
  std::optional<double> preview_next_sharpness;  // its focus measure, shown with it
  double sharpness = 0.0;                        // the focus measure of the picture drawn
  double sharpness_peak = 0.0;
  bool open = true;  // cleared when the user closes the window
};

// The two ways the window reads the scanner's pulses; tests hand in their own.
using PulseReader = std::function<Result<LedPulses>(scanners::SharedVelketSession&)>;
PulseReader scanner_pulse_reader();

// The pulses a new film starts from: R, G and B clamped to 10..62,500 µs
// (0 becoming 1,000 µs), infrared as read; 1,000 µs each and no infrared
// when the read failed.
LedPulses film_start_pulses(const Result<LedPulses>& read);

// Opens the window for a new film on this scanner: starts the live view and
// reads what the scanner's LEDs are set to. An error is the whole message.
Result<FilmWindow> open_film_window(const scanners::ScannerUuid& scanner, RepaintHandle repaint, bool focus_assist,
                                    const PulseReader& read_pulses = scanner_pulse_reader());
// The same for an existing entry: its details, and its pulses when zeroed.
Result<FilmWindow> open_film_window_for_entry(const scanners::ScannerUuid& scanner, const FilmEntry& entry,
                                              RepaintHandle repaint,
                                              const PulseReader& read_pulses = scanner_pulse_reader());

// The Zero's pulses, when a Zero (or the edited entry) gave them.
std::optional<LedPulses> zeroed_pulses(const FilmWindow& window);

// Save is offered once the film is zeroed and has a manufacturer.
bool film_save_enabled(const FilmWindow& window);

// Save: builds the entry (a new v4 id and the time now on the first Save of
// a new film, the same ones after) into `saved_entry`.
void save_film_entry(FilmWindow& window);

// Starts the Zero on its own thread; a thread that cannot start is a status.
void start_zero(FilmWindow& window, RepaintHandle repaint);

// (Re)starts the live view at `pulses` and notes when, for the watchdog.
Result<void> restart_live_view(FilmWindow& window, const LedPulses& pulses);

// What the window's owner did with a saved entry: where it was appended
// (none when it replaced its own entry, or nothing was saved) and the
// message of a failed write.
struct TakenFilm {
  std::optional<size_t> appended_at;
  std::optional<std::string> failure;
};

// The window's owner, after the window was drawn: a saved entry replaces
// the database's entry of the same id, or is appended, and the database is
// written.
TakenFilm take_saved_film(FilmWindow& window, FilmDb& db, const std::function<Result<void>(const FilmDb&)>& write);

// Closes the window: stops a running feed and the scanner's stream, and
// drops the record (and the live pipeline it holds) on a thread of its own.
void close_film_window(FilmWindow window);

// "{8 hex}-{4}-4{3}-{8|9|a|b}{3}-{12}", lower case.
std::string new_film_id();
// Now in UTC, "YYYY-MM-DDTHH:MM:SS+00:00".
std::string rfc3339_now();

}  // namespace ostrel::gui
