// A tab of the main window with a small EditRoll open on it, as the window
// draws it after a few frames: the shots of the Export and Processing tabs.
#pragma once

#include "main_window_run.h"
#include "roll_window.h"

#include <functional>

namespace ostrel::gui::testing {

// `fill` prepares the roll, with the window's state at hand (its textures),
// before the roll is handed to it.
inline MainWindowRun roll_tab_shot(uint32_t frames, MainTab tab,
                                   const std::function<void(AppState&, RollSession&)>& fill) {
  EditRoll edit(frames);
  return run_main_window(scannerless_inputs(), MainWindowFrames{.set_up = [&](AppState& app) {
    RollSession roll = std::move(edit.roll);
    fill(app, roll);
    app.rolls.push_back(std::move(roll));
    app.current_roll = 1;
    app.main_tab = tab;
  }});
}

}  // namespace ostrel::gui::testing
