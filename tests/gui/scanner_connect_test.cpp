// The connection thread's scanner list: the emulated entry, the one-poll
// grace of a vanished scanner and the list as the window receives it.
#include "gui/scan/pane/scanner_connect.h"

#include "gui/app/app_state.h"
#include "library/location.h"
#include "scanners/model.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel::gui {
namespace {

using scanners::ScannerInfo;
using scanners::VelketError;
using Listed = Result<std::vector<ScannerInfo>, VelketError>;

// Follows a scanner list from its source to the pane: poll_scanner_list chooses between the
// emulated entry and real discovery, ScannerListGrace bridges a single empty poll,
// scanner_connect_thread sends the results over a channel, and take_scanner_list brings them into
// the state. The variable named here steers the choice at each poll, so every test that polls sets
// or clears it first and does not depend on the machine's own environment.
constexpr const char* emulate = "OSTREL_EMULATE_SCANNER";
// Three identity words of eight hexadecimal digits each, all zero, make the 24 digits of the name.
const std::string zero_name = "000000000000000000000000";

// Has no factory record, so its name is the three words run together: 0xABCDEF01 gives
// "ABCDEF011111111122222222".
ScannerInfo scanner(uint32_t w0) {
  ScannerInfo info;
  info.model = &scanners::velket_135();
  info.uuid = {w0, 0x11111111, 0x22222222};
  info.software_version = 7;
  info.superspeed = true;
  return info;
}

std::vector<std::string> names(const ScannerList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

TEST(ScannerConnect, TheEmulatedEntry) {
  const ScannerListEntry e = emulated_scanner_entry();
  EXPECT_EQ(e.name, zero_name);
  EXPECT_FALSE(e.info.factory);
  EXPECT_FALSE(e.unusable_reason());
  EXPECT_EQ(&e.model(), &scanners::velket_135());
  EXPECT_EQ(e.identity_words(), (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(e.software_version(), 0u);
  EXPECT_TRUE(e.superspeed());
}

TEST(ScannerConnect, OnlyExactlyOneEmulates) {
  const struct {
    std::optional<std::string> value;
    bool emulated;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    ostrel::testing::ScopedEnv env(emulate, c.value);
    // Counting the calls shows that emulation skips discovery altogether, and that otherwise each
    // poll asks exactly once.
    int calls = 0;
    const ScannerList list = poll_scanner_list([&]() -> Listed {
      ++calls;
      return std::vector<ScannerInfo>{scanner(0xABCDEF01)};
    });
    const std::string shown = c.value.value_or("(unset)");
    if (c.emulated) {
      EXPECT_EQ(names(list), std::vector<std::string>{zero_name}) << shown;
      EXPECT_EQ(calls, 0) << shown;
    } else {
      EXPECT_EQ(names(list), std::vector<std::string>{"ABCDEF011111111122222222"}) << shown;
      EXPECT_EQ(list[0].software_version(), 7u) << shown;
      EXPECT_EQ(calls, 1) << shown;
    }
  }
}

TEST(ScannerConnect, AFailingListIsLoggedAndEmpty) {
  ostrel::testing::ScopedEnv env(emulate, std::nullopt);
  ostrel::testing::LogCapture log;
  const ScannerList list =
      poll_scanner_list([]() -> Listed { return fail(VelketError::Other{"the USB run time could not start"}); });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(log.summaries(),
            std::vector<std::string>{"WARN ostrel::control list_scanners error: the USB run time could not start"});
}

// Grace applies only when a poll finds nothing at all. For A, none, none the lists sent are A, A,
// none: the first empty poll repeats the last list and the second is believed. When B alone
// vanishes from A and B, the shorter list goes out at once. A poll that finds something renews the
// grace.
TEST(ScannerConnect, AVanishedScannerStaysForOnePoll) {
  // Each row: what the polls found, and the names sent after each.
  using Names = std::vector<std::string>;
  const Names a{"A"}, ab{"A", "B"}, none{};
  const struct {
    const char* what;
    std::vector<Names> found;
    std::vector<Names> sent;
  } cases[] = {
      {"nothing at start", {none, none, none}, {none, none, none}},
      {"the only one blinks", {a, none, a}, {a, a, a}},
      {"the only one unplugged for good", {a, none, none, none}, {a, a, none, none}},
      {"a second one blinks", {ab, a, ab}, {ab, a, ab}},
      {"grace again after each return", {a, none, a, none, none}, {a, a, a, a, none}},
  };
  for (const auto& c : cases) {
    // One object serves the whole row, since it carries the previous list from poll to poll; a
    // fresh one for each row starts with nothing to hold.
    ScannerListGrace grace;
    for (size_t i = 0; i < c.found.size(); ++i) {
      ScannerList found;
      for (const auto& n : c.found[i]) found.push_back(ScannerListEntry{n, {}});
      EXPECT_EQ(names(grace.next(std::move(found))), c.sent[i]) << c.what << ", poll " << i;
    }
  }
}

TEST(ScannerConnect, TheThreadEndsWhenTheReceiverIsDropped) {
  ostrel::testing::ScopedEnv env(emulate, std::nullopt);
  auto state = std::make_shared<RepaintState>();
  auto [tx, rx] = chan::unbounded<ScannerList>();
  std::atomic<int> polls{0};
  // The sender is moved in so that the thread owns the only end shown here, while the counter is
  // captured by reference and stays valid because the thread is joined before the test ends.
  std::thread t([tx = std::move(tx), state, &polls]() mutable {
    scanner_connect_thread(std::move(tx), RepaintHandle(state), [&]() -> Listed {
      ++polls;
      return std::vector<ScannerInfo>{scanner(1)};
    });
  });
  auto first = rx.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(std::holds_alternative<ScannerList>(first));
  EXPECT_EQ(names(std::get<ScannerList>(first)), std::vector<std::string>{"000000011111111122222222"});
  // Closing must come before the join: the thread has no other stop signal and learns from the
  // closed channel that nobody is listening.
  rx.close();
  t.join();  // would hang if the thread outlived its receiver
  // The window must be woken for a new list, so at least one repaint was asked for. Two polls are
  // the most allowed: the one received above and one more that may run before the closure is
  // noticed.
  EXPECT_GE(state->requests(), 1u);
  EXPECT_LE(polls.load(), 2);
}

class WindowScannerList : public ::testing::Test {
 protected:
  // The temporary home is a member and so exists before this body runs. The cached library
  // location is dropped here, since it could still point to the previous home, and again on
  // teardown so that later tests do not inherit this one.
  WindowScannerList() : home_("scanner_connect_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  ~WindowScannerList() override { library::reset_library_location_cache(); }

  // Takes the lister's messages as the frames do until the list holds
  // `want`; the wait is for the lister's next poll, the limit only for a hang.
  static bool wait_for(AppState& s, const std::vector<std::string>& want) {
    // Takes messages again at each try, 20 milliseconds apart, because the pane's list changes
    // only when take_scanner_list is called.
    return ostrel::testing::holds_within(
        [&] {
          take_scanner_list(s);
          return names(s.scan_pane.scanner_list) == want;
        },
        ostrel::testing::hang_limit, std::chrono::milliseconds(20));
  }
  ostrel::testing::TempHome home_;
};

TEST_F(WindowScannerList, TheEmulatedScannerComesAndGoes) {
  // Set before the state is created so that the lister's first poll already sees it; a later
  // setting could let a real, empty list arrive first.
  ostrel::testing::ScopedEnv env(emulate, "1");
  AppState s(CreationContext{}, StartupInputs{});
  ASSERT_TRUE(wait_for(s, {zero_name}));
  EXPECT_TRUE(s.scan_pane.scanner_list[0].superspeed());
  // No scanner is attached to the test machine, so the list empties once
  // the variable is gone (after the one poll of grace).
  ::unsetenv(emulate);
  EXPECT_TRUE(wait_for(s, {}));
}

}  // namespace
}  // namespace ostrel::gui
