/*
 * Feeds a frame assembler the packets of a scanner's stream by hand and checks the captures,
 * counters and log lines that come out. The fixture holds the assembler, the receiving end of its
 * capture channel, the stream state they share and a clock that moves only when a test moves it. A
 * test first calls `request` to set the kind of capture, then feeds packets singly or as whole
 * frames, and collects the results with `taken`. Packet counts run on between calls, so a test
 * makes a gap or a restart by setting `count`. The minute's report and the assembler's thread are
 * tested without the fixture.
 */
#include "scanners/frame_assembler.h"

#include "base/thread.h"
#include "scanners/raw12_reference.h"
#include "scanners/stream_reader.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ostrel::scanners {
namespace {

using namespace std::chrono_literals;

// The bytes of one frame: 512 x 3840 pixels at 12 bits, so 1,966,080 x 1.5.
constexpr uint64_t F = 2'949'120;
// A payload is 24,528 bytes, so a frame takes 120 full packets and a last one of 5,760 bytes. The
// tests that build a frame by hand use these numbers: one START, 119 MIDDLE and an END of 5,760.
constexpr size_t P = packet_payload_bytes;
constexpr const char* tag = "0123ABCD";

// A frame whose bytes are all `fill`; with equal nibbles (0x11, 0x22, ...)
// every pixel reads 0x111 times the nibble, which tells the frames apart.
uint16_t pixel_of_fill(uint8_t fill) { return static_cast<uint16_t>(fill << 4 | (fill & 0x0F)); }

class Assembler : public ::testing::Test {
 protected:
  // The assembler gets a clock that reads `now`, so time stands still until a test adds to it and
  // the minute's report can be tested without waiting.
  void SetUp() override {
    auto [tx, rx] = chan::unbounded<CaptureFrame>();
    captures = std::move(rx);
    assembler.emplace(std::move(tx), tag, single_frames, state, [this] { return now; });
  }

  // The kind is stored before the number goes up, so whoever sees the new number also finds the
  // kind that belongs to it. The first request of a test has number 1.
  void request(CaptureKind kind) {
    state->request_kind.store(static_cast<uint32_t>(kind));
    state->request_seq.fetch_add(1);
  }

  // The packet also carries the current `gap_us` and `in_flight`, so a test changes those fields
  // before the packet they are meant for. `count` goes up by one each time, which the assembler
  // takes as a stream without gaps.
  void packet(uint32_t chunk, size_t bytes, uint8_t fill = 0x11, uint32_t start_word = 0) {
    assembler->feed(
        AssemblerInput{std::vector<uint8_t>(bytes, fill), count++, chunk, start_word, gap_us, in_flight, 0});
    // Counts every packet fed through here, whatever becomes of it, to compare with
    // `transfers_consumed`.
    ++fed;
  }

  // One frame of `total` bytes in packets of up to P bytes: START, MIDDLE..., END.
  void frame(uint32_t number, uint8_t fill = 0x11, uint64_t total = F, uint32_t byte1 = 0) {
    uint64_t left = total;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(left, P));
    // The frame's number sits in the low byte of the start word and `byte1` in the byte above it.
    packet(chunk_start, first, fill, number | byte1 << 8);
    left -= first;
    // The comparison is strict, so a remainder of exactly P bytes goes into the END packet and is
    // not sent as a MIDDLE with an empty END after it.
    while (left > P) {
      packet(chunk_middle, P, fill);
      left -= P;
    }
    packet(chunk_end, static_cast<size_t>(left), fill);
  }

  std::vector<CaptureFrame> taken() {
    std::vector<CaptureFrame> out;
    while (true) {
      // Does not wait: an empty channel ends the loop, and so does a closed one.
      auto r = captures.try_recv();
      if (!std::holds_alternative<CaptureFrame>(r)) break;
      out.push_back(std::move(std::get<CaptureFrame>(r)));
    }
    return out;
  }

  testing::LogCapture logs;
  // The 256 is the number of transfers that the log lines give after the slash, as in "250/256".
  std::shared_ptr<StreamState> state = std::make_shared<StreamState>(velket_135(), 256);
  SharedFlag single_frames = std::make_shared<std::atomic<bool>>(false);
  chan::Receiver<CaptureFrame> captures;
  std::optional<FrameAssembler> assembler;
  uint32_t count = 1000;
  uint64_t fed = 0;
  uint32_t gap_us = 100;
  uint16_t in_flight = 250;
  std::chrono::steady_clock::time_point now{};
};

TEST_F(Assembler, NegativeHdrPositionBecomesOneCapture) {
  request(CaptureKind::negative_hdr);
  // Frame i is filled with 0x11 times i, so each plane has its own value, 0x111 up to 0x777, and a
  // plane in the wrong place shows.
  for (uint32_t i = 1; i <= 7; ++i) frame(i, static_cast<uint8_t>(0x11 * i));
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  const CaptureFrame& c = got[0];
  EXPECT_EQ(c.kind, CaptureKind::negative_hdr);
  EXPECT_EQ(c.width, 512u);
  EXPECT_EQ(c.height, 3840u);
  EXPECT_EQ(c.capture_serial, 1u);
  EXPECT_EQ(c.request, 1u);
  // A capture put together from a whole position has no frame number of its own and says 0; only
  // single frames carry theirs.
  EXPECT_EQ(c.frame_number, 0u);
  EXPECT_EQ(c.start_byte1, 0u);
  ASSERT_EQ(c.planes.size(), 7u);  // R, R+, G, G+, B, B+, IR in the order taken
  for (size_t i = 0; i < 7; ++i) {
    ASSERT_EQ(c.planes[i].size(), 512u * 3840u);
    EXPECT_EQ(c.planes[i].front(), pixel_of_fill(static_cast<uint8_t>(0x11 * (i + 1))));
    EXPECT_EQ(c.planes[i].back(), pixel_of_fill(static_cast<uint8_t>(0x11 * (i + 1))));
  }
  EXPECT_EQ(state->captures_sent.load(), 1u);
  EXPECT_EQ(state->queued_captures.load(), 1u);
  EXPECT_EQ(state->transfers_consumed.load(), fed);
  // Seven frames of 121 packets. With the line above, this shows that each packet is counted as
  // consumed once.
  EXPECT_EQ(fed, 7u * 121u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Assembler, BwStreamGivesACapturePerFrameAndDropsOtherNumbers) {
  request(CaptureKind::bw);
  frame(1, 0x11);
  frame(1, 0x22);
  auto got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].capture_serial, 2u);
  EXPECT_EQ(got[1].planes.at(0)[100], pixel_of_fill(0x22));

  // Out-of-range numbers are dropped, warned about at the 1st, 2nd, 4th... time.
  for (uint32_t n : {2u, 2u, 0u, 9u, 2u}) frame(n);
  EXPECT_TRUE(taken().empty());
  // The third drop, number 0, and the fifth, number 2, leave no line. The count in the text covers
  // all numbers dropped, which is why the 9 is reported as the fourth.
  EXPECT_EQ(logs.matching("frame tagged"),
            (std::vector<std::string>{
                "[0123ABCD] frame tagged 2 in a bw stream of 1 frames a position; dropped (1 so far)",
                "[0123ABCD] frame tagged 2 in a bw stream of 1 frames a position; dropped (2 so far)",
                "[0123ABCD] frame tagged 9 in a bw stream of 1 frames a position; dropped (4 so far)",
            }));
}

struct OrderCase {
  const char* what;
  CaptureKind kind;
  std::vector<uint32_t> numbers;
  std::vector<std::vector<uint8_t>> captures;  // the fill of each plane of each capture
  std::string message;
};

TEST_F(Assembler, FramesOutOfTurn) {
  const std::vector<OrderCase> cases = {
      {"repeated frame",
       CaptureKind::colour,
       {1, 2, 2, 3},
       {{0x11, 0x33, 0x44}},
       "[0123ABCD] G frame taken again; the later one is kept"},
      {"skipped frame",
       CaptureKind::colour,
       {1, 3, 1, 2, 3},
       {{0x33, 0x44, 0x55}},
       "[0123ABCD] B frame after 1 of 3 frames of its position; dropped, waiting for the next position"},
      {"new position early",
       CaptureKind::colour_hdr,
       {1, 2, 1, 2, 3, 4, 5, 6, 7},
       {{0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
       "[0123ABCD] a new film position began with 2 of 7 frames of the last in hand; that position is dropped"},
  };
  // The cases run on one assembler, so each begins with a new request, and the log is cleared to
  // leave just the line that belongs to the case.
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    request(c.kind);
    uint8_t fill = 0x11;
    for (uint32_t n : c.numbers) {
      frame(n, fill);
      // The fill follows the order of feeding, not the frame's number, so it tells which of two
      // equal frames was kept. In the first case frames 1, 2, 2, 3 get 0x11 to 0x44, and the
      // capture's 0x33 is the second G.
      fill = static_cast<uint8_t>(fill + 0x11);
    }
    auto got = taken();
    ASSERT_EQ(got.size(), c.captures.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].planes.size(), c.captures[i].size());
      for (size_t p = 0; p < got[i].planes.size(); ++p) {
        EXPECT_EQ(got[i].planes[p][0], pixel_of_fill(c.captures[i][p])) << "plane " << p;
      }
    }
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, c.message);
  }
}

TEST_F(Assembler, ShortFramesAreDroppedAndCountedInARow) {
  request(CaptureKind::bw);
  // One full packet less than a frame: 2,949,120 - 24,528 = 2,924,592 bytes.
  frame(1, 0x11, F - P);
  frame(1, 0x11, F - P);
  frame(1, 0x11, F + 10);
  EXPECT_TRUE(taken().empty());
  const std::string host =
      "; host: 250/256 transfers in flight at the lowest, 0.1 ms the longest wait inside the frame, 0 transfers "
      "already complete at the most on waking, 0 transfer errors on this handle, queue short by 0 now";
  EXPECT_EQ(logs.matching("frame dropped"),
            (std::vector<std::string>{
                "[0123ABCD] frame dropped: expected 2949120 bytes, got 2924592 (-24528 bytes)" + host,
                "[0123ABCD] frame dropped: expected 2949120 bytes, got 2924592 (-24528 bytes)" + host,
                "[0123ABCD] frame dropped: expected 2949120 bytes, got 2949130 (+10 bytes)" + host,
            }));
  // The warning comes at the second bad frame in a row and is not repeated at the third.
  EXPECT_EQ(logs.matching("consecutive"),
            (std::vector<std::string>{"2 consecutive frames discarded on the host (last -24528 bytes): the USB link "
                                      "or the host is losing data"}));
  EXPECT_EQ(state->frames_discarded.load(), 3u);
  EXPECT_EQ(state->discards_in_a_row.load(), 3u);

  frame(1);
  EXPECT_EQ(taken().size(), 1u);
  // One whole frame ends the run of bad ones.
  EXPECT_EQ(state->discards_in_a_row.load(), 0u);
}

TEST_F(Assembler, PacketGapDropsTheFrameAtItsEnd) {
  request(CaptureKind::bw);
  count = 10;
  packet(chunk_start, P, 0x11, 1);
  count = 13;  // 11 and 12 never came
  // Together with the START and the END this makes exactly F bytes, so the length is right and
  // only the gap in the counts can condemn the frame.
  for (int i = 0; i < 119; ++i) packet(chunk_middle, P);
  packet(chunk_end, 5760);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(logs.matching("packet gap:"),
            (std::vector<std::string>{"[0123ABCD] packet gap: expected count 11, got 13 (2 dropped)"}));
  const auto dropped = logs.matching("frame dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].rfind("[0123ABCD] frame dropped: packet gap detected (2949120 bytes assembled); host: ", 0), 0u);
  EXPECT_EQ(state->frames_discarded.load(), 1u);

  frame(1);  // the next frame is whole again
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Assembler, CountGoingBackStartsOverSilently) {
  request(CaptureKind::colour);
  count = 10;
  frame(1, 0x11);
  // Frame 1 used the counts 10 to 130, so 131 would be next. A lower count is taken as a restart,
  // not as a gap. If frame 1 were still held, the next one would be reported as taken again.
  count = 5;  // the scanner's count went back: the held frame 1 goes too
  frame(1, 0x22);
  frame(2, 0x33);
  frame(3, 0x44);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].planes[0][0], pixel_of_fill(0x22));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Assembler, NewStartAbandonsTheFrameInProgress) {
  request(CaptureKind::bw);
  packet(chunk_start, P, 0x11, 1);
  // Two full packets are in hand when the next START comes, which gives the 49,056 bytes of the
  // message.
  packet(chunk_middle, P);
  frame(1, 0x22);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].planes[0][0], pixel_of_fill(0x22));
  const auto abandoned = logs.matching("abandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(
      abandoned[0].rfind("[0123ABCD] frame abandoned: 49056 bytes discarded at new START chunk; host: 250/256", 0), 0u);
  EXPECT_EQ(state->frames_abandoned.load(), 1u);
}

TEST_F(Assembler, RetakeEmptiesTheFrameAndTheScannerResendsIt) {
  request(CaptureKind::bw);
  packet(chunk_start, P, 0x11, 1);
  packet(chunk_middle, P);
  // The payload of the retake packet counts in the message, 2 x 24,528 + 100 = 49,156, but the
  // frame is emptied. A retake is counted apart from the frames discarded on the host.
  packet(chunk_retake, 100);
  frame(1, 0x33);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].planes[0][0], pixel_of_fill(0x33));
  EXPECT_EQ(
      logs.matching("retaken"),
      (std::vector<std::string>{"[0123ABCD] frame bad at the scanner (49156 of 2949120 bytes); it is being retaken"}));
  EXPECT_EQ(state->frames_retaken.load(), 1u);
  EXPECT_EQ(state->frames_discarded.load(), 0u);
}

TEST_F(Assembler, UnknownChunkPositionIsIgnored) {
  request(CaptureKind::bw);
  packet(chunk_start, P, 0x11, 1);
  // The payload must not enter the frame, which would otherwise be P bytes too long. The packet
  // still uses up its count and is consumed, so no gap is seen after it.
  packet(7, P);
  for (int i = 0; i < 119; ++i) packet(chunk_middle, P);
  packet(chunk_end, 5760);
  EXPECT_EQ(taken().size(), 1u);
  EXPECT_EQ(logs.matching("unknown"), (std::vector<std::string>{"[0123ABCD] unknown chunk position: 7"}));
  EXPECT_EQ(state->transfers_consumed.load(), fed);
}

TEST_F(Assembler, FrameInUnevenPacketsUnpacksAsItsJoinedBytes) {
  // The assembler reads a frame from its packets where they lie: packets
  // that split pixel pairs and rows must give the plane of the frame's
  // bytes in order, whether the reader copied their payloads out, handed
  // on the transfers they came in (the payload after the header, the rest
  // of the transfer unused), or did either from packet to packet.
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(F);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const auto expected = unpack_raw12_rotated_reference(bytes, 3840, 512);
  // Two pixels share three bytes, so the 1 and the 2 split a pair between packets. P, P - 3 and
  // 5,760 are multiples of three, but the 7 leaves one byte over, so each round of seven sizes
  // begins one byte further into a pair than the last.
  const std::vector<size_t> sizes{P, 1, 2, P - 3, 5760, 7, P};
  enum class Held { copies, transfers, both };
  for (Held held : {Held::copies, Held::transfers, Held::both}) {
    SCOPED_TRACE(static_cast<int>(held));
    request(CaptureKind::bw);
    size_t at = 0;
    for (size_t i = 0; at < F; ++i) {
      // The last packet takes what is left: after 37 rounds of 79,351 bytes that is 13,133, sent
      // as the END.
      const size_t n = std::min<size_t>(sizes[i % sizes.size()], F - at);
      const bool last = at + n == F;
      AssemblerInput input{{}, count++, i == 0 ? chunk_start : (last ? chunk_end : chunk_middle), 1};
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
      if (held == Held::copies || (held == Held::both && i % 2 == 0)) {
        input.payload.assign(from, from + static_cast<std::ptrdiff_t>(n));
      } else {
        input.transfer = usb::TransferBuffer::ordinary(transfer_size);
        // The whole transfer is filled first, header included, so reading from the wrong offset or
        // past the payload would bring 0xEE bytes into the plane.
        std::fill_n(input.transfer.bytes().begin(), transfer_size, uint8_t{0xEE});
        std::copy_n(from, n, input.transfer.bytes().begin() + packet_header_bytes);
        input.transfer_payload = n;
      }
      assembler->feed(std::move(input));
      at += n;
    }
    auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].planes.size(), 1u);
    ASSERT_EQ(got[0].planes[0].size(), expected.size());
    // Differences are summed and checked once, as an expectation for each of nearly two million
    // pixels could flood the output.
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) wrong += got[0].planes[0][i] != expected[i];
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(Assembler, BufferNeverHoldsMoreThanOneFrame) {
  request(CaptureKind::bw);
  // A lost END: the next frame's MIDDLE packets run on into this one.
  packet(chunk_start, P, 0x11, 1);
  // Far more than a frame's worth of packets. The buffer stays within F, yet the bytes go on being
  // counted: 301 x 24,528 + 5,760 = 7,388,688, the length the message gives.
  for (int i = 0; i < 300; ++i) {
    packet(chunk_middle, P);
    ASSERT_LE(assembler->buffered_bytes(), F);
  }
  packet(chunk_end, 5760);
  EXPECT_EQ(assembler->buffered_bytes(), 0u);
  EXPECT_EQ(logs.matching("frame dropped")[0].rfind(
                "[0123ABCD] frame dropped: expected 2949120 bytes, got 7388688 (+4439568 bytes)", 0),
            0u);
  // Packets without a START run into an empty buffer and end in a dropped frame too.
  for (int i = 0; i < 130; ++i) packet(chunk_middle, P);
  // The 130 packets hold 3,188,640 bytes, already more than a frame, so the empty END finds too
  // much and the frame is dropped.
  packet(chunk_end, 0);
  EXPECT_EQ(state->frames_discarded.load(), 2u);
  EXPECT_TRUE(taken().empty());
}

TEST_F(Assembler, SingleFramesSendsEveryCompleteFrame) {
  request(CaptureKind::colour);
  single_frames->store(true);
  frame(1, 0x11);
  frame(2, 0x22, F, 0x5A);
  frame(3, 0x33);
  // A colour position has three frames, but single frames are not checked against that, nor for
  // their order: 5 after 3 is sent on without a warning.
  frame(5, 0x55);
  auto got = taken();
  ASSERT_EQ(got.size(), 4u);
  const std::vector<uint32_t> numbers{1, 2, 3, 5};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].planes.size(), 1u);
    EXPECT_EQ(got[i].frame_number, numbers[i]);
    EXPECT_EQ(got[i].kind, CaptureKind::colour);
    EXPECT_EQ(got[i].width, 512u);
    EXPECT_EQ(got[i].capture_serial, i + 1);
  }
  EXPECT_EQ(got[1].start_byte1, 0x5Au);
  EXPECT_EQ(got[1].planes[0][0], pixel_of_fill(0x22));

  // Lowered, grouping resumes with an empty set.
  single_frames->store(false);
  frame(1);
  frame(2);
  frame(3);
  got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].planes.size(), 3u);
  EXPECT_EQ(got[0].frame_number, 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Assembler, NewRequestDropsTheHalfPositionSilently) {
  request(CaptureKind::colour);
  frame(1);
  frame(2);
  // Two of the three colour frames are in hand. The change of request drops them without a line,
  // unlike a position cut short within the same request.
  request(CaptureKind::bw_hdr8);  // the next START carries request 2
  frame(1, 0x44);
  frame(2, 0x55);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request, 2u);
  EXPECT_EQ(got[0].kind, CaptureKind::bw_hdr8);
  ASSERT_EQ(got[0].planes.size(), 2u);
  EXPECT_EQ(got[0].planes[0][0], pixel_of_fill(0x44));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Assembler, ClosedCaptureChannelRestoresTheQueuedCount) {
  request(CaptureKind::bw);
  // With the receiver closed the send fails. The capture still counts as sent, but the queued
  // count is taken back, since nobody will ever receive it and lower the count.
  captures.close();
  frame(1);
  EXPECT_EQ(state->captures_sent.load(), 1u);
  EXPECT_EQ(state->queued_captures.load(), 0u);
}

TEST_F(Assembler, ReportsOnceAMinute) {
  request(CaptureKind::bw);
  // Only the START sees 17 transfers in flight, and the report must keep that lowest value
  // although the later packets bring 250.
  in_flight = 17;
  packet(chunk_start, P, 0x11, 1);
  in_flight = 250;
  // One wait of 4,321 microseconds, inside the frame, becomes the 4.3 ms of the report.
  gap_us = 4321;
  packet(chunk_middle, P);
  gap_us = 100;
  for (int i = 0; i < 118; ++i) packet(chunk_middle, P);
  packet(chunk_end, 5760);  // first frame end: the window starts now
  now += 30s;
  packet(chunk_start, P, 0x11, 1);
  // A retake counts as a frame's end too, so the report speaks of 3 frames: two whole ones and
  // this one.
  packet(chunk_retake, 0);
  state->transfer_errors.store(2);
  state->queue_short_by.store(3);
  // The clock is now 61 seconds past the first frame's end, so the next frame to end brings the
  // report.
  now += 31s;
  frame(1);
  EXPECT_EQ(logs.matching("USB over"),
            (std::vector<std::string>{
                "[0123ABCD] USB over the last 3 frames: 17/256 transfers in flight at the lowest, 4.3 ms the longest "
                "wait inside a frame, 0 transfers already complete at the most on waking, 2 transfer errors, queue "
                "short by 3 now; the scanner retook 1 frames"}));
  // A new window: the next report comes a minute later, not at the next frame.
  now += 59s;
  frame(1);
  EXPECT_EQ(logs.matching("USB over").size(), 1u);
  now += 2s;
  frame(1);
  EXPECT_EQ(logs.matching("USB over").size(), 2u);
  // The second window covers just the two frames since the first report. Its lowest value is 250
  // and not 17, so the values start anew with each window.
  EXPECT_EQ(logs.matching("USB over")[1].rfind("[0123ABCD] USB over the last 2 frames: 250/256", 0), 0u);
}

TEST(UsbReport, FirstReportComesAMinuteAfterTheFirstFrameEnd) {
  StreamState state(velket_135(), 256);
  UsbReportWindow window;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  // Each call stands for the end of one frame. The first starts the window, and the third falls
  // exactly a minute later, which is enough for a report.
  EXPECT_FALSE(take_usb_report(window, state, t0));
  EXPECT_FALSE(take_usb_report(window, state, t0 + 59999ms));
  auto text = take_usb_report(window, state, t0 + 60s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "USB over the last 3 frames: 0/256 transfers in flight at the lowest, 0.0 ms the longest wait inside a "
            "frame, 0 transfers already complete at the most on waking, 0 transfer errors, queue short by 0 now; the "
            "scanner retook 0 frames");
  // Giving a report starts the next window at that moment with no frames counted. No packet was
  // fed, so the lowest number in flight reads 0.
  EXPECT_EQ(window.frames, 0u);
  EXPECT_EQ(window.start, t0 + 60s);
}

TEST(AssemblerThread, SummaryWhenTheReaderClosesTheChannel) {
  testing::LogCapture logs;
  auto state = std::make_shared<StreamState>(velket_135(), 256);
  auto [input_tx, input_rx] = chan::bounded<AssemblerInput>(assembler_channel_capacity(velket_135()));
  auto [capture_tx, capture_rx] = chan::unbounded<CaptureFrame>();
  auto thread = spawn_named(
      ThreadSpec{"velket-assembler"},
      [rx = std::make_shared<chan::Receiver<AssemblerInput>>(std::move(input_rx)), tx = capture_tx, state]() mutable {
        run_frame_assembler(std::move(*rx), std::move(tx), tag, std::make_shared<std::atomic<bool>>(false), state);
      });
  ASSERT_TRUE(thread.ok());
  // The thread has its own copy of this sender; the test lets go of the one it no longer needs.
  capture_tx = {};
  // The closed input is what ends the thread. With this sender still alive, the join below would
  // wait forever.
  input_tx = {};  // the reader is gone before any frame came
  thread->join();
  EXPECT_EQ(logs.matching("stream ended"),
            (std::vector<std::string>{
                "[0123ABCD] USB stream ended after 0 frames: 0 discarded short or gapped, 0 abandoned unfinished, 0 "
                "retaken by the scanner; host: 0/256 transfers in flight at the lowest, 0.0 ms the longest wait "
                "inside a frame, 0 transfers already complete at the most on waking, 0 transfer errors, queue short "
                "by 0 at the end"}));
  EXPECT_FALSE(std::holds_alternative<CaptureFrame>(capture_rx.try_recv()));
}

TEST_F(Assembler, SummaryCountsTheWholeStream) {
  request(CaptureKind::bw);
  frame(1);
  packet(chunk_start, P, 0x11, 1);
  frame(1, 0x11, F - P);
  // This frame is started and then retaken. The four frames of the summary are the two whole ones,
  // the short one and this one; the START abandoned before the short frame is counted only as
  // abandoned.
  packet(chunk_start, P, 0x11, 1);
  packet(chunk_retake, 0);
  state->transfer_errors.store(5);
  state->queue_short_by.store(2);
  gap_us = 7000;
  frame(1);
  // The frame still open at `finish` adds to none of the numbers: one abandoned frame is reported,
  // not two.
  packet(chunk_start, P, 0x11, 1);  // a frame in progress is dropped without a line
  assembler->finish();
  EXPECT_EQ(logs.matching("stream ended"),
            (std::vector<std::string>{
                "[0123ABCD] USB stream ended after 4 frames: 1 discarded short or gapped, 1 abandoned unfinished, 1 "
                "retaken by the scanner; host: 250/256 transfers in flight at the lowest, 7.0 ms the longest wait "
                "inside a frame, 0 transfers already complete at the most on waking, 5 transfer errors, queue short "
                "by 2 at the end"}));
}

}  // namespace
}  // namespace ostrel::scanners
