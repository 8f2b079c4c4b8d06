// The test roll (a slide film) open in the main window, hidden, until its
// three level-2 tiles are in: the pictures of the roll strip and of the
// roll view.
#pragma once

#include "gui/frame_view/roll_frame_work.h"
#include "main_window_run.h"
#include "test_roll.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::gui::testing {

// The roll, current, whose scan file is `scan` in `folder`.
inline RollSession test_roll_session(const std::filesystem::path& folder, const pipeline::ScanFile& scan) {
  RollSession roll;
  roll.id = 1;
  roll.folder = folder;
  roll.session.film = FilmSnapshot{};
  roll.session.film->process = FilmProcess::e6;
  roll.scan = scan;
  return roll;
}

// Frames until the viewer holds the three tiles for three frames, at most
// 600. `frames.set_up` runs after the roll is current; the counting is this
// helper's own.
inline MainWindowRun show_test_roll(const std::filesystem::path& folder, const pipeline::ScanFile& scan,
                                    MainWindowFrames frames) {
  const std::function<void(AppState&)> set_up = frames.set_up;
  frames.set_up = [&, set_up](AppState& state) {
    state.rolls.push_back(test_roll_session(folder, scan));
    state.current_roll = 1;
    if (set_up) set_up(state);
  };
  frames.frame_counts = [](AppState& state) {
    const RollSession& r = state.rolls.front();
    if (frame_work(r).viewer && frame_work(r).viewer->texture_cache.size() >= 3) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  };
  frames.frames_wanted = 3;
  frames.max_frames = 600;
  return run_main_window(StartupInputs{}, frames);
}

}  // namespace ostrel::gui::testing
