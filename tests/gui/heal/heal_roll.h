// A generated 3840-row roll of two frames for the heal and patch jobs, its
// scan file opened, and synthetic masks to lay over it.
#pragma once

#include "../../legacy/test_roll.h"
#include "gui/heal/frame_heal_job.h"
#include "gui/heal/frame_patchfill_job.h"
#include "gui/services/repaint.h"
#include "pipeline/scan_file/scan_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace ostrel::gui::testing {

inline ostrel::testing::TestRollOptions heal_roll_options() {
  ostrel::testing::TestRollOptions o;
  o.name = "heal-jobs";
  o.height = 3840;
  o.frame_count = 2;
  o.frame_width = 2048;
  return o;
}

struct HealRoll {
  ostrel::testing::TestRoll roll;
  pipeline::ScanFile scan;
  // The first frame's centre and the roll's frame window width.
  float center_x = 0.0f;
  float frame_width = 2048.0f;
};

inline HealRoll open_heal_roll() {
  auto made = ostrel::testing::make_test_roll(heal_roll_options());
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  auto scan = pipeline::open_scan_file(made.value().folder / "image.tiff");
  EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error().chain());
  HealRoll out{made.value(), scan.value()};
  const auto& f = out.roll.frames[0];
  out.center_x = static_cast<float>(f.x_start + f.x_end) / 2.0f;
  out.frame_width = static_cast<float>(f.x_end - f.x_start);
  return out;
}

// A repaint handle whose first call, made by a job on its own thread after
// it has sent, notes that thread's nice value and fulfils the future.
struct JobWatch {
  std::shared_ptr<std::promise<int>> nice = std::make_shared<std::promise<int>>();
  std::future<int> done = nice->get_future();
  RepaintHandle repaint() const {
    auto once = std::make_shared<std::once_flag>();
    auto promise = nice;
    return RepaintHandle(std::make_shared<RepaintState>([promise, once] {
      std::call_once(*once, [&] { promise->set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
    }));
  }
};

// A heal job and a patch job of the roll's first frame window, the heal
// at `level`; no masks, spots or key.
inline FrameHealJob first_frame_heal_job(const HealRoll& r, uint64_t level) {
  FrameHealJob job;
  job.scan = r.scan;
  job.scan_width = r.roll.width;
  job.level = level;
  job.center_x = r.center_x;
  job.frame_width = r.frame_width;
  return job;
}
inline PatchFillJob first_frame_patch_job(const HealRoll& r) {
  PatchFillJob job;
  job.scan = r.scan;
  job.scan_width = r.roll.width;
  job.center_x = r.center_x;
  job.frame_width = r.frame_width;
  return job;
}

}  // namespace ostrel::gui::testing
