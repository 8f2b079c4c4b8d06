// The open roll's small rules on plain values: finding a frame by its
// number, and which film the colour-negative conversions apply to.
#include "roll_model/frame_lookup.h"
#include "roll_model/film_process.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

TEST(FrameLookup, AFrameIsFoundByItsNumberInRollOrder) {
  // Numbers out of roll order, and a frame found but not numbered yet.
  std::vector<pipeline::FrameSpan> frames;
  for (const uint32_t n : {4u, 0u, 2u, 9u}) frames.push_back({static_cast<float>(frames.size()), 0, 0, n, true});
  const struct {
    uint32_t number;
    std::optional<size_t> index;
  } cases[] = {{4, 0}, {0, 1}, {2, 2}, {9, 3}, {3, std::nullopt}, {10, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(frame_index(frames, c.number), c.index);
    const pipeline::FrameSpan* found = find_frame(std::as_const(frames), c.number);
    ASSERT_EQ(found != nullptr, c.index.has_value());
    if (found != nullptr) EXPECT_EQ(found, &frames[*c.index]);
  }
  pipeline::FrameSpan* nine = find_frame(frames, 9);
  ASSERT_NE(nine, nullptr);
  nine->x_start = 77;  // the frame itself, not a copy
  EXPECT_EQ(frames[3].x_start, 77u);
}

TEST(FilmProcess, AnUnknownFilmReadsAsColourNegative) {
  const struct {
    const char* name;
    std::optional<FilmProcess> process;
    bool c41;
  } cases[] = {
      {"no film on record", std::nullopt, true},
      {"C-41", FilmProcess::c41, true},
      {"E-6", FilmProcess::e6, false},
      {"black and white", FilmProcess::bw, false},
  };
  for (const auto& c : cases) {
    SessionJson record;
    if (c.process) {
      record.film.emplace();
      record.film->process = *c.process;
    }
    EXPECT_EQ(roll_is_c41(record), c.c41) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::gui
