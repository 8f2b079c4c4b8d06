// A flat-field calibration of the emulated scanner (zero identity) run as
// the Scan pane runs it, its records stored through the driver's folder
// source (a TestLibrary while the test lives).
#pragma once

#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/flat_field_measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace ostrel::testing {

inline void calibrate_emulated_flat_field() {
  pipeline::forget_cached_calibration({});
  auto [tx, rx] = chan::unbounded<pipeline::ScannerTaskEvent>();
  pipeline::led_zero_thread({}, std::make_shared<std::atomic<bool>>(false), nullptr, tx);
  auto event = rx.try_recv();
  ASSERT_EQ(event.index(), 0u);
  ASSERT_FALSE(std::get<0>(event).failure) << std::get<0>(event).failure->chain();
}

}  // namespace ostrel::testing
