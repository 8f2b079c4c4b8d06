/*
 * Checks how an error carries its causes and its kind, and how a failure travels through Result.
 * parse_positive makes the failures; doubled and check pass them on through OSTREL_TRY, one from a
 * function that returns a value and one from a function that returns nothing.
 */
#include "base/error.h"
#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ostrel {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail_fmt("{} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  const int p = OSTREL_TRY(parse_positive(v));
  return p * 2;
}

Result<void> check(int v) {
  OSTREL_TRY(parse_positive(v));
  return {};
}

TEST(Error, ChainJoinsCausesWithColons) {
  // Each context call wraps what stands before it, so the text given last is outermost: {} prints
  // that alone, {:#} goes on inward to "disk full".
  Error e = Error("disk full").context("could not write session.json").context("[session] save failed");
  EXPECT_EQ(fmt::format("{}", e), "[session] save failed");
  EXPECT_EQ(fmt::format("{:#}", e), "[session] save failed: could not write session.json: disk full");
}

const ErrorKind stopped_kind{"stopped"};
const ErrorKind other_kind{"other"};

TEST(Error, KindIsFoundAnywhereInTheChain) {
  Error stopped("stopped");
  // The kind is held by address, so the ErrorKind must outlive the errors that point at it.
  stopped.kind = &stopped_kind;
  const Error wrapped = Error("copying a.tif", stopped).context("moving the library");
  EXPECT_TRUE(stopped.has_kind(stopped_kind));
  EXPECT_TRUE(wrapped.has_kind(stopped_kind));
  EXPECT_FALSE(wrapped.has_kind(other_kind));
  // The same text without the kind is not that kind.
  EXPECT_FALSE(Error("copying a.tif", Error("stopped")).has_kind(stopped_kind));
}

TEST(Error, OsErrorTextNamesTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(doubled(4).value(), 8);
  // OSTREL_TRY returns before the multiplication, so the message is the one parse_positive made,
  // unchanged.
  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "-1 is not positive");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error().message, "0 is not positive");
}

TEST(Result, ContextWrapsOnlyFailures) {
  auto good = parse_positive(3).context("reading the count");
  EXPECT_EQ(good.value(), 3);
  auto bad = parse_positive(0).context("reading the count");
  EXPECT_EQ(fmt::format("{:#}", bad.error()), "reading the count: 0 is not positive");
}

}  // namespace
}  // namespace ostrel
