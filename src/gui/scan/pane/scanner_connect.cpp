/*
 * Polls for scanners in a loop meant for its own thread and sends each result on. ScannerListGrace
 * filters the lists before they are sent, and a repaint is requested after each successful send; a
 * failed send ends the loop.
 */
#include "gui/scan/pane/scanner_connect.h"

#include "base/log.h"
#include "pipeline/control/calibration_sync.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"

#include <thread>

namespace ostrel::gui {

const scanners::VelketModel& ScannerListEntry::model() const {
  return info.model != nullptr ? *info.model : scanners::velket_135();
}

ScannerListEntry emulated_scanner_entry() {
  scanners::ScannerInfo info;
  info.model = &scanners::velket_135();
  info.superspeed = true;
  // Braced initialisers are evaluated left to right, so the UUID is read before info is moved
  // from.
  return ScannerListEntry{scanners::uuid_hex24(info.uuid), std::move(info)};
}

ScannerList poll_scanner_list(const ScannerLister& lister) {
  if (usb::emulated_scanner_switch()) return {emulated_scanner_entry()};
  auto listed = lister();
  if (!listed.ok()) {
    OSTREL_WARN("ostrel::control", "list_scanners error: {}", listed.error().text());
    return {};
  }
  std::vector<scanners::ScannerUuid> uuids;
  ScannerList list;
  for (scanners::ScannerInfo& info : listed.value()) {
    uuids.push_back(info.uuid);
    std::string name = scanners::uuid_hex24(info.uuid);
    list.push_back(ScannerListEntry{std::move(name), std::move(info)});
  }
  // Reached only after a successful listing, so a failed one does not prune marks as if no scanner
  // were attached.
  pipeline::prune_calibration_sync_marks(uuids);
  return list;
}

ScannerList ScannerListGrace::next(ScannerList found) {
  if (!found.empty()) {
    previous_ = found;
    empty_polls_ = 0;
    return found;
  }
  // Only the first empty poll in a row repeats the previous list: A, empty, empty comes out as A,
  // A, empty.
  const bool grace = empty_polls_ == 0;
  ++empty_polls_;
  return grace ? previous_ : ScannerList{};
}

void scanner_connect_thread(chan::Sender<ScannerList> tx, RepaintHandle repaint, ScannerLister lister) {
  ScannerListGrace grace;
  for (;;) {
    if (!tx.send(grace.next(poll_scanner_list(lister)))) return;
    repaint();
    std::this_thread::sleep_for(scanner_poll_interval);
  }
}

}  // namespace ostrel::gui
