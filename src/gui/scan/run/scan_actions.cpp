/*
 * Carries out the actions on scans, of which the start is the long one. It passes the refusals
 * first, then starts the scanner, writes the roll's first record, starts detection if wanted, and
 * builds a slot and a roll that share one id. The scan file moves into the roll and the rest of
 * the start into the slot, so the order of the steps matters. The other actions look their scan up
 * by key when they run, because its place in the list can shift between the click and the action.
 */
#include "gui/scan/run/scan_actions.h"

#include "base/log.h"
#include "gui/roll/roll_helpers.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/scan/run/scan_detection.h"
#include "gui/scan/run/scan_pause.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "gui/services/clock.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/control/calibration_hdr_ratios.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

std::optional<size_t> slot_index(const RunningScans& running, uint64_t key) {
  for (size_t i = 0; i < running.scans.size(); ++i) {
    if (running.scans[i].key == key) return i;
  }
  return std::nullopt;
}

// Black and white has a single ratio, repeated for the three channels. Kinds other than the two
// named fall back to the negative ratios.
std::array<float, 3> ratios_for(const pipeline::Ratios& r, scanners::CaptureKind kind) {
  if (kind == scanners::CaptureKind::colour_hdr) return r.colour;
  if (kind == scanners::CaptureKind::bw_hdr8) return {r.bw8, r.bw8, r.bw8};
  return r.negative;
}

// The running scan of that key, or none when it is gone.
ScanSlot* slot_by_key(RunningScans& running, uint64_t key) {
  // The pointer aims into the vector, so it must not be kept across adding or removing a scan.
  const std::optional<size_t> index = slot_index(running, key);
  return index ? &running.scans[*index] : nullptr;
}

}  // namespace

// Cuts at the last dash: "roll-07-ab12" gives "ab12", "roll" stays "roll", and a name ending in a
// dash gives an empty text.
std::string machine_id_of(std::string_view name) {
  const size_t dash = name.rfind('-');
  return std::string(dash == std::string_view::npos ? name : name.substr(dash + 1));
}

SessionJson first_roll_record(const ScanRequest& request, const FirstRecordInputs& in) {
  SessionJson record;
  record.version = 1;
  ScanMeta& scan = record.scan;
  scan.datetime = scan_datetime_from_folder_name(in.folder_name);
  scan.name = in.roll_name;
  scan.twin_check = in.twin_check;
  scan.scanner_uuid = request.scanner_text;
  scan.scanner_model = in.model_name;
  scan.machine_id = machine_id_of(in.folder_name);
  // Nothing is captured yet, so the length and the frame count start at zero.
  scan.frontier_px = 0;
  scan.trimmed = false;
  scan.compacted = false;
  scan.frame_count = 0;
  scan.pedestal = new_scan_pedestal;
  scan.trichrome = true;
  scan.capture_mode = std::string(scanners::capture_kind_name(request.capture_kind));
  scan.hdr_ratio = ratios_for(in.ratios, request.capture_kind);
  scan.infrared = in.infrared;
  scan.base_level = request.base_level;
  record.film = request.film;
  record.colour = ColourSnapshot{};
  record.colour.invert = true;
  record.colour.method = ColourMethod::levels;
  record.dust = DefectSnapshot{true, false, 1};
  record.scratch = DefectSnapshot{true, false, 3};
  record.orientation.auto_rotate = in.auto_rotate;
  // An automatic aspect looks for full frames until the film's own length
  // is measured: a ratio the pane held from an earlier choice (half frames
  // for a roll re-detected at them) would have the running detection find
  // gaps inside pictures, and the film base measured there.
  const ScanPaneState::Aspect aspect = in.aspect_auto ? ScanPaneState::Aspect{} : in.aspect;
  record.aspect = AspectSettings{aspect.width, aspect.height};
  // Stored as the pane had it, even when the ratio above was replaced by the default, so the
  // record still says that the aspect is to be found automatically.
  record.aspect_auto = in.aspect_auto;
  return record;
}

// The lists of scans and rolls and the next ids stay untouched until the scanner has started, so a
// refusal has nothing to undo there. A busy scanner or a full limit returns done, so the request
// is not asked again by itself.
ScanStartOutcome start_scan(ScanStartParts state, const ScanRequest& request) {
  state.messages.status.reset();
  // While the library window is up the library may be moving: a start (an
  // automatic film-base search may end meanwhile) waits for the window to
  // close, then goes into the library as it is then.
  if (state.library_dialog_open) {
    state.messages.status = std::string(scan_waits_for_library_text);
    return ScanStartOutcome::waits_for_library;
  }
  if (const auto busy = scanner_busy_reason(state.running, state.scanner_tasks, request.scanner)) {
    state.messages.status = fmt::format("The scanner is busy ({}).", busy_word(*busy));
    return ScanStartOutcome::done;
  }
  // Counts only the slots still capturing; a finished scan whose card is still shown takes up no
  // place in the limit.
  const auto running = static_cast<uint32_t>(std::count_if(state.running.scans.begin(), state.running.scans.end(),
                                                           [](const ScanSlot& s) { return capture_running(s); }));
  if (running >= scan_limit) {
    state.messages.status = fmt::format("{}.", scan_limit_message());
    return ScanStartOutcome::done;
  }

  ScanSlot slot;
  // Asking for infrared is not enough: the capture kind must not be bw_hdr8 and the fourth pulse
  // must not be zero. Pulses ending in 0 therefore give a scan without infrared, whatever the
  // request says.
  slot.infrared = request.infrared && request.capture_kind != scanners::CaptureKind::bw_hdr8 && request.pulses[3] != 0;
  ScanStartInputs inputs;
  inputs.scanner = request.scanner;
  inputs.pulses = request.pulses;
  inputs.capture_kind = request.capture_kind;
  if (slot.infrared) inputs.infrared_state = slot.infrared_state;
  inputs.repaint = state.repaint;
  auto started = start_new_scan(inputs, state.running.scan_start_env);
  if (!started.ok()) {
    // This one kind of failure is also marked on the scanner in the pane; the others only show
    // their text.
    if (started.error().has_kind(pipeline::no_flat_field_kind))
      mark_without_flat_field(state.scan_pane, request.scanner, true);
    state.messages.status = started.error().chain();
    return ScanStartOutcome::done;
  }
  ScanStart start = std::move(started).value();
  const std::string folder_name = start.folder.filename().string();

  // Gathered while the pane still holds the roll's name and twin check, which are cleared at the
  // end of the start.
  FirstRecordInputs record_inputs;
  record_inputs.folder_name = folder_name;
  // The model may be null, in which case its name is recorded as empty.
  record_inputs.model_name = start.model != nullptr ? std::string(start.model->name) : std::string();
  record_inputs.ratios = pipeline::load_hdr_ratios(request.scanner);
  record_inputs.infrared = slot.infrared;
  record_inputs.roll_name = state.scan_pane.roll_name;
  record_inputs.twin_check = state.scan_pane.twin_check;
  record_inputs.aspect = state.scan_pane.new_roll_aspect;
  record_inputs.aspect_auto = state.scan_pane.new_roll_aspect_auto;
  record_inputs.auto_rotate = state.scan_pane.new_roll_auto_rotate;
  SessionJson record = first_roll_record(request, record_inputs);
  // A record that cannot be written is logged by the writer; the scan goes on.
  (void)write_session_json(start.folder, record);

  // Defect detection runs beside the scan when the press asked for it and
  // the pre-flight has not ruled it out in this run.
  if (request.lint && state.dust_detection.allowed) start_scan_detection(slot, start.folder, *start.scan_file);

  NewRollDefaults defaults = state.new_roll_defaults;
  defaults.templates = state.export_settings;
  // Detection above reads the scan file through the start, so the file may move out only now.
  pipeline::ScanFile scan_file = std::move(*start.scan_file);
  // An optional that was moved from still counts as holding a value; the reset makes it truly
  // empty before the start goes into the slot.
  start.scan_file.reset();
  // The record is moved in here, so it has to be written to the folder before this.
  RollSession roll = new_roll_session(state.next_roll_id, start.folder, std::move(scan_file), std::move(record),
                                      defaults, state.clock);
  roll.roll_length = start.scan_frontier;  // the roll shows what the writer has stored
  roll.scan_adds_columns = true;
  roll.exif_make = state.exif_defaults.make;
  roll.exif_model = state.exif_defaults.model;
  roll.exif_lens = state.exif_defaults.lens;
  roll.exif_artist = state.exif_defaults.artist;
  roll.exif_copyright = state.exif_defaults.copyright;
  forget_scanner_note(state.scan_pane, request.scanner);

  slot.key = state.running.next_scan_key;
  slot.roll_id = state.next_roll_id;
  slot.scanner = request.scanner;
  // The folder and the frontier are copied out of the start before it is moved into the active
  // scan below.
  slot.roll_folder = start.folder;
  slot.roll_folder_identity = folder_identity(start.folder);
  slot.frontier = start.scan_frontier;
  slot.name = request.scanner_name.empty() ? folder_name : request.scanner_name;
  slot.auto_stop = request.auto_stop;
  // Keeps what was asked for, not what came of it: infrared asked for with bw_hdr8 sets the switch
  // while the slot's own infrared stays false.
  slot.request_switches = (request.lint ? ScanSwitches::dust_detection : ScanSwitches::none) |
                          (request.infrared ? ScanSwitches::infrared : ScanSwitches::none);
  slot.started_at = monotonic_now(state.clock);
  slot.active_scan.emplace();
  slot.active_scan->start = std::move(start);
  // Kept aside because the counter moves on before the roll is made current. With a next id of 7,
  // slot and roll both get 7, the counter becomes 8, and roll 7 is opened.
  const uint64_t roll_id = state.next_roll_id;
  state.running.scans.push_back(std::move(slot));
  state.rolls.push_back(std::move(roll));
  ++state.next_roll_id;
  ++state.running.next_scan_key;
  // The name and twin check belong to one roll only. They are cleared after a successful start, so
  // a refused one leaves the typed text in place.
  state.scan_pane.roll_name.clear();
  state.scan_pane.twin_check.clear();
  // Comes after the roll has joined the list, so that its id can be found there.
  state.make_current(roll_id);
  state.main_tab = MainTab::Scan;
  return ScanStartOutcome::done;
}

void stop_scan_by_key(const ScanRunParts& parts, uint64_t key) {
  if (const std::optional<size_t> index = slot_index(parts.running, key)) parts.end_scan(*index, false);
}

// Without a sampler the pause still goes ahead, with a null monitor.
void pause_scan_by_key(const ScanRunParts& parts, uint64_t key) {
  if (ScanSlot* slot = slot_by_key(parts.running, key))
    pause_scan(*slot, parts.running.memory_sampler ? parts.running.memory_sampler->monitor() : nullptr);
}

// The roll is looked up afresh by its id, since a pointer into the list of rolls would not outlive
// changes to that list.
void resume_scan_by_key(const ScanRunParts& parts, uint64_t key) {
  if (ScanSlot* slot = slot_by_key(parts.running, key)) resume_scan(*slot, open_roll_by_id(parts.rolls, slot->roll_id));
}

// Only sets a mark; the slot stays in the list, so the places of the other scans do not shift
// here.
void dismiss_scan_by_key(const ScanRunParts& parts, uint64_t key) {
  if (ScanSlot* slot = slot_by_key(parts.running, key)) slot->dismissed = true;
}

}  // namespace ostrel::gui
