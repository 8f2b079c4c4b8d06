// The live dust-detection feed over a roll's frames: whole 512-column
// tiles, small remnants marked fed without a job, frames near the roll's
// end or without levels held back while the scan runs, and the last pass
// up to the roll's end that closes the feed. Jobs are read from the
// receiving end of the scan's channel.
#include "gui/scan/run/live_dust_feed.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float pitch = 5760.0f;

// Frames centred at `centres`, numbered from 1, all with their levels.
RollSession roll_with(uint32_t frontier, const std::vector<float>& centres) {
  RollSession roll;
  roll.frame_length_px = pitch;
  roll.roll_length->store(frontier);
  uint32_t n = 1;
  for (const float c : centres) {
    roll.frames.push_back(
        pipeline::FrameSpan{c, static_cast<uint32_t>(c - pitch / 2), static_cast<uint32_t>(c + pitch / 2), n, false});
    roll.frame_levels[n] = identity_levels();
    ++n;
  }
  return roll;
}

using Span = std::pair<uint32_t, uint32_t>;

std::vector<Span> spans_of(const std::vector<defects::DustJob>& jobs) {
  std::vector<Span> out;
  for (const defects::DustJob& j : jobs) out.emplace_back(j.start, j.end);
  return out;
}

TEST(LiveDustFeed, PassesFeedWholeTilesOfSettledFrames) {
  const std::vector<float> five{3000, 9000, 15000, 21000, 27000};
  struct Case {
    const char* name;
    uint32_t frontier;
    uint32_t fed_to;
    bool final;
    std::vector<Span> jobs;
    uint32_t fed_after;
    bool whole_list;
  };
  // Frontier 40,000: frames centred at or past 40,000 - (2,000 + 2.5 pitch)
  // = 23,600 may still move and wait.
  const Case cases[] = {
      {"live: frames short of the guard",
       40000,
       0,
       false,
       {{0, 6144}, {6144, 12288}, {12288, 17920}, {17920, 24064}},
       24064,
       false},
      {"live: 1,000 columns left are marked fed without a job", 40000, 23064, false, {}, 24064, false},
      {"live: 1,024 columns left make a job", 40000, 23040, false, {{23040, 24064}}, 24064, false},
      {"live: fed frames are not fed again", 40000, 24064, false, {}, 24064, false},
      {"live: the guard moves with the frontier", 26000, 0, false, {{0, 6144}, {6144, 12288}}, 12288, false},
      {"final: up to the frontier, the end cut there", 30000, 24064, true, {{24064, 30000}}, 30000, true},
      {"final: nothing new still covers the list", 30000, 30000, true, {}, 30000, true},
  };
  for (const Case& c : cases) {
    const RollSession roll = roll_with(c.frontier, five);
    const DustFeedPlan plan = plan_dust_feed(roll, c.fed_to, c.final);
    EXPECT_EQ(spans_of(plan.jobs), c.jobs) << c.name;
    EXPECT_EQ(plan.fed_to, c.fed_after) << c.name;
    EXPECT_EQ(plan.whole_list, c.whole_list) << c.name;
    for (const defects::DustJob& j : plan.jobs) {
      EXPECT_EQ(j.start % 512, 0u) << c.name;
      EXPECT_TRUE(j.end % 512 == 0 || j.end == c.frontier) << c.name << ": end " << j.end;
    }
  }
}

TEST(LiveDustFeed, AFrameWithoutLevelsHoldsTheLiveFeed) {
  RollSession roll = roll_with(40000, {3000, 9000, 15000});
  roll.frame_levels.erase(2);
  EXPECT_EQ(spans_of(plan_dust_feed(roll, 0, false).jobs), (std::vector<Span>{{0, 6144}}));
  roll.frame_levels[2] = identity_levels();
  roll.levels_pending.insert(2);
  EXPECT_EQ(spans_of(plan_dust_feed(roll, 0, false).jobs), (std::vector<Span>{{0, 6144}}))
      << "waiting for its levels counts as without";

  // In the last pass a frame the roll's end cut short is passed over; a
  // complete one still holds the feed.
  RollSession cut = roll_with(10000, {3000, 9000});
  cut.frame_levels.erase(2);
  const DustFeedPlan passed = plan_dust_feed(cut, 0, true);
  EXPECT_EQ(spans_of(passed.jobs), (std::vector<Span>{{0, 6144}}));
  EXPECT_TRUE(passed.whole_list);
  RollSession held = roll_with(20000, {3000, 9000});
  held.frame_levels.erase(2);
  EXPECT_FALSE(plan_dust_feed(held, 0, true).whole_list);
}

TEST(LiveDustFeed, AFramePlacedByHandIsFedOnceComplete) {
  RollSession roll = roll_with(30000, {3000, 25000});
  EXPECT_EQ(plan_dust_feed(roll, 0, false).fed_to, 6144u) << "the found frame near the end waits";
  roll.frames[1].fixed = true;
  EXPECT_EQ(spans_of(plan_dust_feed(roll, 0, false).jobs), (std::vector<Span>{{0, 6144}, {22016, 28160}}));
}

TEST(LiveDustFeed, TheLastPassSendsTheRestAndClosesTheFeed) {
  RollSession roll = roll_with(30000, {3000, 9000, 15000, 21000, 27000});
  ScanSlot slot;
  auto [jobs, receiver] = chan::unbounded<defects::DustJob>();
  slot.dust_jobs = std::move(jobs);
  slot.active_scan.emplace();

  feed_live_dust(slot, &roll);  // running: frames short of 30,000 - 16,400 only
  EXPECT_EQ(slot.dust_fed_to, 12288u);
  EXPECT_EQ(slot.dust_tiles_fed, 24u);
  EXPECT_TRUE(slot.dust_jobs);

  slot.active_scan.reset();
  slot.finalised = true;
  roll.final_detection_due = true;
  feed_live_dust(slot, &roll);
  EXPECT_TRUE(slot.dust_jobs) << "the final detection comes first";
  EXPECT_EQ(slot.dust_fed_to, 12288u) << "not final while the frames may still move";

  roll.final_detection_due = false;
  feed_live_dust(slot, &roll);
  EXPECT_FALSE(slot.dust_jobs) << "the feed is closed";
  EXPECT_EQ(slot.dust_fed_to, 30000u);

  std::vector<Span> received;
  for (;;) {
    auto got = receiver.try_recv();
    auto* job = std::get_if<defects::DustJob>(&got);
    if (job == nullptr) {
      EXPECT_EQ(std::get<chan::RecvError>(got), chan::RecvError::disconnected);
      break;
    }
    received.emplace_back(job->start, job->end);
  }
  EXPECT_EQ(received, (std::vector<Span>{{0, 6144}, {6144, 12288}, {12288, 17920}, {17920, 24064}, {24064, 30000}}));
  EXPECT_EQ(slot.dust_tiles_fed, 58u) << "tiles counted as (end - start) / 512";
}

}  // namespace
}  // namespace ostrel::gui
