// The frame view's work on a roll, kept on the roll between interface
// frames: the frame processor's newest picture of each frame, which the
// grid shows and the focus view shows until its own render comes, and,
// while the roll is current, the viewer that reads the strip's tiles.
#pragma once

#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_view_work.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace ostrel::gui {

struct FrameViewWork final : RollViewWork {
  // The newest picture per frame and kind (plain or not).
  std::map<std::pair<uint32_t, bool>, FramePicture> frame_pictures;
  std::unique_ptr<TileViewer> viewer;  // only while the roll is current

  void frame_pictures_outdated(uint32_t frame) override {
    frame_pictures.erase({frame, false});
    frame_pictures.erase({frame, true});
  }
  void every_picture_outdated() override { frame_pictures.clear(); }
  void bring_into_view(float center_x) override;
};

// The roll's frame view work, made on first use, whether read or changed.
FrameViewWork& frame_work(RollSession& roll);
const FrameViewWork& frame_work(const RollSession& roll);

}  // namespace ostrel::gui
