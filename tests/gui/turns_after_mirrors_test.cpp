// Turns and mirrors act on the picture as it is shown, mirrored or not: a
// sequence of buttons and keys on the Processing tab, then the frame's code
// carried through each place that shows or writes it (the grid's and the
// processor's pixel turn, the focus view's point map, the export's turn and
// its written file), compared with the picture turned step by step as the
// user saw it.
#include "base/orientation_code.h"
#include "defects/mask_geometry.h"
#include "gui/roll/frame_orientation_steps.h"
#include "library/exporter_image.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <GLFW/glfw3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {
namespace {

using gui::testing::RollWindow;

// A small picture whose every pixel differs, so that any turn or mirror of
// it is told from any other. Pixel (x, y) holds the value 10 * y + x + 1.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<int> values;  // row by row
  int at(int x, int y) const { return values[static_cast<size_t>(y * width + x)]; }
  bool operator==(const Picture&) const = default;
};

Picture asymmetric_picture() {
  Picture p{3, 2, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.values.push_back(10 * y + x + 1);
  return p;
}

void PrintTo(const Picture& p, std::ostream* os) {
  *os << p.width << "x" << p.height << " [";
  for (const int v : p.values) *os << v << " ";
  *os << "]";
}

// What the user sees after each step, worked on the picture itself.
Picture turned_clockwise(const Picture& p) {
  Picture out{p.height, p.width, std::vector<int>(p.values.size())};
  // The left column, read bottom to top, becomes the top row.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.values[static_cast<size_t>(y * out.width + x)] = p.at(y, p.height - 1 - x);
  return out;
}

Picture mirrored_left_right(const Picture& p) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.values[static_cast<size_t>(y * p.width + x)] = p.at(p.width - 1 - x, y);
  return out;
}

Picture mirrored_top_bottom(const Picture& p) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.values[static_cast<size_t>(y * p.width + x)] = p.at(x, p.height - 1 - y);
  return out;
}

// The grid's thumbnails and the processor's plain frames.
Picture through_pixel_turn(const Picture& p, uint8_t code) {
  std::vector<uint8_t> rgba;
  for (const int v : p.values) rgba.insert(rgba.end(), {static_cast<uint8_t>(v), 0, 0, 255});
  const defects::OrientedBuffer turned =
      defects::orient_rgba8_image(rgba, static_cast<size_t>(p.width), static_cast<size_t>(p.height), code);
  Picture out{static_cast<int>(turned.width), static_cast<int>(turned.height), {}};
  for (size_t i = 0; i < turned.data.size(); i += 4) out.values.push_back(turned.data[i]);
  return out;
}

// The focus view places the frame's tiles by this point map.
Picture through_point_map(const Picture& p, uint8_t code) {
  const bool quarter = (code & 1) != 0;
  Picture out{quarter ? p.height : p.width, quarter ? p.width : p.height, std::vector<int>(p.values.size())};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::array<float, 2> shown =
          oriented_point(code, (static_cast<float>(x) + 0.5f) / static_cast<float>(p.width),
                         (static_cast<float>(y) + 0.5f) / static_cast<float>(p.height));
      const int sx = static_cast<int>(shown[0] * static_cast<float>(out.width));
      const int sy = static_cast<int>(shown[1] * static_cast<float>(out.height));
      out.values[static_cast<size_t>(sy * out.width + sx)] = p.at(x, y);
    }
  }
  return out;
}

cv::Mat export_image(const Picture& p) {
  cv::Mat m(p.height, p.width, CV_16UC3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) m.at<cv::Vec3w>(y, x) = cv::Vec3w(static_cast<uint16_t>(p.at(x, y) * 256), 7, 9);
  return m;
}

Picture from_export_image(const cv::Mat& m) {
  Picture out{m.cols, m.rows, {}};
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) out.values.push_back(m.at<cv::Vec3w>(y, x)[0] / 256);
  return out;
}

Picture through_export(const Picture& p, uint8_t code) {
  auto turned = library::orient_frame_image(export_image(p), code);
  if (!turned.ok()) {
    ADD_FAILURE() << turned.error().message;
    return {};
  }
  return from_export_image(turned.value());
}

// The exported file as written: encoded as PNG and read back.
Picture through_written_file(const Picture& p, uint8_t code) {
  auto turned = library::orient_frame_image(export_image(p), code);
  if (!turned.ok()) return {};
  auto bytes = library::encode_export_image(turned.value(), library::ExportFormat::png);
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error().message;
    return {};
  }
  const std::vector<uchar> data(bytes.value().begin(), bytes.value().end());
  return from_export_image(cv::imdecode(data, cv::IMREAD_UNCHANGED));
}

class TurnsAfterMirrors : public RollWindow {
 protected:
  TurnsAfterMirrors() : RollWindow(2, [](RollSession& roll) { roll.opened_frame = 1; }) {}

  // A button by its label, or a key with Ctrl (and Shift where named).
  void take_step(std::string_view step) {
    ImGuiIO& io = ImGui::GetIO();
    const bool shift = step.starts_with("Ctrl+Shift+");
    if (step.starts_with("Ctrl+")) {
      io.KeyShift = shift;
      ctrl_key(step.back() == 'R' ? GLFW_KEY_R : GLFW_KEY_E);
      io.KeyShift = false;
      return;
    }
    ASSERT_TRUE(ui_.click(step)) << step;
    // Far enough apart that the next click is no double click.
    for (int i = 0; i < 30; ++i) ui_.frame();
  }
};

TEST_F(TurnsAfterMirrors, EachStepActsOnThePictureAsShown) {
  using Step = Picture (*)(const Picture&);
  const Step cw = turned_clockwise;
  const Step acw = [](const Picture& p) { return turned_clockwise(turned_clockwise(turned_clockwise(p))); };
  const Step lr = mirrored_left_right;
  const Step tb = mirrored_top_bottom;
  struct Case {
    std::vector<std::string_view> steps;
    std::vector<Step> seen;
    bool upright;  // the sequence brings the picture back as scanned
  };
  const Case cases[] = {
      {{"Flip \u2194", "\u21bb"}, {lr, cw}, false},
      {{"Flip \u2195", "\u21bb"}, {tb, cw}, false},
      {{"Flip \u2194", "\u21ba"}, {lr, acw}, false},
      {{"\u21bb", "Flip \u2194", "Ctrl+Shift+R", "Ctrl+Shift+E"}, {cw, lr, acw, tb}, true},
      {{"Ctrl+E", "Ctrl+R", "Ctrl+R", "Flip \u2195"}, {lr, cw, cw, tb}, true},
      {{"Flip \u2194", "Flip \u2195", "\u21bb"}, {lr, tb, cw}, false},
      {{"\u21bb", "Flip \u2195", "\u21bb", "\u21bb"}, {cw, tb, cw, cw}, false},
  };
  const Picture scanned = asymmetric_picture();
  for (const Case& c : cases) {
    std::string name;
    for (const std::string_view s : c.steps) name += std::string(s) + " ";
    set_frame_orientation_and_follow(roll(), 1, 0, false, false, false);
    // The History lists the frame's turns and mirrors under the buttons'
    // own labels, and a click by label would find its row: each sequence
    // starts with none.
    roll().frame_ops.clear();
    Picture expected = scanned;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      take_step(c.steps[i]);
      expected = c.seen[i](expected);
      const uint8_t code = frame_orientation_code(roll(), 1);
      EXPECT_EQ(through_pixel_turn(scanned, code), expected) << name << "after step " << i + 1;
      EXPECT_EQ(through_point_map(scanned, code), expected) << name << "after step " << i + 1;
      EXPECT_EQ(through_export(scanned, code), expected) << name << "after step " << i + 1;
    }
    EXPECT_EQ(expected == scanned, c.upright) << name;
    EXPECT_EQ(frame_orientation_code(roll(), 2), 0) << name << "only the opened frame turns";
  }
  // The written file of the issue's sequence, which ends upright.
  set_frame_orientation_and_follow(roll(), 1, 0, false, false, false);
  for (const std::string_view s : {"\u21bb", "Flip \u2194", "Ctrl+Shift+R", "Ctrl+Shift+E"}) take_step(s);
  EXPECT_EQ(through_written_file(scanned, frame_orientation_code(roll(), 1)), scanned);
  // The saved record shows the frame upright too (two turns and both
  // mirrors are the picture as scanned).
  const SessionJson written = edit_.written();
  ASSERT_EQ(written.frames.size(), 2u) << "the record holds every frame";
  const FrameSnap& saved = written.frames[0];
  const auto saved_code = static_cast<uint8_t>((saved.rotation & 3) | (saved.flip_h ? 4 : 0) | (saved.flip_v ? 8 : 0));
  EXPECT_EQ(through_pixel_turn(scanned, saved_code), scanned);
}

// Every code and every step: the step's result is the step worked on the
// picture the code shows.
TEST(OrientationCode, EveryStepOnEveryCodeMatchesThePicture) {
  const Picture scanned = asymmetric_picture();
  const struct {
    OrientationStep step;
    Picture (*seen)(const Picture&);
  } steps[] = {
      {OrientationStep::turn_clockwise, turned_clockwise},
      {OrientationStep::turn_anticlockwise,
       [](const Picture& p) { return turned_clockwise(turned_clockwise(turned_clockwise(p))); }},
      {OrientationStep::mirror_left_right, mirrored_left_right},
      {OrientationStep::mirror_top_bottom, mirrored_top_bottom},
  };
  for (uint8_t code = 0; code < 16; ++code) {
    const Picture shown = through_pixel_turn(scanned, code);
    for (const auto& s : steps) {
      EXPECT_EQ(through_pixel_turn(scanned, orientation_code_after(code, s.step)), s.seen(shown))
          << "code " << int(code) << " step " << int(s.step);
    }
  }
}

}  // namespace
}  // namespace ostrel::gui
