// Gate clearing and eject: runs the film out of the scanner and makes sure
// the gate is empty afterwards. The gate is lit with the film's Zero pulses
// and judged from a capture after every hop of 40 transport units; three
// empty judgements in a row mean the film has left, and a last move of 60
// units clears it from the rollers.
//
// Runs on its own thread with its own session; progress goes to the status
// callback, the result is one GateEvent. Log lines begin "[eject] ".
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/control/control_operations.h"
#include "scanners/capture.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr const char* gate_log_target = "ostrel::pipeline::gate";

enum class GateState : uint8_t { empty, dense, base, image };
// "empty", "dense", "base", "image".
std::string_view gate_state_name(GateState state);

// The judgement of one capture of the gate.
struct GateReading {
  float mean = 0;     // of the grey image
  float texture = 0;  // std. deviation / mean of the grey image reduced 64 times; 0 at a mean of 0 or less
  float clipped = 0;  // share of the colour or grey samples above 4094
  GateState state = GateState::empty;
};

// `gate_empty`: the gate read empty at every look, so no film went by: the
// rollers were cleared all the same.
enum class EjectOutcome : uint8_t { ejected, stopped, timed_out, gate_empty };

// The one message of a gate clearing: its outcome or its failure.
using GateEvent = Result<EjectOutcome>;

// What the Scan pane hands the eject.
struct EjectRequest {
  scanners::ScannerUuid scanner;
  LedPulses pulses{};  // the selected film's Zero pulses for this scanner
  bool through = false;  // on through and out of the far side; else back the way it came
  std::shared_ptr<const std::atomic<bool>> cancel;
  ControlStatus status;
  std::chrono::milliseconds hop_time{90'000};  // time for the hops, from their start
};

// The second capture of request `request` to arrive after the queued ones
// are dropped, waiting at most 5 s plus `extra`; none when cancelled. Fails
// with "no frame from the scanner for 5 s".
Result<std::optional<scanners::CaptureFrame>> wait_gate_capture(scanners::VelketSession& session, uint32_t request,
                                                                const std::atomic<bool>& cancel,
                                                                std::chrono::milliseconds extra);

// Judges one capture: empty (half the samples clipped or more), dense (a
// mean below 0.04), base (texture below 0.1) or image. Fails with OpenCV's
// or the conversion's message.
Result<GateReading> read_gate(const scanners::CaptureFrame& capture);

// The eject on its own session; sends one event.
void gate_eject_thread(EjectRequest request, chan::Sender<GateEvent> events);
// Starts it on a thread of its own ("gate-eject").
Result<Thread> spawn_gate_eject_thread(EjectRequest request, chan::Sender<GateEvent> events);

}  // namespace ostrel::pipeline
