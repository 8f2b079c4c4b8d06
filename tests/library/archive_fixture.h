// What the archive export and import tests share: choosing everything an
// inventory offers, and running a transfer's thread as the dialog does.
#pragma once

#include "base/chan.h"
#include "base/thread.h"
#include "library/library_transfer.h"
#include "library/library_transfer_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

namespace ostrel::testing {

inline library::TransferChoice choose_everything(const library::TransferInventory& inv) {
  library::TransferChoice c{{}, true, true, true, true, true};
  for (const auto& roll : inv.rolls) c.rolls.insert(roll.name);
  return c;
}

// Starts a transfer's thread through `start` (given the event sender and
// a repaint counter) and checks that it sends exactly one event and asks
// for one repaint after it. Returns that event.
inline std::optional<library::LibraryArchiveEvent> one_thread_event(
    const std::function<Thread(chan::Sender<library::LibraryArchiveEvent>, std::function<void()>)>& start) {
  auto [tx, rx] = chan::unbounded<library::LibraryArchiveEvent>();
  std::atomic<int> repaints{0};
  auto thread = start(tx, [&] { ++repaints; });
  tx = {};
  auto event = rx.recv();
  thread.join();
  EXPECT_TRUE(event.has_value());
  EXPECT_FALSE(rx.recv().has_value()) << "a second event";
  EXPECT_EQ(repaints.load(), 1);
  return event;
}

}  // namespace ostrel::testing
