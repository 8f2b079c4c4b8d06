#include "gui/app/dust_preflight_step.h"

#include "base/log.h"
#include "base/thread.h"
#include "gui/services/background_threads.h"

#include <variant>

namespace ostrel::gui {

void poll_dust_preflight(DustDetectionGate& gate, bool& lint_during_scan, const RepaintHandle& repaint) {
  if (!gate.switch_on) return;
  if (gate.preflight.kind != DustPreflight::Kind::unchecked) return;
  if (!gate.preflight_results.valid()) {
    auto [tx, rx] = chan::unbounded<defects::DustPreflightResult>();
    gate.preflight_results = std::move(rx);
    auto thread =
        spawn_background(ThreadSpec{"dust-preflight"}, [tx = std::move(tx), repaint, limits = gate.preflight_limits] {
          defects::dust_preflight_thread(tx, repaint, limits);
        });
    if (!thread.ok()) panic("failed to spawn thread");
    return;
  }
  auto got = gate.preflight_results.try_recv();
  auto* result = std::get_if<defects::DustPreflightResult>(&got);
  if (result == nullptr) return;
  if (result->kind == defects::DustPreflightResult::Kind::unusable) {
    OSTREL_WARN("ostrel", "[dust] linting disabled for this session: {}", result->text);
    gate.allowed = false;
    lint_during_scan = false;
    gate.unavailable_notice = true;
    gate.preflight = {DustPreflight::Kind::not_supported, result->text};
  } else {
    gate.preflight = {DustPreflight::Kind::supported, std::nullopt};
  }
  gate.preflight_results = {};
}

}  // namespace ostrel::gui
