// The emulated scanner's fast film renderer against its per-step reference:
// the same transmission in every channel of every column, the same RAW12
// bytes in every frame, bit for bit.
#include "scanners/usb/emu/film_render_reference.h"
#include "scanners/usb/emu/film_layout.h"
#include "scanners/usb/emu/film_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::usb::emu {
namespace {

FilmSpec roll(FilmProcess process) {
  FilmSpec f;
  f.process = process;
  return f;
}

const char* name(FilmProcess p) {
  switch (p) {
    case FilmProcess::c41: return "C-41";
    case FilmProcess::slide: return "slide";
    case FilmProcess::bw: return "B&W";
  }
  return "?";
}

// The first value at which the two differ, if any.
template <typename T>
std::optional<size_t> first_difference(const std::vector<T>& a, const std::vector<T>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return i;
  }
  return std::nullopt;
}

// The roll columns worth comparing: both ends of the roll and just beyond,
// the edges of the leader, of every frame and gap, a run of neighbours across
// the scene lattices' cells, the edges of the chart's patches, and the middle
// of every dust spot and the scratch.
std::vector<int64_t> columns_of(const FilmSpec& f) {
  const int64_t length = roll_columns(f);
  std::vector<int64_t> cs = {-2, -1, 0, 1, 2, f.leader - 1, f.leader, length - 2, length - 1, length, length + 1};
  for (uint32_t i = 0; i < f.frames; ++i) {
    const int64_t f0 = frame_start_column(f, i);
    for (int64_t c : {f0 - 1, f0, f0 + 1, f0 + film_frame_columns - 1, f0 + film_frame_columns}) cs.push_back(c);
  }
  for (int64_t c = frame_start_column(f, 1) + 1010; c < frame_start_column(f, 1) + 1050; ++c) cs.push_back(c);
  film::Layout layout;
  film::build_layout(layout, f, 1);
  namespace roll = scanners::emulated_roll;
  for (uint32_t k = 0; k < roll::chart_columns; ++k) {
    const int64_t u0 = frame_start_column(f, roll::chart_frame) + roll::patch_square(k).u0;
    for (int64_t c : {u0 - 1, u0, u0 + roll::patch_size / 2}) cs.push_back(c);
  }
  for (const film::Shape& s : layout.dust) cs.push_back((s.c0 + s.c1) / 2);
  if (layout.scratch) {
    for (int64_t c : {layout.scratch_c0, layout.scratch_c0 + 1999, layout.scratch_c1 - 1}) cs.push_back(c);
  }
  // Walk back over some of them: the fast form keeps state between columns.
  for (size_t i = cs.size(); i-- > cs.size() - 20;) cs.push_back(cs[i]);
  return cs;
}

TEST(FilmRenderReference, EveryChannelOfTheRollsColumnsMatchesTheReference) {
  for (FilmProcess process : {FilmProcess::c41, FilmProcess::slide, FilmProcess::bw}) {
    const FilmSpec f = roll(process);
    FilmRenderer fast;
    std::vector<uint16_t> reference(4 * size_t{sensor_columns});
    std::vector<uint16_t> drawn(sensor_columns);
    size_t compared = 0;
    for (int64_t c : columns_of(f)) {
      render_column_reference(&f, c, reference);
      // The channels in turn, one column at a time, as a stream of one LED
      // and a stream of several would ask for them.
      for (int ch = 0; ch < 4; ++ch) {
        // The fast form keeps a column from its last row to its first.
        const uint16_t* got = fast.column(&f, 7, c, ch);
        drawn.assign(std::make_reverse_iterator(got + sensor_columns), std::make_reverse_iterator(got));
        const std::vector<uint16_t> want(reference.begin() + ch * sensor_columns,
                                         reference.begin() + (ch + 1) * sensor_columns);
        const auto at = first_difference(drawn, want);
        ASSERT_FALSE(at.has_value()) << name(process) << " column " << c << " channel " << ch << " row " << *at << ": "
                                     << drawn[*at] << " drawn, " << want[*at] << " in the reference";
        ++compared;
      }
    }
    EXPECT_GT(compared, 4u * 100u) << name(process);
  }
}

struct FrameCase {
  std::optional<FilmProcess> process;  // none: the gate is empty
  double position;
  double rotation_deg;
  uint8_t led;
  uint32_t exposure_us;
  uint64_t frame_counter;
};

TEST(FilmRenderReference, FramesMatchTheReferenceByteForByte) {
  const int64_t length = roll_columns(FilmSpec{});
  const int64_t frame2 = frame_start_column(FilmSpec{}, 2);
  const FrameCase cases[] = {
      // The roll's start: the bare gate, the leading edge and the leader, in
      // each LED at the C-41 Zero pulses (green and blue extended).
      {FilmProcess::c41, -600, 0.15, 0, 3460, 1},
      {FilmProcess::c41, -300, 0.15, 1, 6340 * 4, 2},
      {FilmProcess::c41, -100, 0.15, 2, 11900, 3},
      {FilmProcess::c41, 0, 0.15, 3, 600, 4},
      // Into the first frame, a fractional position, the other rotation.
      {FilmProcess::c41, 1300.6, -0.3, 1, 6340, 5},
      // Across a frame and gap with the scratch, a steep rotation.
      {FilmProcess::c41, static_cast<double>(frame2 + 5500), 1.0, 2, 11900 * 4, 6},
      // The roll's end and past it: the long exposure clips.
      {FilmProcess::c41, static_cast<double>(length - 300), 0.15, 0, 1'000'000, 7},
      // Slide: the fogged leader into a frame; its dense rebate.
      {FilmProcess::slide, 1200, 0.15, 1, 20'000, 8},
      {FilmProcess::slide, static_cast<double>(frame2 + 3100), 0.0, 3, 900, 9},
      // B&W: infrared follows the silver; luminance of the three scene channels.
      {FilmProcess::bw, static_cast<double>(frame2 + 3000), 0.5, 3, 5'000, 10},
      {FilmProcess::bw, static_cast<double>(frame2 + 100), -0.15, 0, 2'500, 11},
      // No exposure; and the empty gate.
      {FilmProcess::c41, 4000, 0.15, 2, 0, 12},
      {std::nullopt, 0, 0.15, 0, 1680, 13},
  };
  FilmRenderer fast;
  std::vector<uint8_t> drawn(raw_frame_bytes), reference(raw_frame_bytes);
  for (const FrameCase& k : cases) {
    const std::optional<FilmSpec> f = k.process ? std::optional<FilmSpec>(roll(*k.process)) : std::nullopt;
    const FrameRender frame{f ? &*f : nullptr,
                            k.process ? static_cast<uint64_t>(*k.process) + 1 : 0,
                            k.position,
                            k.rotation_deg,
                            k.led,
                            k.exposure_us,
                            k.frame_counter};
    std::fill(drawn.begin(), drawn.end(), uint8_t{0x5a});
    std::fill(reference.begin(), reference.end(), uint8_t{0xa5});
    fast.render(frame, drawn);
    render_frame_reference(frame, reference);
    const auto at = first_difference(drawn, reference);
    const std::string what = std::string(k.process ? name(*k.process) : "empty gate") + " at " +
                             std::to_string(k.position) + ", LED " + std::to_string(k.led) + ", " +
                             std::to_string(k.exposure_us) + " us, " + std::to_string(k.rotation_deg) + " deg";
    EXPECT_FALSE(at.has_value()) << what << ": byte " << *at << " (sensor row " << *at / (sensor_columns * 3 / 2)
                                 << ") is " << int{drawn[*at]} << ", the reference " << int{reference[*at]};
  }
}

// The stream draws a frame a few rows at a time as its packets go out, in
// uneven pieces (a packet holds 4.26 rows), one rotation after another: each
// piece must fill exactly its rows, and the pieces together the frame the
// reference draws, whichever rotation the frame before had.
TEST(FilmRenderReference, FramesDrawnInPiecesOfRowsMatchTheReference) {
  const FilmSpec f = roll(FilmProcess::c41);
  const double position = static_cast<double>(frame_start_column(f, 1) + 700);
  const size_t row_bytes = size_t{sensor_columns} * 3 / 2;
  FilmRenderer fast;
  std::vector<uint8_t> drawn(raw_frame_bytes), reference(raw_frame_bytes);
  uint64_t counter = 20;
  for (double rotation : {0.15, 1.0, -0.3, 0.15}) {
    const FrameRender frame{&f, 1, position, rotation, 1, 6340, counter++};
    render_frame_reference(frame, reference);
    std::fill(drawn.begin(), drawn.end(), uint8_t{0x5a});
    // The rows of each piece are drawn, and none after them yet.
    uint32_t first = 0;
    for (uint32_t rows : {0u, 4u, 5u, 1u, 4u, 97u, 3u}) {
      const uint32_t end = first + rows;
      fast.render_rows(frame, first, end, drawn);
      const auto at = first_difference(std::vector<uint8_t>(drawn.begin(), drawn.begin() + end * row_bytes),
                                       std::vector<uint8_t>(reference.begin(), reference.begin() + end * row_bytes));
      ASSERT_FALSE(at.has_value()) << rotation << " deg, rows to " << end << ": byte " << *at << " (row "
                                   << *at / row_bytes << ") differs from the reference";
      EXPECT_TRUE(std::all_of(drawn.begin() + end * row_bytes, drawn.end(), [](uint8_t b) { return b == 0x5a; }))
          << rotation << " deg: a piece to row " << end << " wrote past it";
      first = end;
    }
    // The rest in one piece whose end lies past the frame's last row.
    fast.render_rows(frame, first, sensor_rows + 40, drawn);
    const auto at = first_difference(drawn, reference);
    EXPECT_FALSE(at.has_value()) << rotation << " deg: byte " << *at << " (row " << *at / row_bytes
                                 << ") differs from the reference";
  }
}

}  // namespace
}  // namespace ostrel::usb::emu
