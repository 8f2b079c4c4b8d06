// The frame loop's look at the detection pre-flight: started once in the
// first frame when OSTREL_LINTER is "1", its one result taken without
// waiting in a later frame.
#pragma once

#include "gui/dust/dust_detection_gate.h"
#include "gui/services/repaint.h"

namespace ostrel::gui {

// A computer that cannot run it also switches off `lint_during_scan`, so
// that the box shows what the next scan will do.
void poll_dust_preflight(DustDetectionGate& gate, bool& lint_during_scan, const RepaintHandle& repaint);

}  // namespace ostrel::gui
