// The heal buffers the open rolls keep are given back while the memory
// watch grades the host's memory low, and kept while it is good.
#include "../headless_ui.h"
#include "../injected_memory.h"
#include "../roll_window.h"
#include "gui/app/app_state.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/heal/heal_buffers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace ostrel::gui {
namespace {

// The pointers lead into the roll's own work state, so they must not outlive the roll.
std::array<const HealBuffers*, 3> shelves_of(const RollSession& roll) {
  return {&focus_work(roll).focus_heal_job.buffers, &focus_work(roll).patchfill_job.buffers,
          &focus_work(roll).grid_heal_buffers};
}

void fill_shelves(const RollSession& roll) {
  for (const HealBuffers* shelf : shelves_of(roll)) {
    // The loan ends with each pass of the loop, which puts the buffer back on its shelf. It is
    // resized first so that a buffer with real memory comes back.
    HealBuffers::Lent lent = shelf->lend(4096);
    lent->resize(4096);
  }
}

// Counts buffers, not bytes.
size_t kept_on(const RollSession& roll) {
  size_t kept = 0;
  for (const HealBuffers* shelf : shelves_of(roll)) kept += shelf->kept();
  return kept;
}

TEST(HealBuffersMemory, TheRollsKeptBuffersGoWhileMemoryIsLow) {
  testing::HeadlessUi ui(testing::scannerless_inputs());
  testing::InjectedMemory injected(ui.state());
  RollSession roll;
  roll.id = 3;
  ui.state().rolls.push_back(std::move(roll));
  // Taken after the move into the state, so that the test watches the roll the interface works on.
  const RollSession& open = ui.state().rolls.back();
  fill_shelves(open);
  ASSERT_EQ(kept_on(open), 3u);

  // The sample is published before the frame is run, since the frame is where the state responds
  // to it.
  injected.monitor->publish(testing::sample_with(8ull << 30));
  ui.frame();
  EXPECT_EQ(kept_on(open), 3u) << "buffers were given back while memory was good";

  for (const uint64_t available : {1ull << 30, 700ull << 20}) {
    // Filled again for each amount, because the pass before left the shelves empty.
    fill_shelves(open);
    injected.monitor->publish(testing::sample_with(available));
    ui.frame();
    EXPECT_EQ(kept_on(open), 0u) << "buffers were kept with " << available << " bytes free";
  }
}

}  // namespace
}  // namespace ostrel::gui
