// Scanner-task bodies and a clock the test holds in its hand: each start
// hands the test the task's sender and what it was asked to do, and runs
// no work of its own, so the test sends the final event, drops the sender
// (a thread that died) or lets the scripted clock run past the time-out.
#pragma once

#include "gui/app/app_state.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::gui::testing {

class ScriptedTasks {
 public:
  using Clock = std::chrono::steady_clock;

  struct CalibrationStart {
    scanners::ScannerUuid scanner;
    bool rotation = false;
    std::shared_ptr<const std::atomic<bool>> cancel;
    std::optional<chan::Sender<pipeline::ScannerTaskEvent>> events;
  };
  struct EjectStart {
    pipeline::EjectRequest request;
    std::optional<chan::Sender<pipeline::GateEvent>> events;
  };
  struct AutobaseStart {
    pipeline::AutobaseRun run;  // its sender is `run.events`
  };

  // Installs the bodies and the clock into `state`; the clock starts at an
  // arbitrary instant and moves only by `advance`.
  void install(AppState& state) {
    state.scanner_tasks.task_bodies.flat_field = [this](auto uuid, auto cancel, auto, auto tx) {
      return started(calibrations, CalibrationStart{uuid, false, std::move(cancel), std::move(tx)});
    };
    state.scanner_tasks.task_bodies.rotation = [this](auto uuid, auto cancel, auto, auto tx) {
      return started(calibrations, CalibrationStart{uuid, true, std::move(cancel), std::move(tx)});
    };
    state.scanner_tasks.task_bodies.eject = [this](auto request, auto tx) {
      return started(ejects, EjectStart{std::move(request), std::move(tx)});
    };
    state.scanner_tasks.task_bodies.autobase = [this](auto run) {
      return started(searches, AutobaseStart{std::move(run)});
    };
    state.scanner_tasks.task_bodies.clock = [this] { return now; };
  }

  void advance(std::chrono::milliseconds d) { now += d; }

  // Bodies whose thread cannot start.
  static void refuse_starts(AppState& state) {
    auto refuse = [](auto&&...) -> Result<Thread> { return fail("the system has no threads left"); };
    state.scanner_tasks.task_bodies.flat_field = refuse;
    state.scanner_tasks.task_bodies.rotation = refuse;
    state.scanner_tasks.task_bodies.eject = refuse;
    state.scanner_tasks.task_bodies.autobase = refuse;
  }

  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  std::vector<CalibrationStart> calibrations;
  std::vector<EjectStart> ejects;
  std::vector<AutobaseStart> searches;

 private:
  // A thread that ends at once: the sender stays with the test.
  template <class Start>
  static Result<Thread> started(std::vector<Start>& list, Start start) {
    list.push_back(std::move(start));
    return spawn_named(ThreadSpec{}, [] {});
  }
};

}  // namespace ostrel::gui::testing
