/*
 * Opens a scanner for film work, turns the form's state into a database entry, and lets the
 * scanner go again. Both openings go through open_live, which starts the pipeline, takes its
 * session, reads the LED pulses and then starts the live view at them. A Zero runs on a background
 * thread and is handed the window's shared slots and flags. A save takes two steps:
 * save_film_entry leaves an entry in the window, and take_saved_film moves it into the database
 * and has it written.
 */
#include "gui/scan/film_window/film_window.h"

#include "base/text.h"
#include "base/log.h"
#include "gui/scan/pane/film_texts.h"
#include "gui/services/background_threads.h"
#include "gui/services/job.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/velket_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace ostrel::gui {
namespace {

constexpr uint32_t pulse_min_us = 10;
constexpr uint32_t pulse_max_us = 62'500;
constexpr uint32_t unread_pulse_us = 1000;

std::string trimmed(std::string_view s) { return std::string(trim_blanks(s)); }

LedPulses read_slot(pipeline::PulseSlot& slot) {
  // The lock covers the whole set, so a reader cannot get red from one write and green from the
  // next.
  std::lock_guard lock(slot.mutex);
  return slot.pulses;
}

void write_slot(pipeline::PulseSlot& slot, const LedPulses& pulses) {
  std::lock_guard lock(slot.mutex);
  slot.pulses = pulses;
}

// The live view's pipeline: corrected frames go to the preview; the flat
// field is used when the scanner has been calibrated.
Result<pipeline::PipelineHandle> start_live_pipeline(const scanners::ScannerUuid& scanner,
                                                     const WizardPreviewFeed& feed) {
  const auto calibration = pipeline::load_cached_calibration(scanner);
  const bool flat_field = calibration && calibration->uniformity;
  pipeline::StripSink sink;
  sink.colour = [feed](cv::Mat image) {
    send_wizard_preview_frame(image, feed);
    return true;
  };
  return pipeline::start_scan_pipeline(
      scanner, false, 0, flat_field ? pipeline::FlatFieldUse::when_held : pipeline::FlatFieldUse::off, std::move(sink));
}

// Everything both openings share: the live view at the scanner's own
// pulses, the sensing check and a record for a new film.
Result<FilmWindow> open_live(const scanners::ScannerUuid& scanner, RepaintHandle repaint, bool focus_assist,
                             const PulseReader& read_pulses) {
  FilmWindow w;
  w.title = new_film_title;
  w.scanner = scanner;
  w.scanner_key = scanners::uuid_key(scanner);
  // The feed must be complete before the pipeline starts: the sink keeps its own copy, and a
  // repaint handle set on the window later would not reach it.
  w.preview.repaint = repaint;
  w.preview.focus_assist->store(focus_assist);
  auto live = start_live_pipeline(scanner, w.preview);
  if (!live.ok()) return fail(live.error().message);
  w.live = std::make_shared<pipeline::PipelineHandle>(std::move(live).value());
  w.session = w.live->session;
  w.pulses = film_start_pulses(read_pulses(*w.session));
  // A sensing fault does not stop the window from opening; it is logged and shown as the status
  // text.
  if (auto reason = pipeline::read_scanner_sensing(*w.session)) {
    const std::string text = fmt::format("The scanner is not firing its LEDs: {}.", *reason);
    OSTREL_WARN("ostrel", "[wizard] {}", text);
    w.status->store({text, std::nullopt});
  }
  if (auto started = restart_live_view(w, w.pulses); !started.ok()) return fail(started.error().message);
  // Counts the wait for frames from the opening; with the default time point the no-frames hint
  // could show at once.
  w.last_preview_at = std::chrono::steady_clock::now();
  return w;
}

}  // namespace

PulseReader scanner_pulse_reader() {
  return [](scanners::SharedVelketSession& shared) -> Result<LedPulses> {
    auto read = shared.with([](scanners::VelketSession& s) { return scanners::read_led_pulses_blocking(s); });
    if (!read.ok()) return fail(read.error().text());
    return *read;
  };
}

LedPulses film_start_pulses(const Result<LedPulses>& read) {
  if (!read.ok()) return {unread_pulse_us, unread_pulse_us, unread_pulse_us, 0};
  LedPulses p = *read;
  // For example {0, 5, 70000, 40} becomes {1000, 10, 62500, 40}: index 3, infrared, is outside the
  // loop.
  for (size_t i = 0; i < 3; ++i) p[i] = p[i] == 0 ? unread_pulse_us : std::clamp(p[i], pulse_min_us, pulse_max_us);
  return p;
}

Result<void> restart_live_view(FilmWindow& window, const LedPulses& pulses) {
  auto started = pipeline::start_live_view(*window.session, pulses);
  if (!started.ok()) return fail(started.error().text());
  if (window.live && window.live->stream) {
    // Taken from the stream's own clock because watch_stream compares it with the time of the last
    // data. The attempt count is left alone, so restarts in a row add up until data arrives.
    window.watch.started_ms = scanners::stream_clock_ms(*window.live->stream, std::chrono::steady_clock::now());
  }
  return {};
}

Result<FilmWindow> open_film_window(const scanners::ScannerUuid& scanner, RepaintHandle repaint, bool focus_assist,
                                    const PulseReader& read_pulses) {
  return open_live(scanner, std::move(repaint), focus_assist, read_pulses);
}

Result<FilmWindow> open_film_window_for_entry(const scanners::ScannerUuid& scanner, const FilmEntry& entry,
                                              RepaintHandle repaint, const PulseReader& read_pulses) {
  FilmWindow w = OSTREL_TRY(open_live(scanner, std::move(repaint), false, read_pulses));
  w.title = edit_film_title;
  w.manufacturer = entry.manufacturer;
  w.series = entry.series;
  w.speed_design = entry.speed_design;
  w.speed_shot = entry.speed_shot;
  w.developer = entry.developer;
  w.notes = entry.notes;
  w.process = entry.process;
  w.entry_id = entry.id;
  w.entry_created_at = entry.created_at;
  // open_live has already started the view at the scanner's pulses, so the entry's own are sent as
  // a change. Putting them in the zeroed slot as well lets the entry be saved without a new Zero.
  if (film_zeroed(entry.pulse_us)) {
    w.pulses = entry.pulse_us;
    write_slot(*w.zeroed, entry.pulse_us);
    if (auto changed = pipeline::change_live_exposure(*w.session, w.pulses); !changed.ok())
      return fail(changed.error().text());
  }
  return w;
}

std::optional<LedPulses> zeroed_pulses(const FilmWindow& window) {
  const LedPulses p = read_slot(*window.zeroed);
  if (!film_zeroed(p)) return std::nullopt;
  return p;
}

bool film_save_enabled(const FilmWindow& window) {
  return zeroed_pulses(window).has_value() && !trimmed(window.manufacturer).empty();
}

void save_film_entry(FilmWindow& w) {
  // The id stays in the window, so a second Save matches the first one's entry in take_saved_film
  // and replaces it instead of adding another.
  if (!w.entry_id) w.entry_id = new_film_id();
  if (!w.entry_created_at) w.entry_created_at = rfc3339_now();
  FilmEntry e;
  e.id = *w.entry_id;
  e.created_at = *w.entry_created_at;
  e.scanner_uuid = w.scanner_key;
  e.manufacturer = trimmed(w.manufacturer);
  e.series = trimmed(w.series);
  e.speed_design = trimmed(w.speed_design);
  e.speed_shot = trimmed(w.speed_shot);
  e.developer = trimmed(w.developer);
  e.notes = trimmed(w.notes);
  // These are the pulses the form shows, later adjustments included; the zeroed slot only decides
  // whether Save is offered.
  e.pulse_us = w.pulses;
  e.process = w.process;
  e.zero_gain_mdb = 0;
  w.saved_entry = std::move(e);
  w.saved = true;
}

void start_zero(FilmWindow& w, RepaintHandle repaint) {
  w.status->store({});
  // Both flags are set before the thread exists. A cancel left from an earlier run would otherwise
  // reach this one, and a store to the running flag after the spawn could overwrite what the run
  // had put there.
  w.cancel_requested->store(false);
  w.levelling_running->store(true);
  pipeline::ZeroWizardRun run{
      .session = w.session,
      .status = post_status_text(w.status, repaint),
      .repaint = [repaint] { repaint(); },
      .cancel = w.cancel_requested,
      .film_pulses = w.zeroed,
      .shown_pulses = w.levelling_result,
      .running = w.levelling_running,
      .start = w.pulses,
  };
  auto thread = pipeline::spawn_zero_wizard_led_thread(std::move(run));
  if (!thread.ok()) {
    // No thread will lower the flag in this case, and while it is up the form offers Cancel Zero
    // instead of Zero.
    w.levelling_running->store(false);
    // The form looks for the prefix "Error: " to show the text in red, so the two must stay in
    // step.
    w.status->store({fmt::format("Error: the Zero could not start: {}", thread.error().message), std::nullopt});
    return;
  }
  (void)adopt_background(std::move(thread).value(), "film-zero-levelling");
}

TakenFilm take_saved_film(FilmWindow& window, FilmDb& db, const std::function<Result<void>(const FilmDb&)>& write) {
  TakenFilm taken;
  if (!window.saved_entry) return taken;
  FilmEntry entry = std::move(*window.saved_entry);
  // Moving the value out leaves the optional engaged, so it is reset; otherwise the next call
  // would store a moved-from entry.
  window.saved_entry.reset();
  auto same = std::find_if(db.entries.begin(), db.entries.end(), [&](const FilmEntry& e) { return e.id == entry.id; });
  if (same != db.entries.end()) {
    *same = std::move(entry);
  } else {
    db.entries.push_back(std::move(entry));
    taken.appended_at = db.entries.size() - 1;
  }
  // The entry stays in the database in memory when the write fails; the caller gets the message
  // and, for a new entry, its index too.
  if (auto written = write(db); !written.ok())
    taken.failure = fmt::format("Failed to save film DB: {}", written.error().message);
  return taken;
}

void close_film_window(FilmWindow window) {
  // A start time of 0 switches watch_stream off. The steps after it need their order: the feed is
  // stopped through the session and the stream through the pipeline, before the window that holds
  // both is moved away.
  window.watch.started_ms = 0;
  // Film that runs on with nobody watching it ends up off the spool.
  if (window.session && (window.jog.feed_speed != 0.0f || window.jog.held)) {
    (void)window.session->with([](scanners::VelketSession& s) { return scanners::velket_feed_film(s, 0.0f); });
    window.jog = FilmJog{};
  }
  if (window.live) window.live->stop_stream();
  deferred_drop(std::move(window));
}

std::string new_film_id() {
  uuid_t id;
  uuid_generate_random(id);
  // The text form has 36 characters, and uuid_unparse_lower adds a terminating zero.
  std::array<char, 37> text{};
  uuid_unparse_lower(id, text.data());
  return std::string(text.data());
}

std::string rfc3339_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // Fills a local struct, where gmtime would return a static buffer shared between threads. The
  // result is UTC, which is why the offset can be fixed text.
  gmtime_r(&now, &utc);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", utc);
}

}  // namespace ostrel::gui
