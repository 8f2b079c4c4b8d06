// The frame loop's look at the detection pre-flight: started once in the
// first frame when OSTREL_LINTER is "1", its one result taken without
// waiting in a later frame.
#pragma once

namespace ostrel::gui {

struct AppState;

void poll_dust_preflight(AppState& state);

}  // namespace ostrel::gui
