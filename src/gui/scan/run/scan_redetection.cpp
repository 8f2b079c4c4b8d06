#include "gui/scan/run/scan_redetection.h"

#include "gui/roll/frame_redetection.h"

namespace ostrel::gui {

void keep_scan_frames_detected(ScanSlot& slot, RollSession& roll, const RepaintHandle& repaint) {
  if (slot.active_scan) {
    start_frame_redetection(roll, repaint, false);
    return;
  }
  if (slot.redetect_requested->exchange(false)) {
    start_frame_redetection(roll, repaint, true);
    return;
  }
  if (roll.final_detection_due && !roll.detection_job && !roll.frame_detection_running->load()) {
    roll.final_detection_due = false;
    roll.final_detection_started = true;
    // The final detection sees the whole roll: it replaces the list, keeping
    // the frames placed by hand.
    roll.redetect_keep_fixed = true;
    start_frame_redetection(roll, repaint, true);
  }
}

}  // namespace ostrel::gui
