#include "gui/app/library_roll_open.h"

#include "base/file_io.h"
#include "gui/app/app_state.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/listed_roll_recovery.h"
#include "gui/roll/roll_frame_processor.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_recovery.h"
#include "gui/roll/unsaved_roll_question.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/scan/run/scan_card.h"
#include "gui/scan/run/scan_output_failure.h"
#include "library/roll_list.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_file.h"

#include <fmt/format.h>

#include <algorithm>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// The reason a roll cannot be closed for another, if any.
std::optional<std::string_view> busy_work(const RollSession& roll) {
  if (roll.export_running->load()) return "an export";
  if (roll.manual_detection && !roll.manual_detection->finished->load()) return "dust detection";
  return std::nullopt;
}

// The note a fault left on the roll's record (its disk full or failing, its
// library's folder away), which asks for the roll to be opened again; a
// disconnected scanner's note only says why the roll is short.
bool fault_note_kept(const RollSession& roll) {
  const std::optional<std::string>& note = roll.session.scan.stopped;
  return note && *note != scanner_disconnected_stop_text;
}

// A scan that its disk or its library's folder stopped left a note telling
// the photographer to open the roll once the disk works: the roll opened,
// and once its record can be written again the note is no longer true and
// goes. A disconnected scanner's note stays: it still says why the roll is
// short.
void drop_outlived_stop_note(RollSession& roll) {
  if (!fault_note_kept(roll)) return;
  SessionJson record = roll.session;
  record.scan.stopped.reset();
  if (!write_session_json(roll.folder, record).ok()) return;  // it still does not work: the note stays
  roll.session = std::move(record);
  roll.saved = true;  // the roll's card in the history follows
}

// Whether the roll's scan file is finished; none while it cannot be read
// (its folder away).
std::optional<bool> scan_file_finished(const fs::path& folder) {
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  if (!file.ok()) return std::nullopt;
  return file->loaded_levels > 0;
}

library::RollListEntry* listed_roll(AppState& state, const fs::path& folder) {
  for (library::RollListEntry& e : state.library_rolls)
    if (comparable_folder(e.folder) == folder) return &e;
  return nullptr;
}

// The card of the scan that left the roll unfinished no longer asks for
// what has now been done, and follows the roll as it is now open.
void note_scan_picked_up(AppState& state, const fs::path& folder) {
  const RollSession* opened = nullptr;
  for (const RollSession& r : state.rolls)
    if (comparable_folder(r.folder) == folder) opened = &r;
  for (ScanSlot& slot : state.running.scans) {
    if (slot.active_scan || !stopped_by_failure(slot) || comparable_folder(slot.roll_folder) != folder) continue;
    if (opened != nullptr) slot.roll_id = opened->id;
    slot.picked_up = true;
    if (slot.output_failed) slot.notice = std::string(disk_back_stop_text);
  }
}

// The roll `id`, open, taken up again as its next opening would take it up
// once what stopped its scan is gone: its scan file finished, its dust map
// made again, its frames found over the whole roll, its note dropped. Not
// while a scan or other work holds it, nor while its folder refuses its
// record. `now`: at once, else on the roll's clock every save_retry_interval.
void pick_up_open_roll(AppState& state, uint64_t id, bool now) {
  RollSession* roll = open_roll_by_id(state.rolls, id);
  if (roll == nullptr || (!roll->scan_left_unfinished && !fault_note_kept(*roll))) return;
  const fs::path folder = comparable_folder(roll->folder);
  const std::vector<fs::path> scanning = scanning_folders(state.running.scans);
  if (roll_is_scanning(state.running.scans, id) || busy_work(*roll) ||
      std::find(scanning.begin(), scanning.end(), folder) != scanning.end())
    return;
  // Opening it again closes the other idle rolls: only the roll on screen,
  // or the one roll open, is taken up by itself.
  if (!now && state.rolls.size() > 1 && state.current_roll != id) return;
  if (roll->save_failure) return;  // the record's own retry comes first
  // Never two recoveries of one roll at once: the library's, when it came
  // back, may be putting this one right.
  if (recovery_pending(state.listed_recovery.get(), folder)) return;
  if (!now) {
    const auto at = monotonic_now(roll->clock);
    if (!roll->pick_up_at) roll->pick_up_at = at + save_retry_interval;
    if (at < *roll->pick_up_at) return;
    roll->pick_up_at = at + save_retry_interval;
  }
  if (!roll->scan_left_unfinished) {
    // The scan file is whole: only the note is left, and it goes with the
    // next save that works.
    roll->session.scan.stopped.reset();
    (void)save_roll_session(*roll);
    note_scan_picked_up(state, folder);
    return;
  }
  const std::optional<bool> finished = scan_file_finished(folder);
  if (!finished) return;  // its folder is not back yet
  if (!commit_roll_record(*roll).ok()) return;
  if (!*finished) {
    std::optional<SessionJson> record = load_session_json(folder);
    std::optional<Error> failure;
    const auto reach = recover_killed_roll(scanning, folder, record ? &*record : nullptr, &roll->pick_up_fault,
                                           &failure, {}, state.running.scan_start_env.write_fault);
    // Still refused (no room yet, the file not this user's to write): the
    // roll stays as it is, for the next try.
    if (failure || (!reach && !scan_file_finished(folder).value_or(false))) return;
  }
  // The roll open is the one read from the unfinished file: it is opened
  // again from the finished one, its frames found over all of it.
  const MainTab tab = state.main_tab;
  close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, id);
  open_library_roll(state, folder);
  state.main_tab = tab;
  note_scan_picked_up(state, folder);
}

}  // namespace

void pick_up_open_rolls(AppState& state) {
  std::vector<uint64_t> ids;
  for (const RollSession& r : state.rolls) ids.push_back(r.id);
  for (const uint64_t id : ids) pick_up_open_roll(state, id, false);
}

void open_library_roll(AppState& state, const fs::path& typed) {
  // A folder typed on the command line may be relative to where the
  // program started; the library's folders are absolute.
  std::error_code ec;
  fs::path folder = fs::absolute(typed, ec);
  if (ec) folder = typed;
  folder = comparable_folder(folder);
  const fs::path& wanted = folder;
  // A roll the start's recovery has still to look at opens once it has:
  // never two recoveries of one roll at once.
  if (recovery_pending(state.listed_recovery.get(), folder)) {
    state.open_after_recovery = folder;
    return;
  }
  for (const RollSession& r : state.rolls) {
    if (comparable_folder(r.folder) == wanted) {
      // What the roll's note asks for is done now, if its cause is gone.
      const uint64_t id = r.id;
      pick_up_open_roll(state, id, true);
      state.main_tab = MainTab::Processing;
      if (open_roll_by_id(state.rolls, id) == nullptr) return;  // opened again
      activate_roll_session(state.rolls, state.current_roll, id, state.repaint, state.messages);
      state.main_tab = MainTab::Processing;
      return;
    }
  }

  // Every idle roll is checked before any is closed, so that a refusal
  // leaves all of them open.
  std::vector<uint64_t> idle;
  for (const RollSession& r : state.rolls) {
    if (roll_is_scanning(state.running.scans, r.id)) continue;
    if (const auto work = busy_work(r)) {
      state.messages.notice =
          PostedNotice{fmt::format("Wait for {} on \"{}\" to finish, or cancel it, before opening another roll.", *work,
                                   roll_label(r.folder)),
                       monotonic_now(state.clock)};
      return;
    }
    const UnsavedRollLeave leave{0, "Open another roll?", "Opening another roll", "Open anyway",
                                 [typed](AppState& s) { open_library_roll(s, typed); }};
    if (!may_leave_roll(state.unsaved_leave, state.unsaved_leave_allowed, r, leave)) return;
    idle.push_back(r.id);
  }
  for (const uint64_t id : idle)
    close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, id);

  const uint64_t id = state.next_roll_id;
  bool find_frames_again = false;
  // The name templates are the library's, as its "export_settings.json" was
  // last read.
  NewRollDefaults defaults = state.new_roll_defaults;
  defaults.templates = state.export_settings;
  // A scan killed before it ended is put right first, so that the roll
  // opens with every strip it holds; its frames are then found again.
  // The roll's card says why it is not opened as that stands now: what
  // stood in its way before and is gone goes from it.
  library::RollListEntry* listed = listed_roll(state, wanted);
  if (log_linked_scan(folder)) {
    state.messages.text = pipeline::linked_scan_words(folder);
    if (listed != nullptr) listed->not_opened = state.messages.text;
    return;
  }
  if (listed != nullptr) listed->not_opened.reset();
  std::optional<SessionJson> record = load_session_json(folder);
  std::optional<Error> failure;
  auto reach = recover_killed_roll(scanning_folders(state.running.scans), folder, record ? &*record : nullptr,
                                   listed != nullptr ? &listed->scan_fault : nullptr, &failure, {},
                                   state.running.scan_start_env.write_fault);
  // A scan that needs putting right and has another name stays shut, as
  // its card says: opened, it would show none of its pictures.
  if (listed != nullptr) {
    listed->unrecovered.reset();
    listed->unrecovered_for_now = failure && is_out_of_space(*failure);
    if (failure) listed->unrecovered = unrecovered_roll_text(*failure);
  }
  if (failure && failure->has_kind(another_name_kind)) {
    state.messages.text = unrecovered_roll_text(*failure);
    return;
  }
  if (reach) {
    if (listed != nullptr) {
      listed->recovered = reach;
      if (record) listed->session = record;
    } else {
      find_frames_again = true;
    }
  }
  // A cut at its end, made now or by the listing, shrank the roll.
  if (listed != nullptr) listed->size_bytes = library::dir_size_bytes(folder);
  if (listed != nullptr && listed->recovered && listed->recovered->frames_due) {
    listed->recovered->frames_due = false;
    find_frames_again = true;
  }
  // A recovery whose frames were never found over the whole roll (a start
  // killed before, or one that ended without opening the roll) left its
  // note: they are found now, as after an uninterrupted recovery.
  if (frames_due_noted(folder)) find_frames_again = true;
  auto loaded = load_library_roll(folder, id, defaults, state.exif_defaults, state.clock);
  if (!loaded.ok()) {
    state.messages.text = fmt::format("Cannot open scan: {}", loaded.error().message);
    return;
  }
  RollSession roll = std::move(loaded).value();
  // A scan file no room was left to put right is put right once there is.
  roll.scan_left_unfinished = failure && is_out_of_space(*failure);
  if (!failure) drop_outlived_stop_note(roll);
  if (const auto kept = state.kept_roll_work.find(wanted); kept != state.kept_roll_work.end()) {
    (void)resume_roll_work(roll, std::move(kept->second));
    state.kept_roll_work.erase(kept);
  }
  // The whole roll is looked at, as the final detection of a scan that was
  // not cut short would have. The frames its record holds were placed by
  // the detection that ran during the scan, the last of them perhaps cut
  // where the scan stood: none is kept as it is; a frame found where one
  // of them lay takes its number, and with it the photographer's edits.
  if (find_frames_again) {
    roll.redetect_keep_fixed = true;
    for (pipeline::FrameSpan& f : roll.frames) f.fixed = false;
  }
  state.rolls.push_back(std::move(roll));
  ++state.next_roll_id;
  start_frame_processor(state.rolls.back(), state.repaint, state.messages.status);
  activate_roll_session(state.rolls, state.current_roll, id, state.repaint, state.messages);
  state.main_tab = MainTab::Processing;
}

}  // namespace ostrel::gui
