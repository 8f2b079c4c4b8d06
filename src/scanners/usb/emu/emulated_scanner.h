// Inside the USB layer only: the scanner the emulated Velket 135 models, apart
// from its USB face. It answers the vendor requests of the command set, keeps
// its file system, produces its image stream and its log; the USB face
// (emulated_usb.cpp) delivers requests and transfers to it.
//
// Every member is guarded by the device mutex (emulator.h), except where a
// comment says otherwise.
#pragma once

#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/emulated_transport.h"
#include "scanners/usb/emu/endpoint_queue.h"
#include "scanners/usb/usb.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::usb::emu {

// The on-scanner file system: names to bytes in the root folder, kept for the
// process (and in a folder between runs, when it has one), with the one open
// file and directory of the protocol.
class EmulatedFs {
 public:
  void power_on(const std::optional<std::filesystem::path>& folder);
  // Request 0x19: the reply (empty for OUT), or none to stall.
  std::optional<std::vector<uint8_t>> answer(const ControlSetup& setup, std::span<const uint8_t> data);

  void put(const std::string& name, std::vector<uint8_t> bytes);
  [[nodiscard]] const std::vector<uint8_t>* get(const std::string& name) const;
  void remove(const std::string& name);
  [[nodiscard]] std::vector<std::string> names() const;
  FsCondition condition;
  std::optional<std::pair<uint16_t, int32_t>> fail_next;
  bool echo_other_op_next = false;

 private:
  std::optional<std::vector<uint8_t>> out_op(uint16_t op, uint16_t arg, std::span<const uint8_t> data);
  std::optional<std::vector<uint8_t>> in_op(uint16_t op, uint16_t arg, uint16_t length);
  std::vector<uint8_t>* find(const std::string& name);
  [[nodiscard]] uint32_t blocks_in_use() const;

  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;  // in order of creation
  std::optional<std::filesystem::path> folder_;  // where every change is written; none: memory only
  int32_t result_code_ = 0;
  uint16_t result_op_ = 0;
  std::optional<std::string> stat_target_;
  std::optional<std::string> open_name_;
  bool open_for_write_ = false;
  bool write_failed_ = false;  // a refused Write: the close keeps the old file
  std::vector<uint8_t> write_buffer_;
  uint32_t chunks_done_ = 0;
  std::optional<size_t> dir_next_;  // entry index of the open directory listing
};

// A device duration at `pace`: divided by its speed-up, 0 at fast pace.
inline std::chrono::nanoseconds paced(const Pace& pace, std::chrono::nanoseconds d) {
  if (!(pace.speedup > 0.0) || pace.speedup == Pace::Fast.speedup) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) / pace.speedup));
}

// The stream mode the host started (request 0x00).
struct StreamMode {
  uint8_t code = 0;  // 1, 3 to 8
  bool step = false;
};

class EmulatedScanner {
 public:
  // Power-on state with this identity and software version.
  void power_on(const std::array<uint32_t, 3>& identity, uint32_t software_version,
                const std::optional<std::filesystem::path>& fs_folder);

  // The reply to one vendor request (empty for an accepted OUT), or none when
  // the scanner refuses it, which the USB face reports as a stall. Moves and
  // feeds take their time at `pace`.
  std::optional<std::vector<uint8_t>> answer(const ControlSetup& setup, std::span<const uint8_t> data,
                                             const Pace& pace);

  std::array<uint32_t, 3> identity{0, 0, 0};  // request 0x06
  uint32_t software_version = 0;              // second word of request 0x07
  std::array<uint32_t, 4> pulses{0, 0, 0, 0}; // request 0x02: R, G, B, IR in µs
  std::array<uint32_t, 4> previous_pulses{0, 0, 0, 0};  // those before the last change
  uint32_t late_captures = 0;                 // captures still to light with previous_pulses
  uint32_t frame_period_us = 0;               // request 0x04
  std::vector<uint8_t> stalled_modes;         // stream mode codes this firmware lacks
  bool stop_stalls_once = false;              // the next stream stop is stalled
  Sensing sensing;                            // request 0x17

  // Transport and film.
  Transport transport;
  std::optional<FilmSpec> film;               // none: the gate is empty
  uint64_t film_serial = 0;                   // changes whenever the roll changes
  double rotation_deg = 0.15;
  double led_exponent = 1.0;                  // set_led_response

  // Image stream: what the generator reads at each frame start.
  std::optional<StreamMode> mode;
  uint32_t plane = 0;             // next plane of the position, from 0
  uint64_t position = 0;          // film positions stepped so far
  uint32_t packet_count = 0;      // the header's running count
  std::vector<std::pair<StreamFault, uint32_t>> faults;
  bool device_fifo = false;
  bool silent = false;
  // silence_after: armed for the next start in `code`, active once started;
  // a stop or start ends it once it has held the stream back (a lasting one
  // then holds every later stream in `code` from its start), and arms it
  // again before that.
  struct Silence {
    uint8_t code = 0;
    uint32_t positions = 0;
    bool active = false;
    bool lasting = false;
  };
  std::optional<Silence> silence;
  uint32_t positions_in_stream = 0;  // whole positions sent since the last start
  // The armed silence has let its positions through and holds the rest.
  [[nodiscard]] bool silence_holds() const {
    return silence && silence->active && positions_in_stream >= silence->positions;
  }
  // At fast pace nothing but the host's queue holds the stream back, so a
  // scan whose host never stops it (a test whose stop is broken) would run
  // on over bare gate until the disk is full. There the transport has an
  // end: one roll's length of bare gate past the end of the film (of the
  // default roll when it holds none), and a stepping stream that reaches it
  // sends nothing more, as a scanner whose film ran off its spool.
  bool travel_bounded = false;  // set with the fast pace
  [[nodiscard]] double travel_end() const;
  [[nodiscard]] bool out_of_travel() const;
  // Frames are due: a mode runs and no silence holds them back.
  [[nodiscard]] bool sending() const { return mode && !silent && !silence_holds() && !out_of_travel(); }
  uint64_t stream_epoch = 0;      // changes at every start, stop and reset
  // The generator is sending a frame's packets. A stop or start that finds
  // a frame in readout lets it finish and answers only once the host has
  // taken its packets, so the host never counts it to the next request.
  bool frame_in_readout = false;

  EmulatedFs fs;

  // The endpoints of the present generation; replaced when the device leaves
  // the bus. Their own mutexes guard their contents.
  std::shared_ptr<EndpointQueue> stream_queue;
  std::shared_ptr<EndpointQueue> log_queue;

  // Appends to the scanner's log.
  void log_text(std::string_view text) const;

 private:
  std::optional<std::vector<uint8_t>> stream_control(const ControlSetup& setup);
  void end_or_rearm_silence();
  [[nodiscard]] std::vector<uint8_t> sensing_block() const;
};

// Starts the generator thread "velket-emulator" once per process.
void start_stream_generator();
// Wakes the generator after a change of the stream's state.
void wake_stream_generator();

}  // namespace ostrel::usb::emu
