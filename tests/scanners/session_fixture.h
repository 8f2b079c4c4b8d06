// A test with an open session on the emulated Velket 135 (zero identity,
// fast pace), its request log cleared.
#pragma once

#include "emulated_fixture.h"
#include "scanners/velket_session.h"

#include <memory>

namespace ostrel::testing {

class SessionTest : public EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    auto opened = scanners::open_velket_session({}, true);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    session = std::move(opened).value();
    usb::emu::clear_requests();
  }
  void TearDown() override { session.reset(); }

  // The control requests with this bRequest sent since the last clear.
  static std::vector<usb::emu::ControlRecord> sent(uint8_t request) {
    std::vector<usb::emu::ControlRecord> out;
    for (auto& r : usb::emu::requests()) {
      if (r.setup.request == request) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<scanners::VelketSession> session;
};

}  // namespace ostrel::testing
