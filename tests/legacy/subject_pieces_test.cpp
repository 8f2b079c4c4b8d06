// Pieces and rectangles on hand-drawn thumbnails: a piece too elongated to
// be compact is split into squares, the squares that cover their piece
// stay and a thin remnant does not; narrow thumbnails find nothing.
#include "legacy/subject_pieces.h"

#include "legacy/tables/k_subject.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace ostrel::legacy {
namespace {

struct Drawn {
  SubjectThumbnail thumb;
  std::vector<uint8_t> cand;
};

// A tw x th thumbnail of grey cells with skin-red candidate boxes
// (inclusive corners x0, y0, x1, y1).
Drawn draw(int64_t tw, int64_t th, const std::vector<std::array<int64_t, 4>>& boxes) {
  Drawn d{{tw, th, {}}, std::vector<uint8_t>(static_cast<size_t>(tw * th), 0)};
  for (auto& plane : d.thumb.planes) plane.assign(d.cand.size(), 300);
  for (const auto& [x0, y0, x1, y1] : boxes)
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) {
        d.cand[static_cast<size_t>(y * tw + x)] = 1;
        d.thumb.planes[0][static_cast<size_t>(y * tw + x)] = 600;
      }
  return d;
}

TEST(SubjectPieces, DumbbellSplitsIntoItsTwoSquares) {
  // Two 8 x 8 squares joined by a bar two cells thick and six long.
  const Drawn d = draw(30, 20, {{4, 6, 11, 13}, {18, 6, 25, 13}, {12, 9, 17, 10}});
  SubjectInfo info;
  const SubjectOutcome out = find_subject_pieces(d.thumb, d.cand, info, builtin_k_subject());
  const auto* found = std::get_if<SubjectPieces>(&out);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(info.tolerance, 1);
  EXPECT_EQ(info.pieces, 1);
  // First pass: each square's remnant vanishes in the second round and
  // comes back grown by 2; the second pass finds the bar's middle (4 x 2),
  // which covers too few cells to stay.
  EXPECT_EQ(info.rectangles, 3);
  EXPECT_EQ(info.kept_rectangles, 2);
  EXPECT_EQ(found->rects, (std::vector<ThumbRect>{{4, 6, 12, 13, 1, false}, {17, 6, 25, 13, 1, false}}));
  ASSERT_EQ(found->labels.size(), 600u);
  EXPECT_EQ(found->labels[9 * 30 + 14], 1);
  EXPECT_EQ(found->labels[5 * 30 + 14], 0);
}

TEST(SubjectPieces, SquareIsOneCompactRectangle) {
  const Drawn d = draw(20, 20, {{7, 7, 12, 12}});
  SubjectInfo info;
  const SubjectOutcome out = find_subject_pieces(d.thumb, d.cand, info, builtin_k_subject());
  const auto* found = std::get_if<SubjectPieces>(&out);
  ASSERT_NE(found, nullptr);
  // Ring 24, inside 36: 576 / 36 = 16 < 17.
  EXPECT_EQ(found->rects, (std::vector<ThumbRect>{{7, 7, 12, 12, 1, true}}));
  EXPECT_EQ(info.rectangles, 1);
  EXPECT_EQ(info.kept_rectangles, 1);
}

TEST(SubjectPieces, NarrowThumbnailFindsNothingButRecordsTheTolerance) {
  const Drawn d = draw(3, 12, {{0, 0, 2, 11}});
  SubjectInfo info;
  const SubjectOutcome out = find_subject_pieces(d.thumb, d.cand, info, builtin_k_subject());
  EXPECT_TRUE(std::holds_alternative<NoSubject>(out));
  EXPECT_EQ(info.pieces, 0);
  EXPECT_EQ(info.tolerance, 1);
  EXPECT_FALSE(info.note.has_value());
}

TEST(SubjectPieces, RedStepsBeyondTheToleranceSeparatePieces) {
  // Two touching 6 x 6 squares of red 600 and 900 on grey 300: the largest
  // diagonal steps are 300 or 600, their spread keeps the tolerance at 150
  // or less, below the 300 between the squares.
  Drawn d = draw(24, 14, {{4, 4, 9, 9}, {10, 4, 15, 9}});
  for (int64_t y = 4; y <= 9; ++y)
    for (int64_t x = 10; x <= 15; ++x) d.thumb.planes[0][static_cast<size_t>(y * 24 + x)] = 900;
  SubjectInfo info;
  const SubjectOutcome out = find_subject_pieces(d.thumb, d.cand, info, builtin_k_subject());
  ASSERT_TRUE(std::holds_alternative<SubjectPieces>(out));
  EXPECT_EQ(info.pieces, 2);
  ASSERT_TRUE(info.tolerance.has_value());
  EXPECT_LE(*info.tolerance, 150);
}

TEST(SubjectPieces, MergeTakesInRectanglesWhoseCentresMeet) {
  struct Case {
    const char* name;
    std::vector<ThumbRect> in, out;
  };
  const std::vector<Case> cases = {
      {"the second's centre (5, 5) lies in the first",
       {{0, 0, 6, 6, 1, false}, {4, 4, 6, 6, 1, false}},
       {{0, 0, 6, 6, 1, false}}},
      {"the first's centre lies in the second, the union grows",
       {{4, 4, 5, 5, 1, false}, {0, 0, 9, 9, 1, false}},
       {{0, 0, 9, 9, 1, false}}},
      {"other labels stay apart", {{0, 0, 6, 6, 1, false}, {4, 4, 6, 6, 2, false}},
       {{0, 0, 6, 6, 1, false}, {4, 4, 6, 6, 2, false}}},
      {"centres outside each other", {{0, 0, 3, 3, 1, false}, {3, 3, 6, 6, 1, false}},
       {{0, 0, 3, 3, 1, false}, {3, 3, 6, 6, 1, false}}},
      {"the grown box takes in a later one",
       {{0, 0, 4, 4, 1, false}, {2, 0, 8, 4, 1, false}, {6, 0, 10, 4, 1, false}},
       {{0, 0, 10, 4, 1, false}}},
      {"a second sweep takes in one the first passed",
       {{0, 0, 4, 4, 1, false}, {5, 0, 11, 4, 1, false}, {2, 0, 8, 4, 1, false}},
       {{0, 0, 11, 4, 1, false}}},
  };
  for (const Case& c : cases) {
    std::vector<ThumbRect> rects = c.in;
    merge_split_rectangles(rects);
    EXPECT_EQ(rects, c.out) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::legacy
