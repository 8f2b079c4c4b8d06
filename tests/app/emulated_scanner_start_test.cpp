// The program's own emulated Velket 135 as its start leaves it: a roll on
// the transport short of the gate, and its file system kept in the user's
// state folder.
#include "app/emulated_scanner_start.h"

#include "pipeline/control/gate_eject.h"
#include "scanners/capture.h"
#include "scanners/capture_requests.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emulated_hands.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_fs_write.h"
#include "scanners/velket_session.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
namespace emu = usb::emu;
using namespace std::chrono_literals;

constexpr double columns_per_unit = 58.295963;

class EmulatedScannerStart : public ::testing::Test {
 protected:
  EmulatedScannerStart() : home_("emulated_scanner_start_" + ostrel::testing::current_test_name()) {
    env_.set("OSTREL_EMULATE_SCANNER", "1");
    env_.set("XDG_STATE_HOME", (home_.path() / "state").string());
  }
  ~EmulatedScannerStart() override { emu::reset(); }

  fs::path state_folder() const { return home_.path() / "state" / "ostrel" / "emulated-velket-135"; }

  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv env_;
};

TEST_F(EmulatedScannerStart, TheStateFolderIsXdgStateHomesElseUnderHome) {
  const std::string home = home_.path().string();
  const struct {
    std::optional<std::string> xdg;
    std::string expected;
  } cases[] = {
      {"/var/tmp/xdg-state", "/var/tmp/xdg-state/ostrel/emulated-velket-135"},
      {std::nullopt, home + "/.local/state/ostrel/emulated-velket-135"},
      {"", home + "/.local/state/ostrel/emulated-velket-135"},
      {"relative/state", home + "/.local/state/ostrel/emulated-velket-135"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ostrel::testing::ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    auto folder = emulated_scanner_state_folder();
    ASSERT_TRUE(folder.ok()) << folder.error().chain();
    EXPECT_EQ(folder->string(), c.expected);
  }
}

// What the gate shows in one monochrome capture lit at the C-41 base's Zero
// blue pulse: a bare gate clips, clear base does not, a frame has texture.
pipeline::GateState gate_state(scanners::VelketSession& s) {
  EXPECT_TRUE(scanners::velket_set_led_pulses(s, {0, 0, 11900, 0}).ok());
  auto request = scanners::velket_start_stream(s, static_cast<uint8_t>(scanners::CaptureKind::bw), false);
  EXPECT_TRUE(request.ok());
  if (!request.ok()) return pipeline::GateState::empty;
  const std::atomic<bool> cancel{false};
  auto capture = pipeline::wait_gate_capture(s, *request, cancel, 0ms);
  (void)scanners::velket_stop_stream(s);
  EXPECT_TRUE(capture.ok() && *capture);
  if (!capture.ok() || !*capture) return pipeline::GateState::empty;
  auto reading = pipeline::read_gate(**capture);
  EXPECT_TRUE(reading.ok());
  return reading.ok() ? reading->state : pipeline::GateState::empty;
}

TEST_F(EmulatedScannerStart, PowersOnWithTheDefaultRollShortOfTheGate) {
  // Whatever a run before left on the transport.
  usb::take_emulated_film_out();
  ASSERT_TRUE(power_on_program_emulated_scanner());
  emu::set_pace(emu::Pace::Fast);  // the moves below, at once
  auto opened = scanners::open_velket_session({}, true);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  scanners::VelketSession& s = **opened;

  EXPECT_EQ(gate_state(s), pipeline::GateState::empty) << "the gate is bare at the load position";
  // 1,100 columns on, the gate looks at the clear leader ...
  ASSERT_TRUE(scanners::velket_move_film(s, static_cast<float>(1100 / columns_per_unit)).ok());
  EXPECT_EQ(gate_state(s), pipeline::GateState::base);
  // ... and 1,600 more, into the first frame.
  ASSERT_TRUE(scanners::velket_move_film(s, static_cast<float>(1600 / columns_per_unit)).ok());
  EXPECT_EQ(gate_state(s), pipeline::GateState::image);
}

TEST_F(EmulatedScannerStart, KeepsTheFileSystemInTheStateFolderAcrossAStart) {
  ASSERT_TRUE(power_on_program_emulated_scanner());
  emu::set_pace(emu::Pace::Fast);
  const std::string record = R"({"schema_version":1,"scanner":"000000000000000000000000"})";
  {
    auto opened = scanners::open_velket_session({}, true);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    const std::vector<uint8_t> bytes(record.begin(), record.end());
    ASSERT_TRUE(scanners::velket_fs_write_file(**opened, "calibration.json", bytes).ok());
  }
  std::ifstream kept(state_folder() / "calibration.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), record);

  // The next start of the program finds it on the scanner.
  usb::power_on_emulated_scanner(std::nullopt);
  EXPECT_FALSE(emu::fs_get("calibration.json")) << "a power-on without the folder starts fresh";
  ASSERT_TRUE(power_on_program_emulated_scanner());
  const auto back = emu::fs_get("calibration.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), record);
}

TEST_F(EmulatedScannerStart, NothingWithoutTheSwitch) {
  ostrel::testing::ScopedEnv off("OSTREL_EMULATE_SCANNER", "0");
  usb::take_emulated_film_out();
  EXPECT_FALSE(power_on_program_emulated_scanner());
  EXPECT_FALSE(emu::loaded_film());
  EXPECT_FALSE(fs::exists(state_folder()));
}

}  // namespace
}  // namespace ostrel::app
