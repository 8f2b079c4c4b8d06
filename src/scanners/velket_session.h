// An open scanner: the one scanner of a given identity, found on USB and
// claimed, with its run time for control requests, its image-stream reader
// thread "velket-worker" (which runs "velket-assembler"), its firmware log
// thread "velket-log" when the scanner has a log endpoint, and the channel on
// which captures arrive (it holds capture_channel_bytes of them: while it
// is full the stream waits for the host).
//
//   auto session = OSTREL_TRY(open_velket_session(uuid, true));
//   OSTREL_TRY(velket_set_led_pulses(*session, pulses));
//
// One thread uses a session at a time. Dropping it raises `stop`, joins both
// threads and then releases the scanner.
#pragma once

#include "base/chan.h"
#include "base/thread.h"
#include "scanners/capture.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "scanners/stream_state.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace ostrel::scanners {

class VelketSession {
 public:
  VelketSession(UsbRuntime rt, usb::Interface iface, const VelketModel& model, ScannerUuid uuid);
  VelketSession(const VelketSession&) = delete;
  VelketSession& operator=(const VelketSession&) = delete;
  // Drops the session: raises `stop`, drops the captures still waiting, joins
  // "velket-worker" and "velket-log", then releases the interface. Blocks
  // until both threads have ended.
  ~VelketSession();

  UsbRuntime runtime;                        // driven by whichever thread uses the session
  chan::Receiver<CaptureFrame> captures;     // filled by the assembler
  const VelketModel& model;
  usb::Interface interface;                  // shared with the reader threads
  ScannerUuid uuid;
  SharedFlag stop;                           // raised once, by the drop
  SharedFlag stream_dead;                    // raised by the reader; never lowered
  SharedFlag single_frames;                  // raised by the film-base search while it drives
  std::shared_ptr<StreamState> stream;
  Thread worker;                             // "velket-worker"
  std::optional<Thread> log_thread;          // "velket-log"

 private:
  friend Result<std::unique_ptr<VelketSession>, VelketError> open_velket_session(const ScannerUuid&, bool);
  chan::Sender<CaptureFrame> capture_sender_;  // handed to "velket-worker" at its start
};

// Where the image stream is in a device's descriptors: the first interface
// of the active configuration with an endpoint 0x83, and whether the same
// interface has the log endpoint 0x82.
struct StreamInterface {
  uint8_t number = 0;
  bool has_log_endpoint = false;
};
std::optional<StreamInterface> find_stream_interface(std::span<const uint8_t> descriptors,
                                                     uint8_t active_configuration);

// Finds the scanner of identity `uuid` among the attached ones, claims it,
// checks its identity word and link speed (SuperSpeed required when
// `require_superspeed`), and starts its threads. Blocking: up to 2 s per
// device that does not answer, plus up to 5 s waiting for a discovery pass
// that holds a device. Fails with Other "no Velket found with UUID {24 hex}"
// when no device of that identity could be claimed and read, Other "this
// scanner cannot be used: {}", SpeedTooLow, Usb or the run time's error. A
// failed open leaves nothing running and nothing claimed.
Result<std::unique_ptr<VelketSession>, VelketError> open_velket_session(const ScannerUuid& uuid,
                                                                        bool require_superspeed);

// One session shared by the interface and the scan-control procedures; the
// holder of the lock uses it for a whole command sequence. A plain mutex:
// a lock left by a holder that failed is taken as it is.
struct SharedVelketSession {
  explicit SharedVelketSession(std::unique_ptr<VelketSession> s) : session(std::move(s)) {}

  template <class F>
  auto with(F&& f) {
    waiting.fetch_add(1);
    std::lock_guard lock(mutex);
    waiting.fetch_sub(1);
    waiting.notify_all();
    return f(*session);
  }

  // For a holder that polls, taking the lock again and again: waits until
  // every thread that asked for the session through `with` meanwhile has
  // had it. A mutex is not fair, so without this a poller that takes the
  // lock back at once can keep another thread out for as long as it polls
  // (a live view started under a Zero waited for seconds).
  void give_way() {
    for (int asking = waiting.load(); asking > 0; asking = waiting.load()) waiting.wait(asking);
  }

  std::mutex mutex;  // guards the use of `session`
  std::atomic<int> waiting{0};  // threads in `with` not yet holding the lock
  std::unique_ptr<VelketSession> session;
};

}  // namespace ostrel::scanners
