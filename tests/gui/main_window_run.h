// The program's main window run by a test, hidden, on the window's own
// update: the state made as the window opens, a few frames drawn, and the
// last frame's pixels kept to look at.
#pragma once

#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"

#include <functional>
#include <memory>

namespace ostrel::gui::testing {

struct MainWindowFrames {
  // Once the window's state exists, before the first frame.
  std::function<void(AppState&)> set_up;
  // Around each frame's update.
  std::function<void(AppState&)> before_update;
  std::function<void(AppState&)> after_update;
  // Whether the frame counts towards `frames_wanted`; none counts every one.
  std::function<bool(AppState&)> frame_counts;
  int frames_wanted = 6;
  // The most frames drawn, whatever they show.
  int max_frames = 12;
};

struct MainWindowRun {
  Result<void> outcome;
  std::shared_ptr<AppState> app;
  RgbaImage last;
  int counted = 0;
};

inline MainWindowRun run_main_window(const StartupInputs& inputs, const MainWindowFrames& frames) {
  MainWindowRun run;
  run.outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        run.app = std::make_shared<AppState>(context, inputs);
        if (frames.set_up) frames.set_up(*run.app);
        return WindowCallbacks{[&](bool) {
                                 if (frames.before_update) frames.before_update(*run.app);
                                 update(*run.app);
                                 if (frames.after_update) frames.after_update(*run.app);
                                 if (!frames.frame_counts || frames.frame_counts(*run.app)) ++run.counted;
                               },
                               [&] { return run.counted >= frames.frames_wanted; },
                               {}};
      },
      WindowRunOptions{.visible = false,
                       .max_frames = frames.max_frames,
                       .on_last_frame = [&](const RgbaImage& i) { run.last = i; }});
  return run;
}

}  // namespace ostrel::gui::testing
