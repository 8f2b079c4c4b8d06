#include "base/chan.h"
#include "base/panic.h"
#include "base/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

// Installs a capturing hook for the test and restores the previous chain.
struct CapturedPanics {
  std::mutex mutex;
  std::vector<PanicInfo> seen;
  PanicHook previous;
  CapturedPanics() {
    previous = take_panic_hook();
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex);
      seen.push_back(info);
    });
  }
  ~CapturedPanics() { set_panic_hook(std::move(previous)); }
};

TEST(Thread, PanicEndsOnlyThatThreadAndReachesTheHookChain) {
  CapturedPanics captured;
  int line = 0;
  auto t = spawn_named({.name = "velket-assembler"}, [&] {
    line = __LINE__ + 1;
    ostrel::panic("frame {} is missing", 7);
  });
  ASSERT_TRUE(t.ok());
  t->join();
  ASSERT_EQ(captured.seen.size(), 1u);
  const PanicInfo& info = captured.seen[0];
  EXPECT_EQ(info.thread_name, "velket-assembler");
  EXPECT_EQ(info.message, "frame 7 is missing");
  EXPECT_NE(info.location.find(fmt::format("thread_test.cpp:{}:", line)), std::string::npos) << info.location;
  EXPECT_FALSE(info.main_thread);
}

TEST(Thread, ForeignExceptionsAndUnnamedThreads) {
  CapturedPanics captured;
  auto a = spawn_named({}, [] { throw std::runtime_error("boom"); });
  auto b = spawn_named({.name = "x"}, [] { throw 42; });
  ASSERT_TRUE(a.ok() && b.ok());
  a->join();
  b->join();
  ASSERT_EQ(captured.seen.size(), 2u);
  for (const auto& info : captured.seen) {
    if (info.thread_name == "<unnamed>") {
      EXPECT_EQ(info.message, "boom");
      EXPECT_NE(info.location.find("thread_test.cpp"), std::string::npos) << "spawn site expected";
    } else {
      EXPECT_EQ(info.thread_name, "x");
      EXPECT_EQ(info.message, "(non-string panic payload)");
    }
  }
}

TEST(Thread, KernelNameIsCutTo15Bytes) {
  EXPECT_EQ(kernel_thread_name("velket-assembler"), "velket-assemble");
  EXPECT_EQ(kernel_thread_name("log-upload-panic"), "log-upload-pani");
  EXPECT_EQ(kernel_thread_name(""), "ostrel");
  std::string seen_kernel, seen_full;
  auto t = spawn_named({.name = "log-upload-panic"}, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen_kernel = buf;
    seen_full = current_thread_name().value_or("");
  });
  t->join();
  EXPECT_EQ(seen_kernel, "log-upload-pani");
  EXPECT_EQ(seen_full, "log-upload-panic");
}

TEST(Chan, SendersAndReceiverEnds) {
  auto [tx, rx] = chan::unbounded<int>();
  {
    auto tx2 = tx;
    EXPECT_TRUE(tx2.send(1));
  }
  EXPECT_TRUE(tx.send(2));
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(std::get<chan::RecvError>(rx.try_recv()), chan::RecvError::empty);
  EXPECT_EQ(std::get<chan::RecvError>(rx.recv_for(std::chrono::milliseconds(5))), chan::RecvError::timeout);
  tx = {};  // last sender gone
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(std::get<chan::RecvError>(rx.try_recv()), chan::RecvError::disconnected);

  auto [tx3, rx3] = chan::unbounded<int>();
  rx3.close();
  EXPECT_FALSE(tx3.send(5));
}

TEST(Chan, BoundedBlocksUntilRoomAndDrainKeepsNewest) {
  auto [tx, rx] = chan::bounded<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  auto producer = spawn_named({.name = "producer"}, [tx = tx] { tx.send(3); });
  ASSERT_TRUE(producer.ok());
  EXPECT_EQ(rx.recv(), 1);  // makes room for 3
  producer->join();
  EXPECT_EQ(rx.drain_latest(), 3);
  EXPECT_EQ(rx.drain_latest(), std::nullopt);
}

// A batch sent at once is found whole by a receiver that takes what waits
// after its first value, however soon it looks: a worker that serves what has piled up serves it
// in one go, not the first value alone and the rest after.
TEST(Chan, ValuesSentAllAtOnceWaitTogether) {
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = chan::unbounded<int>();
    std::vector<int> taken;
    auto held = std::make_shared<chan::Receiver<int>>(std::move(rx));
    std::atomic<bool> looking{false};
    auto receiver = spawn_named({.name = "receiver"}, [&taken, &looking, held] {
      chan::Receiver<int>& rx = *held;
      looking = true;
      // Looking all the time, so that it takes the first value as soon as
      // it can.
      while (true) {
        auto first = rx.try_recv();
        if (const int* v = std::get_if<int>(&first)) {
          taken.push_back(*v);
          break;
        }
        if (std::get<chan::RecvError>(first) == chan::RecvError::disconnected) return;
      }
      while (true) {
        auto next = rx.try_recv();
        if (const int* v = std::get_if<int>(&next)) taken.push_back(*v);
        else break;
      }
    });
    ASSERT_TRUE(receiver.ok());
    while (!looking) std::this_thread::yield();
    ASSERT_TRUE(tx.send_all({1, 2, 3, 4, 5, 6, 7, 8}));
    receiver->join();
    ASSERT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << "round " << round;
  }
  auto [tx, rx] = chan::unbounded<int>();
  rx.close();
  EXPECT_FALSE(tx.send_all({1, 2}));
  auto [btx, brx] = chan::bounded<int>(4);
  ASSERT_TRUE(btx.send_all({5, 6}));
  EXPECT_EQ(brx.recv(), 5);
  EXPECT_EQ(brx.recv(), 6);
}

// A channel bounded by weight holds values up to its capacity in weight, not
// in count (the scanner's captures weigh their bytes), and lets a value
// heavier than the whole capacity through alone rather than never.
TEST(Chan, BoundedByWeightHoldsItsWeightAndLetsAHeavyValuePassAlone) {
  using namespace std::chrono_literals;
  auto [tx, rx] = chan::bounded_by_weight<int>(10, [](const int& v) { return static_cast<size_t>(v); });
  ASSERT_TRUE(tx.send(4));
  ASSERT_TRUE(tx.send(5));
  std::atomic<bool> light_in{false}, heavy_in{false};
  auto producer = spawn_named({.name = "producer"}, [tx = tx, &light_in, &heavy_in] {
    tx.send(3);  // 4 + 5 + 3 is over 10: waits until the 4 is taken
    light_in = true;
    tx.send(25);  // heavier than the whole channel: waits until it is empty
    heavy_in = true;
  });
  ASSERT_TRUE(producer.ok());
  const auto settle = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 50 && !flag.load(); ++i) std::this_thread::sleep_for(1ms);
  };
  settle(light_in);
  EXPECT_FALSE(light_in.load()) << "the channel took more than its weight";
  EXPECT_EQ(rx.recv(), 4);
  for (int i = 0; i < 10'000 && !light_in.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(light_in.load()) << "taking the 4 made no room for the 3";
  settle(heavy_in);
  EXPECT_FALSE(heavy_in.load()) << "a value heavier than the channel went in beside others";
  EXPECT_EQ(rx.recv(), 5);
  EXPECT_EQ(rx.recv(), 3);
  auto heavy = rx.recv_for(10s);
  ASSERT_TRUE(std::holds_alternative<int>(heavy)) << "a value heavier than the channel never went in";
  EXPECT_EQ(std::get<int>(heavy), 25);
  producer->join();
}

}  // namespace
}  // namespace ostrel
