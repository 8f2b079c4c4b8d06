/*
 * Runs one check of dust detection on a background thread and takes its result without blocking
 * the frame loop. The first call starts the thread and returns; later calls poll the channel until
 * a result settles the kind, after which calls return early.
 */
#include "gui/app/dust_preflight_step.h"

#include "base/log.h"
#include "base/thread.h"
#include "gui/app/app_state.h"
#include "gui/services/background_threads.h"

#include <variant>

namespace ostrel::gui {

void poll_dust_preflight(AppState& state) {
  if (!state.dust_switch_on) return;
  if (state.dust_preflight.kind != DustPreflight::Kind::unchecked) return;
  // A valid receiver means that the check is already under way, so only the first call gets in
  // here.
  if (!state.dust_preflight_rx.valid()) {
    auto [tx, rx] = chan::unbounded<defects::DustPreflightResult>();
    state.dust_preflight_rx = std::move(rx);
    auto thread = spawn_background(ThreadSpec{"dust-preflight"},
                                   [tx = std::move(tx), repaint = state.repaint, limits = state.dust_preflight_limits] {
                                     defects::dust_preflight_thread(tx, repaint, limits);
                                   });
    if (!thread.ok()) panic("failed to spawn thread");
    return;
  }
  auto got = state.dust_preflight_rx.try_recv();
  auto* result = std::get_if<defects::DustPreflightResult>(&got);
  // Nothing has arrived yet: the kind stays unchecked and the next frame looks again.
  if (result == nullptr) return;
  if (result->kind == defects::DustPreflightResult::Kind::unusable) {
    OSTREL_WARN("ostrel", "[dust] linting disabled for this session: {}", result->text);
    state.linting_allowed = false;
    // The box that can no longer be used shows what the next scan will do.
    state.scan_pane.lint_during_scan = false;
    state.linter_unavailable_notice = true;
    state.dust_preflight = {DustPreflight::Kind::not_supported, result->text};
  } else {
    state.dust_preflight = {DustPreflight::Kind::supported, std::nullopt};
  }
  // The kind is settled by now, so the emptied receiver cannot start a second check.
  state.dust_preflight_rx = {};
}

}  // namespace ostrel::gui
