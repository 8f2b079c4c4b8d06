// What the release check of a run keeps between frames: its one result on
// the way, the newer release it found, and the notice and banner showing it.
#pragma once

#include "base/chan.h"
#include "gui/update/release_manifest.h"

#include <optional>

namespace ostrel::gui {

// Empty: nothing to show (nothing newer, or the check failed).
using UpdateCheckResult = std::optional<UpdateInfo>;

struct ReleaseCheckState {
  bool started = false;
  chan::Receiver<UpdateCheckResult> results;  // while the check runs
  std::optional<UpdateInfo> newer_release;
  bool notice_open = false;
  bool banner_hidden = false;
  float banner_slide = 0.0f;  // 0 shut, 1 fully open
};

}  // namespace ostrel::gui
