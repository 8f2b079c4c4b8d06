// The test API of the emulated Velket 135. Tests drive the one emulated
// device of the process through these calls; the program itself reaches
// only power-on and the film through scanners/usb/emulated_hands.h, and
// always runs the device at real pace.
//
// Every call takes the device mutex briefly and may be made from any thread.
#pragma once

#include "scanners/usb/usb.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::usb::emu {

// The device's power-on settings.
struct DeviceSpec {
  std::array<uint32_t, 3> identity{0, 0, 0};  // request 0x06
  uint32_t software_version = 0;              // second word of request 0x07
  Speed speed = Speed::super;
  bool unconfigured = false;  // no active configuration until one is selected
  // Where the file system is kept between runs: read at power-on (a folder
  // that is missing or does not read gives the seeded file system) and
  // written on every change. None: it lasts for the process only.
  std::optional<std::filesystem::path> fs_folder;
};

// How fast the device's own durations (control latency, exposures, frame
// readout and steps) pass: divided by `speedup`; at fast pace only the host's
// queue of transfers holds the stream back. Held replies are not scaled.
struct Pace {
  double speedup = 1.0;
  static Pace Scaled(double k) { return Pace{k}; }
  static const Pace Real;
  static const Pace Fast;
};
inline const Pace Pace::Real{1.0};
inline const Pace Pace::Fast{std::numeric_limits<double>::infinity()};

// One control request as the device received it: its setup packet and the
// OUT data stage (empty for IN requests).
struct ControlRecord {
  ControlSetup setup;
  std::vector<uint8_t> data;
};

// Power-on state with `spec`: claims, open handles and queued transfers are
// dropped (they see a disconnected device), switches off, pace real, request
// log empty, no stream running, the file system holding only its factory
// record (or what `spec.fs_folder` keeps), the default roll at its load
// position, address 1, the scanner software running from a flash no
// programmer has touched, no FX3 images registered. Each test starts with it.
void reset(DeviceSpec spec = {});

// At fast pace the transport also has an end: a stepping stream sends
// nothing once the gate is one roll's length past the end of the film (of
// the default roll, with none loaded), so a scan that is never stopped
// writes a bounded roll rather than bare gate until the disk is full.
void set_pace(Pace pace);
void set_identity(uint32_t w0, uint32_t w1, uint32_t w2);
void set_software_version(uint32_t version);
// The link speed reported from the next enumeration on.
void set_speed(Speed speed);
// Drops the active configuration (true) or restores configuration 1 (false).
void set_unconfigured(bool unconfigured);

// Every control reply is held this long before it completes. A reply held
// past the transfer's time-out completes as cancelled at the time-out.
void hold_replies(std::chrono::nanoseconds hold);
// Answers `request` with `bytes` bytes (cut to wLength) instead of its own
// reply; none restores the normal answer.
void set_reply_length(uint8_t request, std::optional<size_t> bytes);

// Takes the device off the bus: open handles and transfers see it
// disconnected. `replug` brings it back at the next address.
void unplug();
void replug();

// The newest 100,000 requests, oldest first.
std::vector<ControlRecord> requests();
void clear_requests();

// Observation.
uint8_t address();
bool interface_claimed(uint8_t number);

// ---- image stream (endpoint 0x83) ----

// One-off faults of the stream, each applied once, to the next packet or frame.
enum class StreamFault : uint8_t {
  drop_packet,             // the next packet is counted but not sent: a gap
  retake_frame,            // the next frame ends with chunk position 3 and is sent again
  cut_frame,               // the next frame is `bytes` shorter
  repeat_frame_number,     // the next frame carries the previous frame's number
  skip_frame_number,       // the next frame carries a number one too high
  unknown_chunk_position,  // the next packet's chunk position is 7
  short_transfer,          // the next frame's second packet completes with only its first `bytes` bytes
};
void inject(StreamFault fault, uint32_t bytes = 0);
// Refuses the next `n` submissions on the stream endpoint as an exhausted USB
// buffer pool does.
void refuse_submissions(uint32_t n);
// Drops a packet that finds no queued transfer within 2 ms, as the scanner's
// own FIFO would, instead of waiting for one.
void set_device_fifo(bool on);
// The next capture the stream sends (one position, all its planes) is lit
// by the LED pulses in force before their last change: the capture a host
// that lags behind the device takes in after it has set new pulses and
// started a new request, tagged with that request's number.
void deliver_late_capture();
// No packets at all while on; control requests are still answered.
void set_silent(bool on);
// The next stream started in mode `code` (request 0x00) sends the frames of
// `positions` whole positions and then nothing more until it is stopped or
// restarted, as a scanner that stops delivering part-way. A stream stopped
// or restarted before then leaves it for the next start in `code`. With
// `SilenceEnds::never` the scanner stays silent once it has fallen so:
// every later stream in `code` sends nothing, however often the host
// starts it again, until the next silence_after or reset.
enum class SilenceEnds { at_restart, never };
void silence_after(uint8_t code, uint32_t positions, SilenceEnds ends = SilenceEnds::at_restart);
// A stream mode is running.
bool streaming();
// The running stepping stream has reached the end of the transport's
// travel (see `set_pace`) and sends nothing more.
bool out_of_travel();
// A frame is being read out: packets of it may still be on their way, and
// `packets_sent` counts them only once it is done.
bool frame_in_readout();
// The silence `silence_after` armed is holding the running stream back
// now: no frame starts until a stop or a restart.
bool silence_holds();
// Packets counted by the device so far (the header's packet count).
uint32_t packets_sent();
// The longest the host has asked to wait for a transfer of the image stream
// to complete, since the device was made.
std::chrono::nanoseconds longest_stream_wait();
// The stored LED pulses R, G, B, IR in µs (request 0x02).
std::array<uint32_t, 4> pulses();

// The stream modes (request 0x00 codes) the device stalls, as firmware from
// before they existed does: {7, 8} stands for an old scanner.
void stall_modes(std::vector<uint8_t> codes);
// The next stream stop (request 0x00 with code 0) is stalled and the stream
// runs on, as a scanner that does not answer it; the stops after it work.
void stall_next_stop();
// The stored frame period in µs (request 0x04).
uint32_t frame_period();

// ---- transport and film ----

enum class FilmProcess : uint8_t { c41, slide, bw };

// A synthetic roll. Columns run along the film from its leading edge; the
// gate shows columns [position, position + 512).
struct FilmSpec {
  FilmProcess process = FilmProcess::c41;
  uint32_t frames = 6;
  uint32_t leader = 1500;   // columns of clear leader before the first frame
  uint32_t gap = 130;       // columns between frames
  uint32_t trailer = 1000;  // columns after the last frame
  double start_pos = -600;  // the transport's position when loaded
  uint32_t seed = 1;
  uint32_t dust_per_frame = 12;
  bool scratch = true;  // one scratch across the third and fourth frames
  // Dark lines drawn over every frame's picture, along and across the film
  // (film_grid_pitch apart, film_grid_line wide, from the picture's first
  // column and row), so that a test can see how straight the scan keeps them.
  bool grid = false;
};
inline constexpr uint32_t film_frame_columns = 5760;
inline constexpr uint32_t film_grid_pitch = 320;
inline constexpr uint32_t film_grid_line = 4;

// Loads a roll (the default at power-on) at its start position; removes it.
void load_film(FilmSpec spec);
void remove_film();
// The roll on the transport; none when it holds no film.
std::optional<FilmSpec> loaded_film();
// The sensor's rotation against the film, 0.15° at power-on.
void set_rotation_deg(double degrees);
// The transport's position in roll columns now.
double position_cols();

// The LEDs' light against their pulse. At power-on it grows in proportion
// to the pulse. With another exponent a pulse of E µs gives the light a
// proportional LED gives in 1000 µs × (E / 1000 µs)^exponent (below 1: an
// LED whose output sags as it heats through a long pulse), so that a rule
// that expects the light to follow the pulse takes more than one step.
void set_led_response(double exponent);

// ---- sensing (request 0x17) ----

struct Sensing {
  uint16_t backlight = 350;  // tenths of °C; 0x8000: no reading
  uint16_t ballast = 300;
  bool ntc_open = false;
  bool leds_blocked = false;  // every exposure is 0 meanwhile
};
void set_sensing(Sensing sensing);

// ---- file system ----

struct FsCondition {
  bool mounted = true;
  int32_t mount_error = 0;
  bool defer = false;
  uint32_t block_count = 4096;  // of 4096 bytes
};
void fs_put(const std::string& name, std::vector<uint8_t> bytes);
std::optional<std::vector<uint8_t>> fs_get(const std::string& name);
void fs_remove(const std::string& name);
std::vector<std::string> fs_list();
void fs_set(FsCondition condition);
// The next operation `op` (wValue of request 0x19) fails with `code`.
void fs_fail_next(uint16_t op, int32_t code);
// The next result block echoes another operation than the one it answers.
void fs_echo_other_op_next();

// ---- log (endpoint 0x82) ----

// Bytes the scanner's log sends next, as they are: one line per transfer.
void emit_log(std::string_view bytes);

// ---- boot-loader flow (software update) ----

// What the device is on the bus now.
enum class BootState : uint8_t { scanner, fx3_bootloader, flash_programmer, generic_software, off_bus };
BootState boot_state();

// What the FX3 boot-loader starts an image loaded into RAM as. An image not
// registered leaves the device off the bus until it is unplugged.
enum class ImageRole : uint8_t { flash_programmer, generic_software };
void register_image(std::span<const uint8_t> image, ImageRole role);

// The first `bytes` bytes of the 16 MiB flash; none while it holds the
// scanner's own software, untouched by the programmer.
std::optional<std::vector<uint8_t>> flash_bytes(size_t bytes);
// Puts `bytes` at the start of the flash, the rest erased (0xFF). The device
// starts from it at the next replug.
void set_flash(std::vector<uint8_t> bytes);
// The next page write leaves the flash unchanged, as a failing part would.
void corrupt_next_page_write();

}  // namespace ostrel::usb::emu
