// The edit icons and badges: the drawn primitives checked against the
// icons' geometry in a bare ImGui context, and the sheet of all icons in the
// real window under a virtual X server.
#include "gui/widgets/edit_icons.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

// Icons are drawn into a real ImGui draw list and their vertices read back in units of a sixteenth
// of the target's shorter side, measured from its centre, so the expected shapes hold for any size
// and place. Painting supplies the list and the conversion, while bounds, has_point and arrowhead
// supply what the vertices are compared with. Arc points, badge text colours and the icon codes of
// edits are checked as plain return values. The sheet goes through a hidden window instead and is
// judged by its pixels; draw_sheet must have run first, because it records where the badges lie.
constexpr float pi = std::numbers::pi_v<float>;

// A bare context with its font atlas built, and one window to draw into;
// anti-aliasing is off, so that every vertex lies on the shape's outline.
class Painting {
 public:
  // The context has to exist before GetIO is called, and the frame opened here stays open for the
  // object's whole life. The draw list and its changed flags therefore stay the same for all icons
  // of a test.
  Painting() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes a window layout on disk.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the font atlas, which NewFrame needs when no renderer backend
    // is there to do it; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::Begin("icons");
    list_ = ImGui::GetWindowDrawList();
    list_->Flags &=
        ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill);
  }
  // End closes the window begun in the constructor and EndFrame closes the frame without rendering
  // it. The draw list belongs to the context, so list_ is dead once the context is destroyed.
  ~Painting() {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }

  // The vertices the icon adds, in units from the rectangle's centre.
  std::vector<ImVec2> icon(uint64_t code, ImVec2 min = ImVec2(100, 100), ImVec2 max = ImVec2(260, 260),
                           bool dim = false, std::vector<ImU32>* colours = nullptr) {
    // The list keeps growing over a test, so the size before the call marks where this icon's
    // vertices begin.
    const int first = list_->VtxBuffer.Size;
    draw_edit_icon(list_, min, max, code, IM_COL32(200, 100, 0, 255), dim);
    // The default target is 160 pixels square, which makes a unit 10 pixels and the centre (180,
    // 180); a vertex at (120, 120) comes back as (-6, -6).
    const float u = std::min(max.x - min.x, max.y - min.y) / 16.0f;
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    std::vector<ImVec2> out;
    for (int i = first; i < list_->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list_->VtxBuffer[i];
      out.emplace_back((v.pos.x - c.x) / u, (v.pos.y - c.y) / u);
      // Colours are appended in step with the vertices and the vector is not cleared, so a caller
      // that uses it twice must empty it in between.
      if (colours != nullptr) colours->push_back(v.col);
    }
    return out;
  }

 private:
  ImGuiContext* context_;
  ImDrawList* list_;
};

// Left, top, right and bottom in icon units, with y growing downwards as on the screen.
struct Box {
  float x0, y0, x1, y1;
};

Box bounds(const std::vector<ImVec2>& points) {
  // The box starts inside out, so the first point sets all four sides. With no points it stays
  // that way.
  Box b{1e9f, 1e9f, -1e9f, -1e9f};
  for (const ImVec2& p : points) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

// The tolerance is in units: at the default size 0.002 of a unit is a fiftieth of a pixel, enough
// for rounding but not for a neighbouring vertex.
bool has_point(const std::vector<ImVec2>& points, ImVec2 want) {
  for (const ImVec2& p : points)
    if (std::fabs(p.x - want.x) < 2e-3f && std::fabs(p.y - want.y) < 2e-3f) return true;
  return false;
}

// The arrowhead on a circle of radius r at angle a, travelling clockwise
// (direction +1) or anticlockwise (-1): base 2.6 to each side across the
// radius, tip 3.4 ahead.
std::vector<ImVec2> arrowhead(float r, float a, float direction) {
  const ImVec2 radial(std::cos(a), std::sin(a));
  // This is the radius turned by a quarter. With y downwards, angle 0 gives the radial (1, 0) and
  // ahead (0, 1), which is clockwise on the screen; direction -1 reverses it.
  const ImVec2 ahead(-radial.y * direction, radial.x * direction);
  const ImVec2 on(radial.x * r, radial.y * r);
  // For radius 5, angle 0 and direction +1 the three corners are (7.6, 0), (2.4, 0) and (5, 3.4).
  return {ImVec2(on.x + 2.6f * radial.x, on.y + 2.6f * radial.y),
          ImVec2(on.x - 2.6f * radial.x, on.y - 2.6f * radial.y), ImVec2(on.x + 3.4f * ahead.x, on.y + 3.4f * ahead.y)};
}

TEST(EditIcons, ArcPointsCoverTheirRangeEvenWithoutASweep) {
  // The radius is the product 2 * 3 = 6. Without a sweep, indices 2 to 5 all fall on the angle
  // 0.5, so the four points coincide, but none may be dropped or become NaN.
  const std::vector<ImVec2> still = arc_points(ImVec2(10, 20), 2.0f, 3.0f, 0.5f, 0.0f, 8, 2, 5);
  ASSERT_EQ(still.size(), 4u) << "one point per index, both ends included";
  for (const ImVec2& p : still) {
    EXPECT_NEAR(p.x, 10.0f + 6.0f * std::cos(0.5f), 1e-4f);
    EXPECT_NEAR(p.y, 20.0f + 6.0f * std::sin(0.5f), 1e-4f);
  }
  // A first index of 3 past a last index of 2 is an empty range and gives no points.
  EXPECT_TRUE(arc_points(ImVec2(0, 0), 1, 1, 0, 1, 4, 3, 2).empty());
  const std::vector<ImVec2> one = arc_points(ImVec2(0, 0), 1.0f, 1.0f, 0.0f, 0.0f, 1, 0, 0);
  EXPECT_EQ(one.size(), 1u);
  // Two steps over a quarter circle of radius 2 give the angles 0, pi/4 and pi/2, that is (2, 0),
  // (1.414, 1.414) and (0, 2).
  const std::vector<ImVec2> quarter = arc_points(ImVec2(0, 0), 2.0f, 1.0f, 0.0f, pi / 2, 2, 0, 2);
  ASSERT_EQ(quarter.size(), 3u);
  EXPECT_NEAR(quarter[1].x, std::sqrt(2.0f), 1e-4f);
  EXPECT_NEAR(quarter[2].y, 2.0f, 1e-4f);
}

TEST(EditIcons, ABadgeCarriesBlackTextOnlyOnAPaleFill) {
  struct Case {
    ImU32 fill;
    ImU32 text;
  };
  // The limit is strict: 140 still gets white text. A grey's luma is its own value, and the other
  // figures fit the Rec. 709 weights: 0.7152 * 255 = 182 for green, (0.2126 + 0.0722) * 255 = 72.6
  // for magenta.
  const Case cases[] = {
      {IM_COL32(141, 141, 141, 255), IM_COL32(0, 0, 0, 255)},        // luma 141
      {IM_COL32(140, 140, 140, 255), IM_COL32(255, 255, 255, 255)},  // luma exactly 140
      {IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 0, 255)},            // green weighs most: 182
      {IM_COL32(255, 0, 255, 255), IM_COL32(255, 255, 255, 255)},    // 72.6
  };
  for (const Case& c : cases) EXPECT_EQ(badge_text_colour(c.fill), c.text) << std::hex << c.fill;
}

TEST(EditIcons, TheDrawnPrimitivesFollowTheIconsGeometry) {
  Painting painting;
  struct Case {
    uint64_t code;
    Box box;                   // in units, strokes included
    // Half a pixel is 0.05 of a unit at the default size, so outlined icons get 0.1 and purely
    // filled ones 0.02. A negative value skips the check of the bounds, and the box is then left
    // empty.
    float tolerance;           // strokes are offset by half a pixel
    std::vector<ImVec2> must;  // vertices of filled shapes
  };
  // A stroke is centred on its path, so a frame drawn at 6 reaches 6.7.
  const float s = 0.7f;  // half the stroke
  // Undo and redo mirror each other: their arrowheads sit on the circle of radius 5 at about
  // (-2.63, -4.25), pointing anticlockwise, and (2.63, -4.25), pointing clockwise.
  const std::vector<Case> cases = {
      {edit_icon_code(icon_frame), {-6 - s, -6 - s, 6 + s, 6 + s}, 0.1f, {{-6, -6}, {-6, 6}, {6, 6}}},
      {edit_icon_code(icon_defects), {-5.9f, -5.8f, 6.1f, 6.4f}, 0.02f, {{-2.5f, -3.6f}, {2.4f, -3.8f}, {1.6f, 6.4f}}},
      {edit_icon_code(icon_heal_spot), {-7.5f - s, -7.5f - s, 7.5f + s, 7.5f + s}, 0.1f, {{0.9f, 0}}},
      {edit_icon_code(icon_levels), {-6, -4, 6, 6}, 0.02f, {{-6, 2}, {-3.6f, 6}, {-2.8f, -4}, {0.4f, -1}, {6, 3}}},
      {edit_icon_code(icon_colour, 0, false, IM_COL32(90, 200, 210, 255)), {-6, -6, 6, 6}, 0.02f, {}},
      {edit_icon_code(icon_density), {-7.2f, -7.2f, 7.2f, 7.2f}, 0.1f, {{3.3f, 0}, {0, 3.3f}}},
      {edit_icon_code(icon_density, 1), {-7.2f, -7.2f, 7.2f, 7.2f}, 0.1f, {}},
      {edit_icon_code(icon_grade), {-6 - s, -6 - s, 6 + s, 6 + s}, 0.1f, {{0, 6}, {-6, 0}, {0, -6}}},
      {edit_icon_code(icon_mirror_h),
       {-7.4f, -7, 7.4f + s, 6.4f},
       0.1f,
       {{-2.4f, -5.5f}, {-2.4f, 5.5f}, {-7.4f, 5.5f}}},
      {edit_icon_code(icon_mirror_v),
       {-7, -7.4f, 6.4f, 7.4f + s},
       0.1f,
       {{-5.5f, -2.4f}, {5.5f, -2.4f}, {5.5f, -7.4f}}},
      {edit_icon_code(icon_undo), {}, -1.0f, arrowhead(5.0f, pi / 2 + 0.2f - 3.895575f, -1.0f)},
      {edit_icon_code(icon_redo), {}, -1.0f, arrowhead(5.0f, pi / 2 - 0.2f + 3.895575f, 1.0f)},
  };
  for (const Case& c : cases) {
    const std::vector<ImVec2> drawn = painting.icon(c.code);
    // Without vertices the bounds would stay inside out and their failures would say little, so
    // the test stops here.
    ASSERT_FALSE(drawn.empty()) << c.code;
    if (c.tolerance >= 0) {
      const Box b = bounds(drawn);
      EXPECT_NEAR(b.x0, c.box.x0, c.tolerance) << "icon code " << c.code;
      EXPECT_NEAR(b.y0, c.box.y0, c.tolerance) << "icon code " << c.code;
      EXPECT_NEAR(b.x1, c.box.x1, c.tolerance) << "icon code " << c.code;
      EXPECT_NEAR(b.y1, c.box.y1, c.tolerance) << "icon code " << c.code;
    }
    for (const ImVec2& p : c.must)
      EXPECT_TRUE(has_point(drawn, p)) << "icon code " << c.code << " at " << p.x << ", " << p.y;
  }
}

TEST(EditIcons, TheTurnIconShowsItsQuarterTurnsAndNoTurnDrawsAsOne) {
  Painting painting;
  for (int q = 1; q <= 3; ++q) {
    const std::vector<ImVec2> drawn = painting.icon(edit_icon_code(icon_turn, static_cast<uint8_t>(q)));
    // The arc starts at the top, angle -pi/2, and the head sits 0.5 radians before the end of the
    // last quarter. One turn puts it at -0.5, two at about 1.07, three at about 2.64; the tip, 3.4
    // ahead, then lands close to the quarter's end.
    for (const ImVec2& p : arrowhead(5.4f, -pi / 2 + static_cast<float>(q) * pi / 2 - 0.5f, 1.0f))
      EXPECT_TRUE(has_point(drawn, p)) << q << " turns: " << p.x << ", " << p.y;
    // The faint full circle: radius 5.4 plus the stroke.
    const Box b = bounds(drawn);
    // A single quarter turn covers just the upper right, so reaching the left and bottom edges
    // shows that the full circle is drawn as well.
    EXPECT_LE(b.x0, -6.0f);
    EXPECT_GE(b.y1, 6.0f);
  }
  const auto zero = painting.icon(edit_icon_code(icon_turn, 0));
  const auto one = painting.icon(edit_icon_code(icon_turn, 1));
  // The loop below indexes both lists by the first one's size, so unequal sizes have to stop the
  // test.
  ASSERT_EQ(zero.size(), one.size());
  for (size_t i = 0; i < zero.size(); ++i) {
    EXPECT_FLOAT_EQ(zero[i].x, one[i].x);
    EXPECT_FLOAT_EQ(zero[i].y, one[i].y);
  }
  const auto marked = painting.icon(edit_icon_code(icon_turn, 1, true));
  EXPECT_GT(marked.size(), one.size()) << "the marker adds the centre dot";
  // The dot has radius 1.5 around the centre, so its rightmost vertex lies at (1.5, 0).
  EXPECT_TRUE(has_point(marked, ImVec2(1.5f, 0)));
}

TEST(EditIcons, AnOblongTargetUsesItsShorterSideAndStaysCentred) {
  Painting painting;
  // Both targets have the centre (200, 150) and a shorter side of 100, hence 6.25 pixels to the
  // unit. Equal vertices mean that the extra width of the second neither stretches nor shifts the
  // icon.
  const auto square = painting.icon(edit_icon_code(icon_levels), ImVec2(150, 100), ImVec2(250, 200));
  const auto oblong = painting.icon(edit_icon_code(icon_levels), ImVec2(100, 100), ImVec2(300, 200));
  ASSERT_EQ(square.size(), oblong.size());
  for (size_t i = 0; i < square.size(); ++i) {
    EXPECT_NEAR(square[i].x, oblong[i].x, 1e-4f);
    EXPECT_NEAR(square[i].y, oblong[i].y, 1e-4f);
  }
}

TEST(EditIcons, ADimmedIconTakesItsColoursAtAThird) {
  Painting painting;
  std::vector<ImU32> colours;
  painting.icon(edit_icon_code(icon_levels), ImVec2(0, 0), ImVec2(64, 64), true, &colours);
  ASSERT_FALSE(colours.empty());
  // Each byte as x * 0.35 + 0.5: 200, 100, 0, 255 give 70, 35, 0, 89.
  for (const ImU32 c : colours) EXPECT_EQ(c, IM_COL32(70, 35, 0, 89));
  // icon() appends, so the colours of the first icon must go before the second one is drawn.
  colours.clear();
  painting.icon(edit_icon_code(icon_colour, 0, false, IM_COL32(90, 200, 210, 255)), ImVec2(0, 0), ImVec2(64, 64), true,
                &colours);
  // The colour held in the code replaces the one passed in: 90, 200, 210 and 255 give 32, 70.5, 74
  // and 89.75, with the fraction dropped.
  for (const ImU32 c : colours) EXPECT_EQ(c, IM_COL32(32, 70, 74, 89)) << "the second colour is dimmed too";
}

TEST(EditIcons, EveryKindOfEditHasItsIcon) {
  struct Case {
    EditOp op;
    uint64_t code;
  };
  // The sign of a change picks the variant. Less cyan shows red, less magenta green and less
  // yellow blue; for density the sign sets the variant to 1 or 0, and for grade the side of 1.0
  // does.
  const Case cases[] = {
      {LevelsEdit{}, edit_icon_code(icon_levels)},
      {DensityEdit{0.1f}, edit_icon_code(icon_density, 1)},
      {DensityEdit{-0.1f}, edit_icon_code(icon_density, 0)},
      {CyanEdit{-0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(215, 90, 85, 255))},
      {CyanEdit{0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(90, 200, 210, 255))},
      {MagentaEdit{-0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(90, 190, 110, 255))},
      {MagentaEdit{0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(215, 105, 190, 255))},
      {YellowEdit{-0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(90, 130, 215, 255))},
      {YellowEdit{0.1f}, edit_icon_code(icon_colour, 0, false, IM_COL32(215, 190, 90, 255))},
      {GradeEdit{1.2f}, edit_icon_code(icon_grade, 1)},
      {GradeEdit{0.8f}, edit_icon_code(icon_grade, 0)},
      {TurnEdit{3}, edit_icon_code(icon_turn, 3)},
      {FlipHEdit{}, edit_icon_code(icon_mirror_h)},
      {FlipVEdit{}, edit_icon_code(icon_mirror_v)},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_op_icon_code(c.op), c.code) << edit_op_name(c.op);
}

// The sheet: the twelve icons, then the turn icon for 0 to 3 quarter turns,
// light on dark boxes of 96 points.
constexpr int sheet_box = 96;
// The gap separates neighbouring boxes and also forms the left and top margin.
constexpr int sheet_gap = 16;
constexpr int sheet_columns = 8;
// The last four places hold the turn icon, so the index minus edit_icon_count is its number of
// quarter turns.
constexpr int sheet_count = edit_icon_count + 4;

// The pixel check looks for these same fills byte for byte, so they have to be opaque.
constexpr std::pair<const char*, ImU32> sheet_badges[] = {{"C", IM_COL32(90, 200, 210, 255)},
                                                          {"M", IM_COL32(215, 105, 190, 255)},
                                                          {"Y", IM_COL32(215, 190, 90, 255)},
                                                          {"D", IM_COL32(60, 60, 60, 255)}};
// draw_sheet writes this on each frame, and the test reads it after the window has closed to know
// where to look for the badges.
ImVec2 badge_row_min;

ImVec2 sheet_origin(int i) {
  // Rows are 20 points further apart than columns, which leaves room for the label. Box 9 is
  // column 1 of row 1 and starts at (16 + 112, 16 + 132) = (128, 148).
  return ImVec2(static_cast<float>(sheet_gap + (i % sheet_columns) * (sheet_box + sheet_gap)),
                static_cast<float>(sheet_gap + (i / sheet_columns) * (sheet_box + sheet_gap + 20)));
}

void draw_sheet() {
  // The background list lies behind all windows, so the badge window stays visible on top. Within
  // the list later shapes cover earlier ones, hence the full-size fill first.
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(30, 30, 30, 255));
  for (int i = 0; i < sheet_count; ++i) {
    const ImVec2 o = sheet_origin(i);
    const ImVec2 end(o.x + sheet_box, o.y + sheet_box);
    list->AddRectFilled(o, end, IM_COL32(50, 50, 50, 255));
    const uint64_t code = i < edit_icon_count
                              ? edit_icon_code(static_cast<uint8_t>(i), 0, false, IM_COL32(90, 200, 210, 255))
                              : edit_icon_code(icon_turn, static_cast<uint8_t>(i - edit_icon_count));
    draw_edit_icon(list, o, end, code, IM_COL32(235, 235, 235, 255), false);
    const std::string label =
        i < edit_icon_count ? "icon " + std::to_string(i) : "turn q=" + std::to_string(i - edit_icon_count);
    list->AddText(ImVec2(o.x, end.y + 2), IM_COL32(200, 200, 200, 255), label.c_str());
  }
  // The Finetune rows' badges, pale and dark fills.
  ImGui::SetNextWindowPos(ImVec2(static_cast<float>(sheet_gap), 300));
  ImGui::Begin("##badges", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
  for (const auto& [letter, fill] : sheet_badges) {
    draw_channel_badge(letter, fill, nullptr);
    ImGui::SameLine();
  }
  ImGui::NewLine();
  // GetWindowPos refers to the current window, so it has to be asked before End.
  badge_row_min = ImGui::GetWindowPos();
  ImGui::End();
}

TEST(EditIcons, Sheet) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  int frames = 0;
  RgbaImage shot;
  // The callbacks count the drawn frames and ask to close after three, as an auto-sized window
  // needs a frame to learn its size. The limit of ten ends the run if that request has no effect.
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext&) {
        return WindowCallbacks{[&](bool) {
                                 draw_sheet();
                                 ++frames;
                               },
                               [&] { return frames >= 3; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 10, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.EditIcons.Sheet.png", shot).ok());
  // Each box holds light icon pixels; the empty box colour alone would not.
  for (int i = 0; i < sheet_count; ++i) {
    const ImVec2 o = sheet_origin(i);
    int light = 0;
    for (int y = static_cast<int>(o.y); y < static_cast<int>(o.y) + sheet_box && y < shot.height; ++y) {
      for (int x = static_cast<int>(o.x); x < static_cast<int>(o.x) + sheet_box && x < shot.width; ++x) {
        const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x) * 4];
        // The box fill is 50 in each channel and the icons' main colour 235, so 120 separates the
        // two with room for blended edges.
        if (p[0] > 120 || p[1] > 120 || p[2] > 120) ++light;
      }
    }
    EXPECT_GT(light, 150) << "box " << i << " is empty";
  }
  // Each badge's fill shows in the row of badges.
  for (const auto& [letter, fill] : sheet_badges) {
    int matching = 0;
    for (int y = static_cast<int>(badge_row_min.y); y < static_cast<int>(badge_row_min.y) + 60 && y < shot.height;
         ++y) {
      for (int x = static_cast<int>(badge_row_min.x); x < static_cast<int>(badge_row_min.x) + 200; ++x) {
        const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x) * 4];
        // An ImU32 packs red in its lowest byte, then green, then blue. The match is exact, so
        // blended edges and the letter do not count, and the limit of 150 leaves room for them.
        if (p[0] == (fill & 0xff) && p[1] == ((fill >> 8) & 0xff) && p[2] == ((fill >> 16) & 0xff)) ++matching;
      }
    }
    EXPECT_GT(matching, 150) << "badge " << letter;
  }
}

}  // namespace
}  // namespace ostrel::gui
