/*
 * Each frame, update_library_location takes the dialog in progress out of the state, lets the step
 * for its kind draw it, and stores whatever dialog that step returns. Requests from the About
 * window and the "Library not found" window pass a folder to check_library_folder_choice. A
 * confirmed choice then either switches at once or starts a move on another thread, which is
 * polled until its one event arrives. Both ways close the open rolls and the log file first, and
 * take_up_library later reopens the log and reads the contents again. Between dialogs, the poll
 * tracks whether the library can be reached and acts only when that changes.
 */
#include "gui/app/library_location.h"

#include "base/log.h"
#include "base/platform.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/state_parts.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/library/folder_choice.h"
#include "gui/library/library_busy.h"
#include "gui/library/library_windows.h"
#include "gui/platform/native_dialog.h"
#include "gui/previews/roll_preview_cache.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/unsaved_roll_question.h"
#include "gui/scan/run/folder_identity.h"
#include "gui/scan/run/roll_scanning.h"
#include "library/location.h"
#include "library/roll_list.h"
#include "library/run_log.h"
#include "library/settings_files.h"

#include <fmt/format.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using Dialog = std::optional<LibraryDialog>;

LibraryDialog message(bool error, std::string text) {
  return LibraryDialog{LibraryDialog::Message{error, std::move(text)}};
}

// After the library changed or came back: the log in its "logs" folder
// again and its contents read afresh.
void take_up_library(AppState& state) {
  // A roll whose saves failed while its library was away is written now.
  for (RollSession& roll : state.rolls) retry_failed_save_now(roll);
  store_refused_previews_now(state.roll_previews);
  // The poll sets these two flags together. Clearing them here also covers a switch made while the
  // old library was away: "Library not found" goes, and the next poll does not take the new
  // library for the old one coming back.
  state.library_windows.marker_missing = false;
  state.scan_pane.library_away = false;
  library::reopen_log_file();
  reload_library_contents(state);
  reset_film_choice(state.scan_pane);
}

// The cards of ended scans name rolls of the library being left: they go
// with it (only a scan a failure stopped lets the library change while its
// card stays).
void drop_ended_scan_cards(AppState& state) {
  for (ScanSlot& slot : state.running.scans)
    if (slot.finished_at) slot.dismissed = true;
}

// Closes the rolls, then hands the files to the moving thread and returns the dialog that follows
// it. The log line comes before the log is closed, so it still reaches the file that is about to
// move. The log stays closed until move_ended, whatever the outcome.
Dialog start_move(AppState& state, const LibraryDialog::Confirm& confirm) {
  close_all_roll_sessions(state);
  OSTREL_INFO("ostrel", "[library] moving {} → {}", confirm.current->string(), confirm.target.string());
  // The log file lies in the library's "logs" folder, which moves too.
  log::close_log_file();
  // Shared by the dialog, which reads the byte counts and the cancel flag, and by the thread doing
  // the move, so it lives as long as either needs it.
  auto progress = std::make_shared<MoveProgress>();
  auto [tx, rx] = chan::unbounded<library::LibraryMoveEvent>();
  // The thread starts only after the receiver is in the dialog; until then an empty Thread holds
  // its place.
  LibraryDialog::Moving moving{std::move(rx), *confirm.current, confirm.target, progress, Thread()};
  moving.thread = library::start_library_move(std::move(tx), *confirm.current, confirm.target, progress,
                                              [repaint = state.repaint] { repaint(); });
  return LibraryDialog{std::move(moving)};
}

// Points the settings at the target folder without moving any files. `fresh` changes only the
// wording of the final message. If the location cannot be set, the log is reopened and the old
// library stays in use, but the rolls are already closed by then.
Dialog switch_library(AppState& state, const LibraryDialog::Confirm& confirm, bool fresh) {
  close_all_roll_sessions(state);
  log::close_log_file();
  if (auto set = library::set_library_location(confirm.target); !set.ok()) {
    library::reopen_log_file();
    return message(true, fmt::format("The library folder was not changed: {}.", set.error().chain()));
  }
  drop_ended_scan_cards(state);
  take_up_library(state);
  OSTREL_INFO("ostrel", "[library] now {}", confirm.target.string());
  return message(false, fresh ? fmt::format("A new library has been started in {}.", confirm.target.string())
                              : fmt::format("Ostrel now uses the library in {}.", confirm.target.string()));
}

Dialog step_confirm(AppState& state, LibraryDialog::Confirm confirm, bool escape) {
  ConfirmFlags flags;
  flags.cancel = escape;
  show_confirm_window(confirm.target, confirm.is_library, confirm.on_network_drive, library_error_colour,
                      confirm.current, confirm.current_size, flags);
  // Work may have started while the window stood open, so the check is made at the press. A
  // refusal replaces the question with a message, and nothing has been closed yet.
  if (flags.move || flags.new_library || flags.use) {
    if (auto busy = library_busy_reason(library_work(state))) return message(true, *busy);
  }
  if (flags.move && confirm.current) return start_move(state, confirm);
  // Tested before cancel, so a button pressed in the same frame as Escape wins. When both flags
  // are set, the library counts as an existing one and not as a new one.
  if (flags.use || flags.new_library) return switch_library(state, confirm, flags.new_library && !flags.use);
  if (flags.cancel) return std::nullopt;
  return LibraryDialog{std::move(confirm)};
}

std::string moved_text(const fs::path& to, const std::vector<fs::path>& left_behind) {
  std::string text = fmt::format("The library is now in {}.", to.string());
  if (left_behind.empty()) return text;
  text += "\n\nEverything was copied, but these could not be deleted from the old folder and can be removed by hand:";
  for (const fs::path& p : left_behind) text += "\n" + p.string();
  return text;
}

Dialog move_ended(AppState& state, const LibraryDialog::Moving& moving, library::LibraryMoveEvent event) {
  // Done for success, cancel and failure alike, because start_move closed the log and the rolls in
  // each case. The library read again is the one at the location now in force.
  take_up_library(state);
  if (event.ok()) {
    drop_ended_scan_cards(state);
    OSTREL_INFO("ostrel", "[library] now {}", moving.to.string());
    return message(false, moved_text(moving.to, *event));
  }
  const std::string still = fmt::format("The library is still in {}.", moving.from.string());
  // A cancel comes back as an error too, but it is shown as a plain message, not as a failure.
  if (library::is_cancelled(event.error())) {
    OSTREL_INFO("ostrel", "[library] move cancelled");
    return message(false, fmt::format("The move was cancelled. {}", still));
  }
  const std::string reason = event.error().chain();
  OSTREL_WARN("ostrel", "[library] move failed: {}", reason);
  return message(true, fmt::format("The library could not be moved: {}\n\n{}", reason, still));
}

Dialog step_moving(AppState& state, LibraryDialog::Moving moving) {
  // Keeps the byte counts moving on screen and the channel polled when there is no input.
  state.repaint.after(std::chrono::milliseconds(200));
  const uint64_t copied = moving.progress->done.load();
  const uint64_t total = moving.progress->total.load();
  const bool cancelling = moving.progress->cancel.load();
  show_move_window(moving.to, copied, total, *moving.progress, cancelling);
  auto got = moving.events.try_recv();
  if (auto* event = std::get_if<library::LibraryMoveEvent>(&got)) {
    if (moving.thread.joinable()) moving.thread.join();  // it has sent its one event and is ending
    return move_ended(state, moving, std::move(*event));
  }
  // The channel closed without an event, so the thread ended without reporting. This is handled as
  // a failed move; an empty channel just keeps the dialog for the next frame.
  if (std::get<chan::RecvError>(got) == chan::RecvError::disconnected)
    return move_ended(state, moving, fail("the move stopped unexpectedly"));
  return LibraryDialog{std::move(moving)};
}

Dialog step_message(LibraryDialog::Message msg, bool escape, bool enter) {
  bool dismissed = escape || enter;
  show_message_window(msg, library_error_colour, dismissed);
  if (dismissed) return std::nullopt;
  return LibraryDialog{std::move(msg)};
}

// The "Library not found" window, while no dialog shows; false when it
// cannot say where the library should be, and so is not shown.
bool step_not_found(AppState& state) {
  // Only the configured location is resolved, which works while the folder itself is away.
  auto configured = library::resolve_library_location();
  if (!configured.ok()) return false;
  std::optional<fs::path> default_folder;
  if (auto home = ostrel_user_dir(); home.ok()) default_folder = *home;
  NotFoundFlags flags;
  show_library_not_found_window(configured->folder, default_folder, flags);
  if (flags.choose) {
    if (auto picked = native_dialog::pick_folder(folder_chooser_title))
      check_library_folder_choice(state.library_windows.dialog, library_work(state), *picked);
  } else if (flags.use_default && default_folder) {
    check_library_folder_choice(state.library_windows.dialog, library_work(state), *default_folder);
  }
  return true;
}

bool pressed(int key) { return ImGui::IsKeyPressed(key, false); }

}  // namespace

bool poll_library_availability(AppState& state) {
  const auto at = monotonic_now(state.clock);
  if (at - state.library_windows.last_marker_check < library_poll_interval) return false;
  state.library_windows.last_marker_check = at;
  auto root = library::library_root();
  // Only an "unavailable" error counts as away; other errors leave the state as it is.
  bool unavailable = !root.ok() && root.error().is_unavailable();
  // The default library has no marker: it is away once its folder is.
  if (root.ok()) {
    // A default folder that has not been created yet is not missing. It counts as away only after
    // an earlier poll has seen it: found at one check and gone at the next gives unavailable.
    if (folder_identity(*root)) state.library_windows.folder_seen = true;
    else if (state.library_windows.folder_seen) unavailable = true;
  }
  if (state.library_windows.marker_missing && !unavailable) {
    take_up_library(state);
    OSTREL_INFO("ostrel", "[library] available again");
  } else if (!state.library_windows.marker_missing && unavailable) {
    OSTREL_WARN("ostrel", "[library] no longer available");
    state.library_windows.marker_missing = true;
    state.scan_pane.library_away = true;
    // Its log goes to standard error until the library is back, not on
    // into a folder that was moved away.
    log::close_log_file();
  }
  return true;
}

void update_library_location(AppState& state) {
  const bool moving = state.library_windows.dialog &&
                      std::holds_alternative<LibraryDialog::Moving>(state.library_windows.dialog->state);
  // A move empties the old folder, which the poll could mistake for the library going away, so
  // polling waits until the move has ended.
  if (!moving) poll_library_availability(state);
  // Without input no frame would be drawn, and the poll would not notice the library's return.
  if (state.library_windows.marker_missing) state.repaint.after(std::chrono::milliseconds(2000));
  const bool escape = library_window_escape();
  const bool enter = pressed(GLFW_KEY_ENTER) || pressed(GLFW_KEY_KP_ENTER);

  Dialog dialog = std::move(state.library_windows.dialog);
  // A moved-from optional still holds a value, so it is emptied explicitly. With no dialog,
  // step_not_found may store a new one here, which is shown from the next frame.
  state.library_windows.dialog.reset();
  if (!dialog) {
    if (!state.library_windows.marker_missing || !step_not_found(state)) close_library_window_if_open();
    return;
  }
  // The returned dialog overwrites the stored one, so a step must return what comes next and not
  // write it to the state. An empty result ends the dialog.
  state.library_windows.dialog = std::visit(
      [&](auto&& s) -> Dialog {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, LibraryDialog::Confirm>) return step_confirm(state, std::move(s), escape);
        else if constexpr (std::is_same_v<T, LibraryDialog::Moving>) return step_moving(state, std::move(s));
        else return step_message(std::move(s), escape, enter);
      },
      std::move(dialog->state));
}

void act_on_library_request(AppState& state, LibraryRequest request) {
  // A switch or a move closes every open roll: one whose last save failed
  // is asked about first.
  for (const RollSession& r : state.rolls) {
    // Once the question is settled, the request starts again from the top, so every other roll is
    // checked as well. It is captured by value because the callback outlives this call.
    const UnsavedRollLeave leave{0, "Switch the library?", "Switching the library", "Switch anyway",
                                 [request](AppState& s) { act_on_library_request(s, request); }};
    if (!may_leave_roll(state.unsaved_leave, state.unsaved_leave_allowed, r, leave)) return;
  }
  if (request == LibraryRequest::change) {
    // Without a chooser the press would do nothing that shows: the About
    // window offers the path to type instead.
    if (!native_dialog::folder_chooser_available()) {
      // Text already typed is kept when the button is pressed again.
      if (!state.about.typed_library_folder) state.about.typed_library_folder.emplace();
      return;
    }
    if (auto picked = native_dialog::pick_folder(folder_chooser_title))
      check_library_folder_choice(state.library_windows.dialog, library_work(state), *picked);
  } else if (request == LibraryRequest::use_typed) {
    if (!state.about.typed_library_folder) return;
    TypedFolder& typed = *state.about.typed_library_folder;
    auto folder = typed_full_path(typed.text, typed_library_missing_text);
    if (!folder.ok()) {
      // The typed text stays for correction, with the reason beside it.
      typed.message = folder.error().message;
      return;
    }
    typed.message.clear();
    check_library_folder_choice(state.library_windows.dialog, library_work(state), *folder);
  } else if (request == LibraryRequest::use_default) {
    auto home = ostrel_user_dir();
    if (home.ok()) check_library_folder_choice(state.library_windows.dialog, library_work(state), *home);
    else state.library_windows.dialog = message(true, home.error().message);
  }
}

// The ids are copied first, since closing a roll changes the list being walked.
void close_all_roll_sessions(AppState& state) {
  std::vector<uint64_t> ids;
  ids.reserve(state.rolls.size());
  for (const RollSession& r : state.rolls) ids.push_back(r.id);
  for (uint64_t id : ids)
    close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, id);
}

void reload_library_contents(AppState& state) {
  state.film_db = library::load_film_db();
  state.processing_profiles = library::load_processing_profiles();
  state.exif_defaults = library::load_exif_defaults();
  state.export_settings = library::load_export_settings();
  state.library_rolls = library::list_library_rolls();
  // Must follow the new roll list, because the recovery works over state.library_rolls.
  start_library_recovery(state);
  // The scanners' calibration copies may have come or gone with the rest.
  state.scan_pane.scan_pane_cache.valid = false;
}

void reset_film_choice(ScanPaneState& scan_pane) {
  // The choice refers to a place in the film list, which may hold another film once the list is
  // replaced.
  if (scan_pane.film_choice.film_index()) scan_pane.film_choice = FilmChoice{};
}

}  // namespace ostrel::gui
