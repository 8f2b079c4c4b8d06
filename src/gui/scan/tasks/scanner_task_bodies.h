// The threads the Scan pane's scanner tasks run, and the clock their
// time-out is read from. The window uses the scan-control procedures and
// the steady clock; tests hand in bodies and a clock of their own, so that
// a task that never answers or a thread that dies can be made on purpose.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/control/autobase_thread.h"
#include "pipeline/control/control_operations.h"
#include "pipeline/control/flat_field_measure.h"
#include "pipeline/control/gate_eject.h"
#include "pipeline/control/rotation_measure.h"
#include "pipeline/control/scanner_task.h"
#include "scanners/scanner_uuid.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::gui {

using CalibrationSpawn =
    std::function<Result<Thread>(scanners::ScannerUuid, std::shared_ptr<const std::atomic<bool>>,
                                 pipeline::ControlStatus, chan::Sender<pipeline::ScannerTaskEvent>)>;
using EjectSpawn = std::function<Result<Thread>(pipeline::EjectRequest, chan::Sender<pipeline::GateEvent>)>;
using AutobaseSpawn = std::function<Result<Thread>(pipeline::AutobaseRun)>;

struct ScannerTaskBodies {
  CalibrationSpawn flat_field = [](auto uuid, auto cancel, auto status, auto events) {
    return pipeline::spawn_led_zero_thread(uuid, std::move(cancel), std::move(status), std::move(events));
  };
  CalibrationSpawn rotation = [](auto uuid, auto cancel, auto status, auto events) {
    return pipeline::spawn_rotation_measure_thread(uuid, std::move(cancel), std::move(status), std::move(events));
  };
  EjectSpawn eject = [](auto request, auto events) {
    return pipeline::spawn_gate_eject_thread(std::move(request), std::move(events));
  };
  AutobaseSpawn autobase = [](auto run) { return pipeline::spawn_autobase_thread(std::move(run)); };
  // The monotonic clock the tasks' time-outs and the notes' ages are read from.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace ostrel::gui
