#include "scanners/model.h"
#include "scanners/stream_state.h"

#include <gtest/gtest.h>

namespace ostrel::scanners {
namespace {

TEST(ModelTable, Velket135) {
  const VelketModel& m = velket_135();
  ASSERT_EQ(velket_models().size(), 1u);
  EXPECT_EQ(&velket_models()[0], &m);
  EXPECT_EQ(m.id, "velket-135");
  EXPECT_EQ(m.name, "Velket 135");
  EXPECT_EQ(m.code, "VQ135V1");
  ASSERT_EQ(m.product_ids.size(), 1u);
  EXPECT_EQ(m.product_ids[0], 0x00C3);
  EXPECT_EQ(m.row_pixels, 3840u);
  EXPECT_EQ(m.capture_rows, 512u);
  EXPECT_EQ(m.readout_us, 11470u);
  EXPECT_EQ(m.frame_overhead_us, 16200u);
  EXPECT_EQ(m.step_columns, 260u);
  EXPECT_EQ(m.step_travel, 4.46f);
  EXPECT_EQ(m.pixels_per_mm, 155.0f);
  EXPECT_EQ(m.expected_overlap_px, 312u);
  EXPECT_EQ(m.roll_height_mm, 24.0f);
  EXPECT_EQ(m.second_product_id, 0x00C4);

  EXPECT_EQ(frame_bytes(m), 2'949'120u);
  EXPECT_NEAR(static_cast<float>(m.step_columns) / m.step_travel, 58.295963f, 1e-5f);
  EXPECT_EQ(packets_per_frame(m), 121u);
  EXPECT_EQ(assembler_channel_capacity(m), 2048u);
}

TEST(ModelTable, BothProductIdsGiveTheOneModel) {
  struct Case {
    uint16_t vendor;
    uint16_t product;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{0x34B4, 0x00C3, true},
                                         {0x34B4, 0x00C4, true},
                                         {0x34B4, 0x00C0, false},
                                         {0x34B4, 0x00C5, false},
                                         {0x04B4, 0x00C3, false}}) {
    const VelketModel* m = model_for_usb_ids(c.vendor, c.product);
    EXPECT_EQ(m != nullptr, c.found) << std::hex << c.vendor << ":" << c.product;
    if (m != nullptr) {
      EXPECT_EQ(m->id, "velket-135");
    }
  }
}

TEST(StreamState, FreshRecordHoldsOnlyWhatTheSessionGives) {
  const auto epoch = std::chrono::steady_clock::now();
  StreamState s(velket_135(), 256, epoch);
  EXPECT_EQ(s.epoch, epoch);
  EXPECT_EQ(&s.model, &velket_135());
  EXPECT_EQ(s.queue_depth, 256u);
  for (uint64_t v : {s.queued_captures.load(), s.captures_sent.load(), s.request_started_ms.load(),
                     s.last_transfer_ms.load(), s.request_expected_ms.load(), s.transfers_received.load(),
                     s.transfers_consumed.load()}) {
    EXPECT_EQ(v, 0u);
  }
  for (uint32_t v : {s.discards_in_a_row.load(), s.frames_discarded.load(), s.frames_retaken.load(),
                     s.frames_abandoned.load(), s.transfer_errors.load(), s.queue_short_by.load(),
                     s.request_kind.load(), s.request_seq.load()}) {
    EXPECT_EQ(v, 0u);
  }
}

TEST(StreamState, ClockNeverReadsZero) {
  using namespace std::chrono_literals;
  const auto epoch = std::chrono::steady_clock::now();
  StreamState s(velket_135(), 256, epoch);
  EXPECT_EQ(stream_clock_ms(s, epoch - 5ms), 1u);
  EXPECT_EQ(stream_clock_ms(s, epoch), 1u);
  EXPECT_EQ(stream_clock_ms(s, epoch + 999us), 1u);
  EXPECT_EQ(stream_clock_ms(s, epoch + 1500ms), 1501u);
}

TEST(StreamState, SessionFlagsStartLoweredAndApart) {
  SessionFlags f = make_session_flags();
  EXPECT_FALSE(f.stop->load());
  EXPECT_FALSE(f.stream_dead->load());
  EXPECT_FALSE(f.single_frames->load());
  f.stream_dead->store(true);
  EXPECT_FALSE(f.stop->load());
  EXPECT_FALSE(f.single_frames->load());
}

}  // namespace
}  // namespace ostrel::scanners
