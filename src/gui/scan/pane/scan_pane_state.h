// What the Scan pane keeps between frames: the attached scanners as it lists
// them, the choices for the next scan and the queue of its requests.
#pragma once

#include "base/chan.h"
#include "gui/scan/pane/film_pane_state.h"
#include "gui/scan/pane/scan_pane_cache.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/pane/scanner_connect.h"
#include "gui/scan/pane/scanner_note.h"
#include "scanners/factory_record.h"
#include "scanners/scanner_uuid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct ScanPaneState {
  // The attached scanners as the connection thread last reported them, and
  // the channel it reports on (dropping it ends the thread at its next send).
  ScannerList scanner_list;
  chan::Receiver<ScannerList> scanner_list_rx;
  uint64_t selected_scanner = 0;  // at or past the end of the list: none
  // The list as the pane reads it, one element per listed scanner in the
  // list's order: software versions, key texts, display names, factory
  // records (none: unreadable) and whether the link is USB 3 or faster.
  // Kept by take_scanner_list_message.
  std::vector<uint32_t> scanner_software_ids;
  std::vector<std::string> scanner_keys;
  std::vector<std::string> scanner_names;
  std::vector<std::optional<scanners::FactoryRecord>> scanner_infos;
  std::vector<bool> scanner_link_flags;
  ScannerNotes scanner_notes;
  // Scanners a scan start found holding no flat field, whatever the
  // library's copy says: they count as not calibrated until a flat field is
  // saved to them.
  std::vector<scanners::ScannerUuid> scanners_without_flat_field;
  // The library folder is away (renamed, its drive unplugged): the
  // calibration read from it stays as it was, as the scanner still holds it,
  // until the library is taken up again.
  bool library_away = false;
  // The pane's failure lines as last brought into view: new ones stand at
  // the pane's foot, below a small screen's edge, and are scrolled to once.
  std::string failure_lines_in_view;
  // The choices for the next scan and the request queue; the pane's one-line
  // message is the window's status message.
  FilmChoice film_choice;
  std::string roll_name;
  std::string twin_check;
  bool lint_during_scan = true;
  bool keep_infrared = true;
  bool auto_stop = true;
  std::vector<PaneAction> pane_actions;
  struct Aspect {
    uint32_t width = 3;
    uint32_t height = 2;
  } new_roll_aspect;
  bool new_roll_aspect_auto = true;
  bool new_roll_auto_rotate = true;
  FilmPaneState film_pane;
  ScanPaneCache scan_pane_cache;
  // The kernel's usbfs pool in MB; tests hand in their own.
  std::function<std::optional<uint32_t>()> usbfs_limit_mb;
};

}  // namespace ostrel::gui
