// The window's picture of the attached scanners: a background thread asks
// for the scanner list every 200 ms (plus the time the asking takes) and
// sends each whole list to the interface, which keeps the newest.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "gui/services/repaint.h"
#include "scanners/velket_discovery.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// One scanner as the interface receives it.
struct ScannerListEntry {
  std::string name;  // the identity as 24 upper-case hexadecimal digits
  scanners::ScannerInfo info;

  // Why this program cannot drive it; none when it can.
  [[nodiscard]] const std::optional<std::string>& unusable_reason() const { return info.problem; }
  [[nodiscard]] const scanners::VelketModel& model() const;
  [[nodiscard]] std::array<uint32_t, 3> identity_words() const { return {info.uuid.w0, info.uuid.w1, info.uuid.w2}; }
  [[nodiscard]] uint32_t software_version() const { return info.software_version; }
  [[nodiscard]] bool superspeed() const { return info.superspeed; }
};

using ScannerList = std::vector<ScannerListEntry>;
using ScannerLister = std::function<Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>()>;

inline constexpr std::chrono::milliseconds scanner_poll_interval{200};

// The one entry that stands for the emulated scanner: the all-zero identity,
// no factory record, no problem, software version 0, SuperSpeed.
ScannerListEntry emulated_scanner_entry();

// The list one poll finds: the emulated entry when OSTREL_EMULATE_SCANNER is
// exactly "1" (read on every call), otherwise what `lister` gives. A failing
// lister is logged and gives the empty list; a successful one also drops the
// calibration sync marks of scanners no longer listed.
ScannerList poll_scanner_list(const ScannerLister& lister);

// What to show after each poll. The last scanner to vanish stays for one
// more poll, so a moment of re-enumeration does not blank the list.
class ScannerListGrace {
 public:
  ScannerList next(ScannerList found);

 private:
  ScannerList previous_;
  uint32_t empty_polls_ = 0;
};

// The thread's body: polls with `lister` until the receiving end is gone,
// asking for a repaint after each list sent.
void scanner_connect_thread(chan::Sender<ScannerList> tx, RepaintHandle repaint, ScannerLister lister);

}  // namespace ostrel::gui
