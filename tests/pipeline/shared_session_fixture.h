// A test with the emulated Velket 135 open as a shared session (fast pace,
// request log cleared), as the interface and the scan-control threads share it.
#pragma once

#include "scanners/session_fixture.h"

#include <memory>

namespace ostrel::testing {

class SharedSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    shared = std::make_unique<scanners::SharedVelketSession>(std::move(session));
  }
  void TearDown() override { shared.reset(); }

  std::unique_ptr<scanners::SharedVelketSession> shared;
};

}  // namespace ostrel::testing
