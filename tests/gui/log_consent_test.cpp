// The first-start log-sharing question: when it shows, its two cards of equal
// height, its answers and a storing failure.
#include "gui/consent/log_consent.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using ostrel::gui::testing::HeadlessUi;

// Stands in for the system behind the window: tests choose the startup answer and availability,
// then read back what the hooks recorded. The recorders sit behind shared pointers because the
// hooks capture copies of those pointers, so a test still sees every call after the inputs have
// been handed to the window.
struct Shell {
  std::shared_ptr<std::vector<bool>> stored = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  // Read through the pointer at each store call, so a test can set the failure text before or
  // after calling inputs(). Empty means storing succeeds.
  std::shared_ptr<std::optional<std::string>> store_error = std::make_shared<std::optional<std::string>>();

  // Without arguments this is a first start: nullopt means no answer yet, which differs from a
  // stored false.
  StartupInputs inputs(std::optional<bool> answer = std::nullopt, bool available = true) const {
    StartupInputs in;
    in.log_sharing = answer;
    in.shell.log_sharing_available = [available] { return available; };
    // The attempt is recorded before the failure is reported, so `stored` counts failed attempts
    // too.
    in.shell.store_log_sharing = [stored = stored, error = store_error](bool on) -> Result<void> {
      stored->push_back(on);
      if (*error) return fail(**error);
      return {};
    };
    in.shell.open_page = [opened = opened](std::string_view url) { opened->emplace_back(url); };
    return in;
  }
};

class LogConsent : public ::testing::Test {
 protected:
  // The body runs after home_ is constructed, so the cached library location is dropped once the
  // temporary home is in place and cannot carry over from an earlier test.
  LogConsent() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }
  ostrel::testing::TempHome home_;
  Shell shell_;
};

bool asked(const HeadlessUi& ui) { return ui.widgets().find(consent_title).has_value(); }

TEST_F(LogConsent, AFirstStartAsksWithTwoCardsOfEqualHeight) {
  HeadlessUi ui(shell_.inputs());
  ui.frame();
  ASSERT_TRUE(asked(ui));
  const auto holds = ui.widgets().find("card: What a log holds");
  const auto stays = ui.widgets().find("card: What stays private");
  ASSERT_TRUE(holds && stays);
  // The first frame measures their natural heights, which differ, and asks
  // for the next frame at once.
  EXPECT_NE(holds->max.y - holds->min.y, stays->max.y - stays->min.y);
  EXPECT_GT(ui.repaint().requests(), 0u);
  // Several frames, because the equal height must hold steady: a card measured at its stretched
  // height must not grow again on the next frame. With natural heights of, say, 120 and 150, both
  // cards must stay at 150.
  for (int i = 0; i < 3; ++i) {
    ui.frame();
    const auto a = ui.widgets().find("card: What a log holds");
    const auto b = ui.widgets().find("card: What stays private");
    ASSERT_TRUE(a && b);
    EXPECT_FLOAT_EQ(a->max.y - a->min.y, b->max.y - b->min.y);
    EXPECT_FLOAT_EQ(a->max.x - a->min.x, consent_card_width);
    EXPECT_FLOAT_EQ(b->min.x - a->max.x, consent_card_gap);
    EXPECT_FLOAT_EQ(a->max.y - a->min.y, std::max(holds->max.y - holds->min.y, stays->max.y - stays->min.y));
  }
  for (const char* label : {"What a log holds", "What stays private", "Privacy policy", "Don't share", "Share logs",
                            "You can turn sharing off at any time in About Ostrel (Ctrl+/)."}) {
    EXPECT_TRUE(ui.widgets().find(label)) << label;
  }
  // "Share logs" stands at the right end, "Don't share" left of it, the
  // link at the left.
  const auto share = ui.widgets().find("Share logs");
  const auto dont = ui.widgets().find("Don't share");
  const auto link = ui.widgets().find("Privacy policy");
  EXPECT_LT(link->max.x, dont->min.x);
  EXPECT_LT(dont->max.x, share->min.x);
}

TEST_F(LogConsent, DontShareStoresNoAndTheQuestionNeverReturns) {
  HeadlessUi ui(shell_.inputs());
  ASSERT_TRUE(ui.click("Don't share"));
  // Comparing the whole vector checks the value and that the store was called exactly once.
  EXPECT_EQ(*shell_.stored, std::vector<bool>{false});
  // The answer is an optional, so an empty one does not equal false: this passes only if "no" was
  // really recorded.
  EXPECT_EQ(ui.state().log_sharing.answer, false);
  for (int i = 0; i < 3; ++i) ui.frame();
  EXPECT_FALSE(asked(ui));
  EXPECT_EQ(shell_.stored->size(), 1u);
}

TEST_F(LogConsent, ShareLogsStoresYes) {
  HeadlessUi ui(shell_.inputs());
  ASSERT_TRUE(ui.click("Share logs"));
  EXPECT_EQ(*shell_.stored, std::vector<bool>{true});
  EXPECT_EQ(ui.state().log_sharing.answer, true);
}

TEST_F(LogConsent, ThePrivacyLinkOpensThePageAndKeepsAsking) {
  HeadlessUi ui(shell_.inputs());
  ASSERT_TRUE(ui.click("Privacy policy"));
  // The second click succeeds only if the link is still shown after the first.
  ASSERT_TRUE(ui.click("Privacy policy"));
  ASSERT_EQ(shell_.opened->size(), 2u);
  EXPECT_TRUE((*shell_.opened)[0].starts_with("https://"));
  EXPECT_TRUE(asked(ui));
  // Tests for the absence of an answer; a recorded "no" would still count as one and fail here.
  EXPECT_FALSE(ui.state().log_sharing.answer);
  EXPECT_TRUE(shell_.stored->empty());
}

TEST_F(LogConsent, AnAnswerThatCannotBeStoredIsShownAndHonoured) {
  *shell_.store_error = "disk full";
  HeadlessUi ui(shell_.inputs());
  ASSERT_TRUE(ui.click("Share logs"));
  EXPECT_EQ(ui.state().log_sharing.answer, true);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Could not save your log-sharing choice: disk full"));
  EXPECT_FALSE(ui.widgets().find("Share logs"));  // answered: only "OK" is left
  ASSERT_TRUE(ui.click("OK"));
  ui.settle();
  EXPECT_FALSE(asked(ui));
  // Dismissing the message with "OK" does not try to store again.
  EXPECT_EQ(shell_.stored->size(), 1u);
}

TEST_F(LogConsent, NoQuestionWhenAnsweredOrWhenSharingIsOff) {
  // Answered yes, answered no, and unanswered with sharing unavailable: each alone is enough to
  // suppress the question.
  for (const auto& [answer, available] :
       {std::pair<std::optional<bool>, bool>{true, true}, {false, true}, {std::nullopt, false}}) {
    HeadlessUi ui(shell_.inputs(answer, available));
    ui.settle();
    EXPECT_FALSE(asked(ui));
  }
}

TEST_F(LogConsent, AnOpenUpdateNoticeComesFirst) {
  HeadlessUi ui(shell_.inputs());
  // The notice is opened before the first settle(), so the question has to give way from the start
  // and appear only once the notice is dismissed.
  ui.state().release_check.newer_release = UpdateInfo{{2, 2, 0}, {2, 1, 0}, std::nullopt, {}, 0};
  ui.state().release_check.notice_open = true;
  ui.settle();
  EXPECT_FALSE(asked(ui));
  ASSERT_TRUE(ui.click("Not now"));
  ui.settle();
  EXPECT_TRUE(asked(ui));
}

// The answer's keeping on its own, without a window: what a failed store
// leaves for the user and what a later stored answer clears.
TEST(LogSharingAnswer, AFailedStoreIsKeptUntilAnAnswerIsStored) {
  // Shared with the hook, so flipping it later makes the same hook succeed.
  auto fails = std::make_shared<bool>(true);
  auto stored = std::make_shared<std::vector<bool>>();
  ShellHooks shell;
  shell.store_log_sharing = [fails, stored](bool on) -> Result<void> {
    stored->push_back(on);
    if (*fails) return fail("disk full");
    return {};
  };
  LogSharingState sharing;
  store_log_sharing_answer(sharing, shell, true);
  EXPECT_EQ(sharing.answer, true);
  EXPECT_EQ(sharing.store_error, "Could not save your log-sharing choice: disk full");
  *fails = false;
  store_log_sharing_answer(sharing, shell, false);
  EXPECT_EQ(sharing.answer, false);
  EXPECT_FALSE(sharing.store_error) << "a stored answer clears the earlier failure";
  // Both answers reached the hook in order, the failed one included.
  EXPECT_EQ(*stored, (std::vector<bool>{true, false}));

  // A shell that cannot store keeps the answer for the run and says nothing.
  LogSharingState unstored;
  store_log_sharing_answer(unstored, ShellHooks{}, true);
  EXPECT_EQ(unstored.answer, true);
  EXPECT_FALSE(unstored.store_error);
}

}  // namespace
}  // namespace ostrel::gui
