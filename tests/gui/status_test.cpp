// Status slots written from procedure threads and read by the screens.
#include "gui/services/status.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::gui {
namespace {

// Checks the slot that carries status text and progress from working threads to the screens.
// Callbacks made for a slot replace its whole value and ask for a repaint, and the exposure
// variant rewords the text on its way in. Several callbacks may share one slot, where the latest
// post wins. The last test posts from one thread while another reads, to show that text and
// fraction change as one.
TEST(Status, ExposureWording) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zeroing… step 2 of 5", "Setting the exposure… step 2 of 5"},
      {"Zeroed: red 1.2 ms", "Exposure set: red 1.2 ms"},
      {"Zeroing… then Zeroed: done", "Setting the exposure… then Exposure set: done"},
      {"Zeroing… Zeroing…", "Setting the exposure… Setting the exposure…"},
      {"Zeroing... with three dots", "Zeroing... with three dots"},  // only the one-character ellipsis
      {"Moving film", "Moving film"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(exposure_wording(in), out) << in;
}

TEST(Status, TextPostsReplaceTheTextAndAskForARepaint) {
  auto repaint_state = std::make_shared<RepaintState>();
  auto slot = std::make_shared<StatusSlot>();
  const StatusCallback plain = post_status_text(slot, RepaintHandle(repaint_state));
  const StatusCallback exposure = post_exposure_status(slot, RepaintHandle(repaint_state));

  plain("Levelling LEDs…");
  plain("Zeroing…");  // two posts within one frame: only the later shows
  EXPECT_EQ(slot->read(), (StatusValue{"Zeroing…", std::nullopt}));
  exposure("Zeroed: done");
  EXPECT_EQ(slot->read().text, "Exposure set: done");
  // Each of the three posts asks for a repaint, even the one whose text was replaced before anyone
  // read it.
  EXPECT_EQ(repaint_state->requests(), 3u);
  EXPECT_TRUE(repaint_state->take_dirty());
  // The discarding callback is tied to no slot, so the earlier text must still stand.
  discard_status()("nobody reads this");
  EXPECT_EQ(slot->read().text, "Exposure set: done");
}

TEST(Status, ProgressPostsReplaceTextAndFractionTogether) {
  auto slot = software_update_progress_slot();
  EXPECT_EQ(slot->read(), (StatusValue{"Starting…", 0.0f}));

  // A reader on another thread never sees a fraction with another post's text.
  const ProgressCallback post = post_firmware_write_status(slot, RepaintHandle());
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!done) {
      const StatusValue v = slot->read();
      // Post 400 carries the text "400" and the fraction 0.4, so the text tells which fraction
      // belongs to it. Both sides do the same float division, which makes exact comparison valid.
      // The starting text is skipped because it is not a number and stoi would throw.
      if (v.text != "Starting…" && *v.progress != std::stoi(v.text) / 1000.0f) ++mismatches;
    }
  });
  for (int i = 0; i <= 1000; ++i) post(i / 1000.0f, std::to_string(i));
  // The reader loops until this is set, so it has to come before the join.
  done = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The checking callback writes to the same slot as the writing one, so its value replaces the
  // last write status.
  post_firmware_check_status(slot, RepaintHandle())(0.99f, "Verifying software…");
  EXPECT_EQ(slot->read(), (StatusValue{"Verifying software…", 0.99f}));
}

}  // namespace
}  // namespace ostrel::gui
