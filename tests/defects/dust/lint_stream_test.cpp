// The bytes the host writes to the worker, and its command lines.
#include "defects/lint_stream_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace ostrel::defects {
namespace {

// Built byte by byte because the messages contain zeros, at which a string made from a plain
// literal would end.
std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(LintStream, MessagesGoOntoThePipeAsTheWorkerReadsThem) {
  auto pipe = cloexec_pipe();
  ASSERT_TRUE(pipe.ok());
  std::string got;
  // The reader gets the bare descriptor number while the pipe object stays the owner, so the read
  // end must not be closed before the join.
  std::thread reader([&, fd = pipe->first.get()] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  const int fd = pipe->second.get();
  const std::vector<unsigned char> pixels{1, 2, 3, 4, 5, 6};
  // Numbers go out with the low byte first: 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_TRUE(write_lint_stream_header(fd, 0x01020304).ok());
  EXPECT_TRUE(write_lint_column_frame(fd, 1536, 2, pixels).ok());
  EXPECT_TRUE(write_lint_frame_message(fd, 0x0600, 0x0200, 0x0601).ok());
  EXPECT_TRUE(write_lint_end_of_stream(fd).ok());
  // The reader's loop ends when read returns 0, which needs the write end closed; without this the
  // join would wait for ever.
  pipe->second.reset();
  reader.join();
  // A column frame is tag 1, x (1536 is 0, 6, 0, 0), the width and the pixels. A frame message is
  // tag 2, the watermark, the number of intervals and then the start and end of each. The end of
  // the stream is a single 0.
  const std::string want = std::string("OLW1") + bytes_of({4, 3, 2, 1, 3, 8, 0, 0}) +
                           bytes_of({1, 0, 6, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6}) +
                           bytes_of({2, 0, 6, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 1, 6, 0, 0}) + bytes_of({0});
  EXPECT_EQ(got, want);
}

TEST(LintStream, AWriteToAGoneWorkerFails) {
  // By default SIGPIPE would end the test process at the first write to a pipe nobody reads.
  // Ignored, it lets the write fail with EPIPE, whose text is "Broken pipe".
  std::signal(SIGPIPE, SIG_IGN);
  auto pipe = cloexec_pipe();
  ASSERT_TRUE(pipe.ok());
  pipe->first.reset();
  const std::vector<unsigned char> pixels(3 * 512, 9);
  auto frame = write_lint_column_frame(pipe->second.get(), 0, 512, pixels);
  ASSERT_FALSE(frame.ok());
  EXPECT_NE(frame.error().message.find("Broken pipe"), std::string::npos);
  EXPECT_FALSE(write_lint_frame_message(pipe->second.get(), 1, 0, 1).ok());
  EXPECT_FALSE(write_lint_end_of_stream(pipe->second.get()).ok());
}

TEST(LintStream, TheThreeCommandLines) {
  // The folder's space needs no quoting, since each argument is an element of its own. Without a
  // patch width the "--patch" pair is left out.
  EXPECT_EQ(lint_stream_argv("/usr/bin/ostrel", "/home/u/roll 1", std::nullopt),
            (std::vector<std::string>{"/usr/bin/ostrel", "__lint-worker", "--stream", "--out-dir", "/home/u/roll 1",
                                      "--model", "dust,scratches"}));
  EXPECT_EQ(lint_stream_argv("/usr/bin/ostrel", "/r", 212992),
            (std::vector<std::string>{"/usr/bin/ostrel", "__lint-worker", "--stream", "--out-dir", "/r", "--model",
                                      "dust,scratches", "--patch", "212992"}));
  EXPECT_EQ(lint_check_argv("/usr/bin/ostrel"),
            (std::vector<std::string>{"/usr/bin/ostrel", "__lint-worker", "--check"}));
}

}  // namespace
}  // namespace ostrel::defects
