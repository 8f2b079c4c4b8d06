// The USB-buffer warning at the edges of the kernel's pool: each streaming
// scanner takes about 16.25 MiB, so the pool must hold one more stream than
// those already counted.
#include "gui/scan/scan_pane_facts.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

TEST(UsbBufferWarning, ThePoolMustHoldOneMoreStream) {
  struct Case {
    std::optional<uint32_t> limit_mb;
    uint64_t streams;
    bool warned;
  };
  const Case cases[] = {
      {16, 0, true},
      {17, 0, false},
      {17, 1, true},
      {32, 1, true},
      {33, 1, false},
      {48, 1, false},
      {48, 2, true},
      {49, 2, false},
      {49, 3, true},
      {0, 9, false},             // 0: no limit
      {std::nullopt, 9, false},  // unreadable
  };
  for (const Case& c : cases) {
    const auto warning = usb_buffer_warning(c.limit_mb, c.streams);
    EXPECT_EQ(warning.has_value(), c.warned) << c.limit_mb.value_or(99) << " MB, " << c.streams << " streams";
  }
  EXPECT_EQ(usb_buffer_warning(16, 0).value_or("").rfind(
                "Linux limits USB buffers to 16 MB for every device together; each scanner streaming needs about 16 "
                "MB. ",
                0),
            0u);
}

}  // namespace
}  // namespace ostrel::gui
