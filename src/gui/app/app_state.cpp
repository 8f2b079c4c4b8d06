#include "gui/app/app_state.h"

#include "base/log.h"
#include "base/platform.h"
#include "base/switches.h"
#include "defects/orientation.h"
#include "gui/app/library_recovery_step.h"
#include "gui/history/history_busy.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/run/folder_identity.h"
#include "gui/services/background_threads.h"
#include "gui/widgets/ui_style.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "pipeline/control/scanner_list.h"

namespace ostrel::gui {

AppState::AppState(const CreationContext& context, StartupInputs inputs)
    : repaint(context.repaint), has_gl(context.graphics.has_value()) {
  dust_detection.switch_on = linter_enabled();
  processing.orientation_model = !defects::embedded_orientation_model().empty();
  scan_pane.usbfs_limit_mb = [] { return usbfs_memory_mb(); };
  paint_arena.painter = Painter{textures.get(), repaint};
  if (context.graphics) {
    OSTREL_INFO("ostrel", "graphics: {} ({}), OpenGL {}", log::escape_outside_text(context.graphics->renderer),
                log::escape_outside_text(context.graphics->vendor),
                log::escape_outside_text(context.graphics->version));
  }
  if (context.has_imgui) {
    apply_look();
    if (!context.fonts_loaded) load_fonts(context.content_scale);
  }
  // The sampler degrades to an ERROR line of its own when its thread cannot start.
  if (inputs.memory_monitor) running.memory_sampler.emplace(std::move(inputs.memory_monitor), Thread{});
  else running.memory_sampler.emplace(start_memory_sampler([handle = repaint] { handle(); }));
  // The scanners are looked for while the library is read: a slow library
  // folder (a network drive, a large roll list) does not hold up the Scan
  // pane's list.
  start_scanner_connection(std::move(inputs.scanner_lister));
  if (inputs.before_library_reads) inputs.before_library_reads();

  // Unreadable or missing files give their defaults; nothing here stops the window.
  film_db = library::load_film_db();
  exif_defaults = library::load_exif_defaults();
  export_settings = library::load_export_settings();
  library_rolls = library::list_library_rolls();
  // No scan of this run writes yet: every killed scan is put right, on a
  // thread of its own, while the window draws and says how far it has come.
  recovery_watch = std::move(inputs.recovery_watch);
  start_library_recovery(*this);
  processing_profiles = library::load_processing_profiles();
  if (inputs.start_notice) messages.text = std::move(inputs.start_notice);

  auto root = library::library_root();
  library_windows.marker_missing = !root.ok() && root.error().is_unavailable();
  library_windows.folder_seen = root.ok() && folder_identity(*root).has_value();
  started_at = std::chrono::steady_clock::now();
  library_windows.last_marker_check = monotonic_now(clock);
  log_sharing.answer = inputs.log_sharing;
  shell = std::move(inputs.shell);
  if (inputs.startup_roll)
    queued_actions.push_back({RollActionKind::open_library_roll, std::filesystem::path(*inputs.startup_roll)});
}

void AppState::start_scanner_connection(ScannerLister lister) {
  if (!lister) lister = [] { return pipeline::list_scanners(); };
  auto [tx, rx] = chan::unbounded<ScannerList>();
  // Not joined: the thread ends at its first send after the window has
  // dropped the receiving end, and holds nothing the window owns.
  auto thread =
      spawn_background(ThreadSpec{}, [tx = std::move(tx), handle = repaint, lister = std::move(lister)]() mutable {
        scanner_connect_thread(std::move(tx), handle, std::move(lister));
      });
  if (!thread.ok()) {
    OSTREL_ERROR("ostrel", "the scanner connection thread could not start: {}", thread.error());
    return;
  }
  scan_pane.scanner_list_rx = std::move(rx);
}

AppState::~AppState() {
  for (ScanSlot& slot : running.scans) {
    if (slot.finish_thread.joinable()) slot.finish_thread.join();
  }
}

Result<void> start_scan_finish(ScanSlot& slot, std::function<void()> release, RepaintHandle repaint) {
  if (slot.finish_thread.joinable()) slot.finish_thread.join();
  auto thread = spawn_named(ThreadSpec{}, [release, finished = slot.finished, repaint] {
    release();
    finished->store(true);
    repaint();
  });
  if (!thread.ok()) {
    release();
    slot.finished->store(true);
    return fail_fmt("failed to spawn thread: {}", thread.error());
  }
  slot.finish_thread = std::move(thread).value();
  return {};
}

bool take_scanner_list(AppState& state) {
  auto newest = state.scan_pane.scanner_list_rx.drain_latest();
  if (!newest) return false;
  take_scanner_list_message(state.scan_pane, state.scanner_tasks, state.messages.status, std::move(*newest));
  return true;
}

}  // namespace ostrel::gui
