// The sensing block: its decoding, its refusal while a request is pending,
// and the reason the LEDs are held off.
#include "scanners/sensing.h"

#include "scanners/capture_requests.h"
#include "session_fixture.h"

namespace ostrel::scanners {
namespace {

namespace emu = usb::emu;

// Builds a 44-byte block in which every byte is the fill, then overwrites the listed offsets.
// Offsets are not checked, so each must be below 44.
std::vector<uint8_t> block(std::initializer_list<std::pair<size_t, uint8_t>> bytes, uint8_t fill = 0) {
  std::vector<uint8_t> b(44, fill);
  for (auto [at, v] : bytes) b[at] = v;
  return b;
}

TEST(SensingBlock, Decoding) {
  // Values are little-endian, low byte first. Bytes 32 and 33 give 0x02E4 = 740 tenths, or 74.0
  // °C; 0xFFF6 is signed, -10 tenths, or -1.0 °C; 0x0CE4 is 3300 mV, or 3.3 V.
  const auto plain = block({{32, 0xE4}, {33, 0x02}, {34, 0xF6}, {35, 0xFF}, {36, 0xE4}, {37, 0x0C}, {40, 7}});
  auto s = decode_sensing_block(plain);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->backlight_c, 74.0f);
  EXPECT_EQ(s->ballast_c, -1.0f);
  EXPECT_FLOAT_EQ(s->cc1_v, 3.3f);
  EXPECT_EQ(s->cc2_v, 0.0f);
  EXPECT_EQ(s->mux_sel, 7);
  EXPECT_FALSE(s->ntc_open || s->leds_blocked || s->aux_flag);

  struct Flags {
    uint8_t b41, b42;
    bool ntc, blocked, aux;
  };
  // Byte 41 carries two flags: bit 0 is the open sensor, bit 1 the block on the LEDs. 0xFC sets
  // its six other bits and must raise neither.
  for (const Flags f : {Flags{0x03, 0, true, true, false}, Flags{0xFC, 0, false, false, false},
                        Flags{0x02, 0x80, false, true, true}}) {
    auto d = decode_sensing_block(block({{41, f.b41}, {42, f.b42}}));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->ntc_open, f.ntc);
    EXPECT_EQ(d->leds_blocked, f.blocked);
    EXPECT_EQ(d->aux_flag, f.aux);
  }
  // No reading in either sensor; the bytes the host ignores change nothing.
  auto none = decode_sensing_block(block({{32, 0x00}, {33, 0x80}, {34, 0x00}, {35, 0x80}, {36, 0x10}, {43, 9}}, 0xAA));
  ASSERT_TRUE(none.ok());
  // 0x8000 marks a missing reading and must come out as no value, not as -3276.8 °C.
  EXPECT_FALSE(none->backlight_c.has_value());
  EXPECT_FALSE(none->ballast_c.has_value());
  // The voltage is unsigned: 0xAA10 is 43536 mV, which a signed reading would turn negative.
  EXPECT_FLOAT_EQ(none->cc1_v, static_cast<float>(0xAA10) / 1000.0f);
  // 0x7FFF, the largest signed value, is still a real temperature.
  auto high = decode_sensing_block(block({{32, 0xFF}, {33, 0x7F}}));
  EXPECT_FLOAT_EQ(*high->backlight_c, 3276.7f);

  const auto short_block = decode_sensing_block(std::vector<uint8_t>(43, 0));
  ASSERT_FALSE(short_block.ok());
  EXPECT_EQ(short_block.error().text(), "expected 44 bytes from device");
}

// The hotter of the two sensors is named, rounded to whole degrees: 62.0 and 95.6 give 96. An open
// sensor takes precedence over heat, and without the block there is no reason, even at 120 °C.
TEST(SensingBlock, HoldReason) {
  struct Case {
    ScannerSensing s;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases{
      {{81.4f, 62.0f, 0, 0, false, false, true, 0}, "the backlight is too hot (81 °C); it fires again below 80 °C"},
      {{62.0f, 95.6f, 0, 0, false, false, true, 0}, "the backlight is too hot (96 °C); it fires again below 80 °C"},
      {{std::nullopt, 82.0f, 0, 0, false, false, true, 0},
       "the backlight is too hot (82 °C); it fires again below 80 °C"},
      {{81.4f, 62.0f, 0, 0, false, true, true, 0}, "the backlight's temperature sensor is not connected"},
      {{120.0f, 120.0f, 0, 0, false, true, false, 0}, std::nullopt},
      // No temperature at all: the sentence without a number.
      {{std::nullopt, std::nullopt, 0, 0, false, false, true, 0},
       "the backlight is too hot; it fires again below 80 °C"},
  };
  for (const Case& c : cases) EXPECT_EQ(led_hold_reason(c.s), c.reason);
}

class SensingRead : public testing::SessionTest {};

TEST_F(SensingRead, RefusedWhileARequestIsPending) {
  // With no stream running the read succeeds, so the later refusal can only come from the pending
  // request.
  auto first = read_scanner_sensing_blocking(*session);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->backlight_c, 35.0f);
  EXPECT_EQ(first->ballast_c, 30.0f);
  EXPECT_FLOAT_EQ(first->cc1_v, 1.65f);

  ASSERT_TRUE(velket_start_stream(*session, static_cast<uint8_t>(CaptureKind::bw), false).ok());
  // Empties the log of the first read's request, so that the check for 0x17 below sees only what
  // the refused read sent: nothing.
  emu::clear_requests();
  const auto refused = read_scanner_sensing_blocking(*session);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the scanner's sensing cannot be read while it streams");
  EXPECT_TRUE(sent(0x17).empty());

  ASSERT_TRUE(velket_stop_stream(*session).ok());
  // Both temperatures are the missing-reading mark while the LEDs are held off, so the reason must
  // do without a number.
  emu::set_sensing({0x8000, 0x8000, false, true});
  auto held = read_scanner_sensing_blocking(*session);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(led_hold_reason(*held), "the backlight is too hot; it fires again below 80 °C");
}

}  // namespace
}  // namespace ostrel::scanners
