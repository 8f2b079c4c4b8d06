// The film window's arrows and its stream watchdog, driven with made-up
// times.
#include "gui/scan/film_window/film_jog.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::gui {
namespace {

// Plays the film window's arrow logic and its stream watchdog against made-up clock values, so
// nothing waits for real time. A row of the jog table is a series of frames: the arrow held, the
// second it is seen and the move or feed command expected back. One FilmJog is carried through a
// row, so the order and times of its steps matter, and the next row starts with a new one. The
// watchdog test keeps one StreamWatch to its end and sets started_ms by hand, in place of a caller
// that restarts the stream.
struct Step {
  std::optional<float> pressed;
  double at;
  std::optional<float> move;
  std::optional<float> feed;
  bool focused = true;
};

TEST(FilmJog, TapsMoveOnceAndHoldsFeedUntilRelease) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a tap on ▶ moves +1 and never feeds",
       {{1.0f, 0.0, {}, {}}, {1.0f, 0.1, {}, {}}, {std::nullopt, 0.2, 1.0f, {}}, {std::nullopt, 0.5, {}, {}}}},
      {"a tap on ◀ moves -1", {{-1.0f, 0.0, {}, {}}, {std::nullopt, 0.24, -1.0f, {}}}},
      {"a hold of 0.3 s on ▶ feeds +100 after 0.25 s and 0 on release",
       {{1.0f, 0.0, {}, {}},
        {1.0f, 0.2, {}, {}},
        {1.0f, 0.25, {}, 100.0f},
        {1.0f, 0.3, {}, {}},
        {std::nullopt, 0.31, {}, 0.0f}}},
      {"a hold on ◀ feeds -100", {{-1.0f, 0.0, {}, {}}, {-1.0f, 0.4, {}, -100.0f}, {std::nullopt, 0.5, {}, 0.0f}}},
      {"going from one arrow to the other starts a new press",
       {{1.0f, 0.0, {}, {}},
        {1.0f, 0.3, {}, 100.0f},
        {-1.0f, 0.35, {}, 0.0f},
        {-1.0f, 0.7, {}, -100.0f},
        {std::nullopt, 0.8, {}, 0.0f}}},
      {"a lost focus stops the feed, and the arrow counts again only once let go",
       {{1.0f, 0.0, {}, {}},
        {1.0f, 0.3, {}, 100.0f},
        {1.0f, 0.35, {}, 0.0f, false},
        {1.0f, 0.4, {}, {}},
        {1.0f, 0.8, {}, {}},
        {std::nullopt, 0.85, {}, {}},
        {1.0f, 0.9, {}, {}},
        {std::nullopt, 1.0, 1.0f, {}}}},
      {"a frame long after the last one that saw the arrow down stops the feed",
       {{-1.0f, 0.0, {}, {}},
        {-1.0f, 0.3, {}, -100.0f},
        {-1.0f, 33.0, {}, 0.0f},
        {-1.0f, 33.4, {}, {}},
        {std::nullopt, 33.5, {}, {}}}},
  };
  for (const auto& c : cases) {
    FilmJog jog;
    for (const Step& s : c.steps) {
      const JogCommands out = jog_step(jog, s.pressed, s.at, s.focused);
      EXPECT_EQ(out.move, s.move) << c.what << " at " << s.at;
      // No feed and a feed of 0 differ: after +100 at 0.25 s the held frame at 0.3 s expects no
      // command, and the release at 0.31 s expects 0, which stops the film.
      EXPECT_EQ(out.feed, s.feed) << c.what << " at " << s.at;
    }
    EXPECT_FALSE(jog.held) << c.what;
    EXPECT_EQ(jog.feed_speed, 0.0f) << c.what;
  }
}

TEST(StreamWatch, RestartsAfterTheAllowanceAtMostThreeTimesUntilDataComes) {
  StreamWatch w;
  EXPECT_EQ(watch_stream(w, 50'000, 0, 1000), std::nullopt) << "a stream never started is not watched";
  w.started_ms = 1000;
  EXPECT_EQ(watch_stream(w, 4999, 0, 1000), std::nullopt) << "silent for less than the allowance and 3 s";
  // The limit is the allowance plus 3000 ms, counted from the start: 1000 + 1000 + 3000 = 5000.
  EXPECT_EQ(watch_stream(w, 5000, 0, 1000), 1u);
  w.started_ms = 5000;  // the restart
  EXPECT_EQ(watch_stream(w, 8999, 0, 1000), std::nullopt);
  EXPECT_EQ(watch_stream(w, 9000, 0, 1000), 2u);
  w.started_ms = 9000;
  EXPECT_EQ(watch_stream(w, 13'000, 0, 1000), 3u);
  w.started_ms = 13'000;
  EXPECT_EQ(watch_stream(w, 17'000, 0, 1000), std::nullopt) << "the fourth silence gives up";
  EXPECT_TRUE(w.given_up);
  EXPECT_EQ(watch_stream(w, 60'000, 0, 1000), std::nullopt) << "given up stays given up";
  // Data after the last start resets both.
  EXPECT_EQ(watch_stream(w, 60'001, 60'000, 1000), std::nullopt);
  EXPECT_EQ(w.attempts, 0u);
  EXPECT_FALSE(w.given_up);
  // The silence now counts from the last data, 60'000 + 4000 = 64'000, and the attempts begin at 1
  // again.
  EXPECT_EQ(watch_stream(w, 64'000, 60'000, 1000), 1u);
}

}  // namespace
}  // namespace ostrel::gui
