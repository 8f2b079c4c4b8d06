// Whether defect detection may run in this run: the start-up switch, the
// pre-flight that checks this computer, and the notice when it cannot.
#pragma once

#include "base/chan.h"
#include "defects/dust_preflight.h"

#include <optional>
#include <string>

namespace ostrel::gui {

// Whether defect detection can run on this computer.
struct DustPreflight {
  enum class Kind { unchecked, supported, not_supported } kind = Kind::unchecked;
  std::optional<std::string> reason;  // with not_supported, when known
};

struct DustDetectionGate {
  bool switch_on = false;  // OSTREL_LINTER at start-up
  DustPreflight preflight;
  // The pre-flight's channel while it runs, and its time limit (tests
  // shorten it).
  chan::Receiver<defects::DustPreflightResult> preflight_results;
  defects::DustPreflightLimits preflight_limits;
  bool allowed = true;              // false once the pre-flight found it cannot run
  bool unavailable_notice = false;  // the notice saying so is up
};

}  // namespace ostrel::gui
