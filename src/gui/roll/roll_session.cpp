#include "gui/roll/roll_session.h"

namespace ostrel::gui {

RollSession new_roll_session(uint64_t id, std::filesystem::path folder, pipeline::ScanFile scan, SessionJson session,
                             const NewRollDefaults& defaults, const Clock& clock) {
  RollSession roll;
  roll.id = id;
  roll.folder = std::move(folder);
  roll.aspect_w = session.aspect.ratio_w;
  roll.aspect_h = session.aspect.ratio_h;
  roll.aspect_auto = session.aspect_auto;
  // An automatic aspect is still to be chosen on a roll no detection has
  // given frames yet; a roll with frames had its aspect chosen and stored.
  roll.aspect_auto_settled = !session.aspect_auto || !session.frames.empty();
  roll.auto_rotate = session.orientation.auto_rotate;
  roll.frame_length_px = pipeline::nominal_frame_length(roll.aspect_w, roll.aspect_h, scan.layout->height());
  roll.exif_picker_date = local_date_now(clock);
  roll.clock = clock;
  roll.roll_method = defaults.method;
  roll.out_dir = defaults.out_dir;
  roll.format = defaults.format;
  roll.resolution = defaults.resolution;
  roll.folder_template = defaults.templates.folder_template;
  roll.file_template = defaults.templates.file_template;
  roll.strip_height = std::max(strip_height_min, defaults.strip_height);
  roll.scan = std::move(scan);
  roll.session = std::move(session);
  return roll;
}

}  // namespace ostrel::gui
