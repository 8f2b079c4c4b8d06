// Waiting for a roll's background jobs as the window does: a job asks for a
// repaint right after it sends its result, and that repaint is the event
// the test waits on.
#pragma once

#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

namespace ostrel::gui::testing {

// A repaint handle whose first repaint fulfils `sent`.
struct RepaintWait {
  std::shared_ptr<std::promise<void>> sent = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();
  std::shared_ptr<RepaintState> state =
      std::make_shared<RepaintState>([sent = sent, once = once] { std::call_once(*once, [&] { sent->set_value(); }); });
  RepaintHandle handle() const { return RepaintHandle(state); }
  void wait() const { sent->get_future().wait(); }
};

// Starts the roll's film-base measurement, waits for its result and takes
// it, so that the jobs waiting for the film base may start.
inline void settle_roll_base(RollSession& roll) {
  const RepaintWait wait;
  keep_roll_base(roll, wait.handle());
  if (!roll_base_slot(roll).job.running()) return;
  wait.wait();
  keep_roll_base(roll, wait.handle());
  EXPECT_FALSE(roll_base_slot(roll).job.running()) << "the measurement for these frames has been taken";
}

}  // namespace ostrel::gui::testing
