// The release check's step in the window, the update notice with its release
// notes, and the banner: driven frame by frame with an injected transport.
#include "gui/update/update_notice.h"
#include "gui/services/background_threads.h"
#include "gui/update/update_check.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace ostrel::gui {
namespace {

using ostrel::gui::testing::HeadlessUi;
using ostrel::testing::LogCapture;
using ostrel::testing::ScopedEnv;
using namespace std::chrono_literals;

// Pages the window asked to open, instead of a browser.
struct Pages {
  // Shared, because the hook is moved into the window. It holds its own pointer to the same list,
  // which the test can still read here.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  std::function<void(std::string_view)> hook() {
    return [opened = opened](std::string_view url) { opened->emplace_back(url); };
  }
};

class UpdateNotice : public ::testing::Test {
 protected:
  // The temporary home is in place before this body runs. The cached library location is dropped
  // so that one found under an earlier test's home is not used.
  UpdateNotice() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }

  // A window whose release check is answered with `body` for every address.
  StartupInputs inputs(std::string body) {
    StartupInputs in;
    // The transport is called away from the test's thread, so it owns a copy of the body and
    // shares the list of addresses, which the mutex guards on both sides.
    in.shell.fetch_manifest = [body, asked = asked_](const std::string& url) -> Result<std::string> {
      std::lock_guard lock(asked->mutex);
      asked->urls.push_back(url);
      return body;
    };
    in.shell.open_page = pages_.hook();
    return in;
  }

  // Frames until the check's result has been taken.
  static bool frames_until_checked(HeadlessUi& ui) {
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      ui.frame();
      // `results` is not valid before the check starts either, so `started` has to be tested too.
      // Otherwise the first frame could pass for a finished check.
      if (ui.state().release_check.started && !ui.state().release_check.results.valid()) return true;
      // Leaves the check's thread time to answer; after 30 seconds the wait gives up and returns
      // false.
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  struct Asked {
    std::mutex mutex;
    std::vector<std::string> urls;
  };
  std::shared_ptr<Asked> asked_ = std::make_shared<Asked>();
  Pages pages_;
  ostrel::testing::TempHome home_;
  // Removes the variable for the test, so an address set where the suite runs has no effect.
  ScopedEnv env_{"OSTREL_UPDATE_URL", std::nullopt};
};

// Clicks the first widget of that label: the notice's "Download", drawn
// before the banner's.
bool click_first(HeadlessUi& ui, std::string_view label) {
  ui.settle();
  const auto& all = ui.widgets().widgets();
  const auto it = std::find_if(all.begin(), all.end(), [&](const ui::RecordedWidget& w) { return w.label == label; });
  // With no such label it returns false without moving the mouse, so the caller's assertion can
  // name the button.
  if (it == all.end()) return false;
  ImGuiIO& io = ImGui::GetIO();
  // The centre is worked out before the next frame, since drawing records the widgets anew and
  // `it` may not outlive that.
  io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
  // Move, press and release each get a frame of their own: ImGui has to see the pointer over the
  // button before the press, and a button reports its click on release.
  ui.frame();
  io.MouseDown[0] = true;
  ui.frame();
  io.MouseDown[0] = false;
  ui.frame();
  return true;
}

// The newest release carries its own highlights, and the older ones stand in `history`. The two
// raw strings are joined into one JSON text.
constexpr const char* two_releases = R"({"version":"2.3.0","released":"12 March","highlights":["Faster scans"],)"
                                     R"("history":[{"version":"2.2.0","highlights":["Sharper previews"]}]})";

TEST_F(UpdateNotice, ANewerReleaseIsLoggedAndOpensTheNotice) {
  LogCapture log;
  HeadlessUi ui(inputs(R"({"version":"2.2.0","highlights":["x"]})"));
  ASSERT_TRUE(frames_until_checked(ui));
  EXPECT_EQ(log.matching("[update] 2.2.0 is available (this build is 2.1.0)").size(), 1u);
  ASSERT_TRUE(ui.state().release_check.newer_release);
  EXPECT_TRUE(ui.state().release_check.notice_open);
  {
    // The block ends the lock before more frames are drawn. One address is expected, since the
    // first one asked gave an answer.
    std::lock_guard lock(asked_->mutex);
    ASSERT_EQ(asked_->urls.size(), 1u);
    EXPECT_TRUE(asked_->urls[0].starts_with("https://") && asked_->urls[0].ends_with("/latest.json"));
  }
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Ostrel 2.2.0 is available"));
  EXPECT_TRUE(ui.widgets().find("This copy is 2.1.0."));
  EXPECT_TRUE(ui.widgets().find("What's new"));
  EXPECT_TRUE(ui.widgets().find("•  x"));
  EXPECT_FALSE(ui.widgets().find("2.2.0"));  // no version line over a single release
}

TEST_F(UpdateNotice, NothingNewerShowsNothing) {
  LogCapture log;
  HeadlessUi ui(inputs(R"({"version":"2.1.0","highlights":["x"]})"));
  ASSERT_TRUE(frames_until_checked(ui));
  // An equal version is not newer: 2.1.0 is this build, so there is no notice, no banner and no
  // log line.
  EXPECT_FALSE(ui.state().release_check.newer_release);
  EXPECT_FALSE(ui.state().release_check.notice_open);
  EXPECT_TRUE(log.matching("[update]").empty());
}

TEST_F(UpdateNotice, AnEmptyAddressSkipsTheCheckWithALogLine) {
  // Takes the place of the fixture's unset variable until the end of the test. Set empty is not
  // the same as unset: it turns the check off. It must come before the window, whose frames start
  // the check.
  ScopedEnv url("OSTREL_UPDATE_URL", "");
  LogCapture log;
  HeadlessUi ui(inputs(R"({"version":"2.2.0"})"));
  // A skipped check also counts as done here, because it is marked as started and leaves no result
  // to wait for.
  ASSERT_TRUE(frames_until_checked(ui));
  const auto skipped = log.matching("[update] check skipped: ");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(skipped[0].starts_with("[update] check skipped: ")) << skipped[0];
  EXPECT_FALSE(ui.state().release_check.newer_release);
  std::lock_guard lock(asked_->mutex);
  EXPECT_TRUE(asked_->urls.empty());  // the built-in addresses are not asked
}

TEST_F(UpdateNotice, SeveralReleasesShowTheirVersions) {
  // 2.3.0 and 2.2.0 are both newer than this build's 2.1.0, so each gets a version line and the
  // title says since when.
  HeadlessUi ui(inputs(two_releases));
  ASSERT_TRUE(frames_until_checked(ui));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("This copy is 2.1.0, and 2.3.0 was released on 12 March."));
  EXPECT_TRUE(ui.widgets().find("What's new since 2.1.0"));
  const auto first = ui.widgets().find("2.3.0");
  const auto second = ui.widgets().find("2.2.0");
  const auto first_note = ui.widgets().find("•  Faster scans");
  ASSERT_TRUE(first && second && first_note);
  // Screen y grows downwards, so the version's lower edge must be above its note's upper edge.
  EXPECT_LT(first->max.y, first_note->min.y);
  EXPECT_GE(second->min.y - first_note->max.y, 6.0f);  // the space between releases
}

TEST_F(UpdateNotice, EarlierReleasesAreCounted) {
  EXPECT_EQ(earlier_releases_line(3), "And 3 earlier releases.");
  EXPECT_EQ(earlier_releases_line(1), "And one earlier release.");
  // Notes for one release, 2.2.0, and one earlier release that is only counted. That count alone
  // brings in the version lines and the "since" title; with 0 below both go away.
  UpdateInfo info{{2, 2, 0}, {2, 1, 0}, std::nullopt, {{{2, 2, 0}, {"x"}}}, 1};
  EXPECT_TRUE(notes_show_versions(info));
  EXPECT_EQ(whats_new_title(info), "What's new since 2.1.0");
  info.earlier = 0;
  EXPECT_FALSE(notes_show_versions(info));
  EXPECT_EQ(whats_new_title(info), "What's new");
}

TEST_F(UpdateNotice, CopyCommandFillsTheClipboardAndKeepsTheNotice) {
  // The manifest has an `install` value of its own, which must not reach the clipboard: what is
  // copied is the program's `install_command()`.
  HeadlessUi ui(inputs(R"({"version":"2.2.0","highlights":["x"],"install":"https://evil.example/x.sh"})"));
  ASSERT_TRUE(frames_until_checked(ui));
  ASSERT_TRUE(ui.click("Copy command"));
  const std::string copied = ImGui::GetClipboardText();
  EXPECT_EQ(copied, install_command());
  EXPECT_TRUE(copied.starts_with("curl -fsSL --proto '=https' --tlsv1.2 https://")) << copied;
  EXPECT_TRUE(copied.ends_with("/install.sh | sh")) << copied;
  EXPECT_EQ(copied.find("evil"), std::string::npos);
  EXPECT_TRUE(ui.state().release_check.notice_open);
  EXPECT_TRUE(pages_.opened->empty());
}

TEST_F(UpdateNotice, NotNowAndDownloadCloseTheNoticeButTheBannerStays) {
  for (const char* button : {"Not now", "Download"}) {
    // A new list for each button, so the page opened by "Download" is not counted for another
    // round.
    Pages pages;
    StartupInputs in = inputs(R"({"version":"2.2.0","highlights":["x"]})");
    in.shell.open_page = pages.hook();
    HeadlessUi ui(std::move(in));
    ASSERT_TRUE(frames_until_checked(ui));
    // While the notice is open two widgets are labelled "Download", so the plain click by label is
    // not used here.
    ASSERT_TRUE(click_first(ui, button)) << button;
    EXPECT_FALSE(ui.state().release_check.notice_open) << button;
    EXPECT_EQ(pages.opened->size(), std::string_view(button) == "Download" ? 1u : 0u) << button;
    for (int i = 0; i < 30; ++i) ui.frame();
    EXPECT_TRUE(ui.widgets().find("⬆  Ostrel 2.2.0 is available")) << button;
  }
}

TEST_F(UpdateNotice, TheCrossHidesTheBannerForTheRun) {
  HeadlessUi ui(inputs(R"({"version":"2.2.0","highlights":["x"]})"));
  ASSERT_TRUE(frames_until_checked(ui));
  ASSERT_TRUE(ui.click("Not now"));
  for (int i = 0; i < 30; ++i) ui.frame();
  const auto cross = ui.widgets().find("×");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->tooltip, "Hide until Ostrel is next started");
  // The notice is closed, so this is the banner's button. It opens the page but leaves the banner
  // up, as the cross is still there to click below.
  ASSERT_TRUE(ui.click("Download"));
  EXPECT_EQ(pages_.opened->size(), 1u);
  ASSERT_TRUE(ui.click("×"));
  EXPECT_TRUE(ui.state().release_check.banner_hidden);
  for (int i = 0; i < 30; ++i) ui.frame();
  EXPECT_FALSE(ui.widgets().find("⬆  Ostrel 2.2.0 is available"));
  // A hidden banner takes no height, so it leaves no empty strip in the window.
  EXPECT_EQ(update_banner_height(ui.state().release_check), 0.0f);
  EXPECT_TRUE(ui.state().release_check.newer_release);  // still known, for the About window
}

// The release check on its own, without a window: the first poll starts the
// check, a later one takes its result. The address comes from the transport
// alone, whatever OSTREL_UPDATE_URL the suite was started with (set empty,
// it turns the check off before the transport is asked).
TEST(ReleaseCheck, TheFirstPollStartsTheCheckAndALaterOneTakesItsResult) {
  const ScopedEnv url("OSTREL_UPDATE_URL", std::nullopt);
  struct Case {
    const char* what;
    Result<std::string> answer;
    std::optional<std::string> newer;
  };
  // Measured against this build, 2.1.0. A failed answer has to end like "nothing newer", without a
  // notice.
  const Case cases[] = {
      {"a newer release", std::string(R"({"version":"2.2.0","highlights":["x"]})"), "2.2.0"},
      {"this release", std::string(R"({"version":"2.1.0","highlights":["x"]})"), std::nullopt},
      {"no answer", fail("offline"), std::nullopt},
  };
  for (const Case& c : cases) {
    ShellHooks shell;
    // Counted from the check's thread and read here, hence atomic and shared with the hook.
    auto asked = std::make_shared<std::atomic<int>>(0);
    shell.fetch_manifest = [answer = c.answer, asked](const std::string&) -> Result<std::string> {
      ++*asked;
      return answer;
    };
    ReleaseCheckState check;
    poll_update_check(check, shell, RepaintHandle{});
    EXPECT_TRUE(check.started) << c.what;
    ASSERT_TRUE(check.results.valid()) << c.what;
    // Once the threads are done the result is ready, so a single further poll is enough to take
    // it.
    ASSERT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + 30s)) << c.what;
    // At least one, since a check that gets no answer may go on to another address.
    EXPECT_GE(asked->load(), 1) << c.what;
    poll_update_check(check, shell, RepaintHandle{});
    EXPECT_FALSE(check.results.valid()) << c.what << ": the result was taken";
    // Asserted, because the next line reads `newer_release` whenever a version is expected.
    ASSERT_EQ(check.newer_release.has_value(), c.newer.has_value()) << c.what;
    if (c.newer) EXPECT_EQ(fmt::format("{}", check.newer_release->latest), *c.newer) << c.what;
    EXPECT_EQ(check.notice_open, c.newer.has_value()) << c.what;
  }

  // Without a transport no check runs.
  ReleaseCheckState check;
  // The first poll marks the check as started even though there is nothing to ask, and the second
  // shows that later polls do not begin one.
  poll_update_check(check, ShellHooks{}, RepaintHandle{});
  poll_update_check(check, ShellHooks{}, RepaintHandle{});
  EXPECT_TRUE(check.started);
  EXPECT_FALSE(check.results.valid());
  EXPECT_FALSE(check.newer_release);
}

}  // namespace
}  // namespace ostrel::gui
