// The bodies of the scanner notices: "OK" stands at the right edge of the
// notice's width, not across it.
#include "gui/app/notices.h"
#include "headless_ui.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

TEST(NoticeBodies, OkStandsAtTheRightEdge) {
  struct Case {
    const char* heading;
    float width;
    testing::FrameBody body;
  };
  const Case cases[] = {
      {"Scanner disconnected", 360.0f,
       [](AppState&) { (void)draw_scanner_disconnected("000000000000000000000000 was disconnected."); }},
      {"Dust detection unavailable", 460.0f, [](AppState&) { (void)draw_dust_unavailable(std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    HeadlessUi ui(StartupInputs{}, c.body);
    ui.settle();
    const auto heading = ui.widgets().find(c.heading);
    const auto ok = ui.widgets().find("OK");
    ASSERT_TRUE(heading && ok);
    EXPECT_NEAR(ok->max.x, heading->min.x + c.width, 2.0f);
    EXPECT_LT(ok->max.x - ok->min.x, 80.0f) << "a button of its own size";
  }
}

}  // namespace
}  // namespace ostrel::gui
