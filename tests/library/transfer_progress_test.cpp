/*
 * Checks size formatting, the free-space check, the cancellation error and the shared progress
 * text, without copying anything. The free-space verdict is tested twice: with made-up figures, so
 * that its exact wording can be compared, and through the call that measures a real folder.
 */
#include "library/byte_size.h"
#include "library/transfer_progress.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ostrel::library {
namespace {

// The unit follows from the raw count, so 999,500 stays in KB and rounds to 1000 KB rather than
// becoming 1 MB. Halves go to the even digit: 1,500 and 2,500 both read 2 KB.
TEST(ByteSize, DecimalUnitsChosenBeforeRounding) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},           {999, "999 B"},           {1'000, "1 KB"},           {1'500, "2 KB"},
      {2'500, "2 KB"},      {999'499, "999 KB"},      {999'500, "1000 KB"},      {999'999, "1000 KB"},
      {1'000'000, "1 MB"},  {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {1'050'000'000, "1.1 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(FreeSpace, PassesWhenItFitsOrCannotBeMeasured) {
  const struct {
    uint64_t needed;
    Result<uint64_t> free;
    const char* error;  // none: passes
  } cases[] = {
      {100, uint64_t{100}, nullptr},
      {0, uint64_t{0}, nullptr},
      {101, uint64_t{100}, "Not enough free space in /media/disk: 101 B needed, 100 B free."},
      {2'500'000'000, uint64_t{1'200'000}, "Not enough free space in /media/disk: 2.5 GB needed, 1 MB free."},
      {~uint64_t{0}, fail("statvfs failed: No such file or directory (os error 2)"), nullptr},
  };
  for (const auto& c : cases) {
    auto verdict = free_space_verdict("/media/disk", c.needed, c.free);
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict.ok()) << c.needed << ": " << verdict.error().message;
    } else {
      ASSERT_FALSE(verdict.ok()) << c.needed;
      EXPECT_EQ(verdict.error().message, c.error);
    }
  }
}

TEST(FreeSpace, TheRealCheckMeasuresTheFolder) {
  EXPECT_TRUE(ensure_free_space("/", 0).ok());
  // The largest 64-bit count is 18,446,744,073,709,551,615 bytes, more than the disk can offer.
  // Only the start is compared because the free figure depends on the machine.
  auto refused = ensure_free_space("/", ~uint64_t{0});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("Not enough free space in /: 18446744073.7 GB needed, "));
}

TEST(Cancelled, IsKnownByItsKindWhereverItIsWrapped) {
  const Error bare = cancelled_error();
  const Error wrapped = Error("copying scans/roll/a.tif", bare).context("moving the library");
  EXPECT_EQ(bare.message, "cancelled");
  EXPECT_EQ(fmt::format("{:#}", wrapped), "moving the library: copying scans/roll/a.tif: cancelled");
  EXPECT_TRUE(is_cancelled(bare));
  EXPECT_TRUE(is_cancelled(wrapped));
  // The text matches but the error lacks the cancelled kind, so a check by message would fail
  // here.
  EXPECT_FALSE(is_cancelled(Error("copying a.tif", Error("cancelled"))));
}

TEST(TransferProgress, TextIsReplacedWhole) {
  TransferProgress progress;
  EXPECT_EQ(snapshot_progress_text(progress), "");
  // The longer text goes first: a setter that overwrote in place would leave "/scan.raw" behind
  // the shorter one.
  set_progress_text(progress, "scans/roll-1/scan.raw");
  set_progress_text(progress, "film_db.json");
  EXPECT_EQ(snapshot_progress_text(progress), "film_db.json");
}

}  // namespace
}  // namespace ostrel::library
