/*
 * Draws the edit icons and the coloured key badges from lines, circles and polygons. An icon is
 * described by one 64-bit code, which edit_icon_code packs, edit_op_icon_code picks for a recorded
 * edit, and draw_edit_icon unpacks to choose the shape. Shapes are laid out in units around the
 * icon's centre, and Painter turns them into pixels. The buttons and badges place an ordinary
 * ImGui item first and then paint over its rectangle.
 */
#include "gui/widgets/edit_icons.h"

#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

namespace ostrel::gui {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float stroke = 1.4f;  // in units

// Maps icon units to the screen: the centre is (0, 0), y grows downward, and the 16-unit box runs
// from -8 to 8. In a box of 32 pixels u is 2, so at(-6, 6) lies 12 pixels left of the centre and
// 12 below it.
struct Painter {
  ImDrawList* list;
  ImVec2 c;
  float u;
  ImU32 colour;

  ImVec2 at(float x, float y) const { return ImVec2(c.x + x * u, c.y + y * u); }
  void line(float x0, float y0, float x1, float y1, ImU32 col) const {
    list->AddLine(at(x0, y0), at(x1, y1), col, stroke * u);
  }
  void triangle(const ImVec2& a, const ImVec2& b, const ImVec2& d, bool filled) const {
    if (filled) list->AddTriangleFilled(at(a.x, a.y), at(b.x, b.y), at(d.x, d.y), colour);
    else list->AddTriangle(at(a.x, a.y), at(b.x, b.y), at(d.x, d.y), colour, stroke * u);
  }
};

uint8_t icon_byte(uint64_t code, int shift) { return static_cast<uint8_t>((code >> shift) & 0xff); }

// A filled arrowhead on the circle of `radius` at angle a, pointing along
// the direction of travel (+1 clockwise on screen, -1 anticlockwise).
void arrowhead(const Painter& p, float radius, float a, float direction) {
  // r points outward from the centre and t along the circle. With y downward a growing angle runs
  // clockwise on screen, hence the plain sign for +1.
  const ImVec2 r(std::cos(a), std::sin(a));
  const ImVec2 t(-r.y * direction, r.x * direction);
  const ImVec2 on(r.x * radius, r.y * radius);
  // The base straddles the circle by 2.6 units to each side, and the tip lies 3.4 ahead of it on
  // the tangent.
  p.triangle(ImVec2(on.x + r.x * 2.6f, on.y + r.y * 2.6f), ImVec2(on.x - r.x * 2.6f, on.y - r.y * 2.6f),
             ImVec2(on.x + t.x * 3.4f, on.y + t.y * 3.4f), true);
}

void open_arc(const Painter& p, float radius, float start, float sweep, ImU32 col) {
  // One segment for each 0.2 radians begun, and at least one: a quarter circle of 1.57 gives 8
  // segments and 9 points. The absolute value lets anticlockwise sweeps count the same.
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 0.2f)));
  const std::vector<ImVec2> points = arc_points(p.c, radius, p.u, start, sweep, steps, 0, steps);
  p.list->AddPolyline(points.data(), static_cast<int>(points.size()), col, ImDrawFlags_None, stroke * p.u);
}

void draw_capsule(const Painter& p) {
  // The axis runs from B = (-4.2, 4.2) to A = (4.2, -4.2); each end gets a
  // half circle on its outer side.
  const float axis = std::atan2(-1.0f, 1.0f);
  const ImVec2 a = p.at(4.2f, -4.2f);
  const ImVec2 b = p.at(-4.2f, 4.2f);
  // The first half circle ends on the side where the second begins, so joining the two lists and
  // closing the line yields the capsule's straight sides. Swapping them or reversing a sweep would
  // cross the outline.
  std::vector<ImVec2> outline = arc_points(a, 3.3f, p.u, axis - pi / 2, pi, 8, 0, 8);
  const std::vector<ImVec2> lower = arc_points(b, 3.3f, p.u, axis + pi / 2, pi, 8, 0, 8);
  outline.insert(outline.end(), lower.begin(), lower.end());
  p.list->AddPolyline(outline.data(), static_cast<int>(outline.size()), p.colour, ImDrawFlags_Closed, stroke * p.u);
  const ImVec2 dir(std::cos(axis), std::sin(axis));
  const ImVec2 across(-dir.y, dir.x);
  // Two bands across the capsule, 2.3 units to either side of its centre, as wide as its radius on
  // both sides.
  for (const float along : {-2.3f, 2.3f}) {
    const float x = dir.x * along;
    const float y = dir.y * along;
    p.line(x - across.x * 3.3f, y - across.y * 3.3f, x + across.x * 3.3f, y + across.y * 3.3f, p.colour);
  }
  p.list->AddCircleFilled(p.c, 0.9f * p.u, p.colour, 16);
}

void draw_mirror(const Painter& p, bool exchanged) {
  // Exchanging x and y turns the left-right mirror into the top-bottom one, so a single set of
  // coordinates serves both.
  const auto xy = [exchanged](float x, float y) { return exchanged ? ImVec2(y, x) : ImVec2(x, y); };
  // Dashes of the mirror line, each 3.4 units long with gaps of 1.6.
  for (const auto& [from, to] : {std::pair{-7.0f, -3.6f}, std::pair{-2.0f, 1.4f}, std::pair{3.0f, 6.4f}}) {
    const ImVec2 a = xy(0.0f, from);
    const ImVec2 b = xy(0.0f, to);
    p.line(a.x, a.y, b.x, b.y, p.colour);
  }
  // The filled triangle and its hollow reflection share their coordinates but for the sign of x,
  // so a change to one belongs in both.
  p.triangle(xy(-2.4f, -5.5f), xy(-2.4f, 5.5f), xy(-7.4f, 5.5f), true);
  p.triangle(xy(2.4f, -5.5f), xy(2.4f, 5.5f), xy(7.4f, 5.5f), false);
}

void draw_turn(const Painter& p, uint64_t code) {
  p.list->AddCircle(p.c, 5.4f * p.u, scale_colour(p.colour, 0.3f), 48, stroke * p.u);
  // The variant byte holds the quarter turns; 0 is drawn as 1, and anything above 3 as 3.
  const int q = std::clamp<int>(icon_byte(code, 8), 1, 3);
  // The arc starts at the top and stops 0.3 radians short of the full turn. The arrowhead's base
  // sits 0.5 short, so it covers the arc's end and its tip reaches roughly the full angle.
  const float sweep = static_cast<float>(q) * pi / 2 - 0.3f;
  open_arc(p, 5.4f, -pi / 2, sweep, p.colour);
  arrowhead(p, 5.4f, -pi / 2 + static_cast<float>(q) * pi / 2 - 0.5f, 1.0f);
  if (icon_byte(code, 16) != 0) p.list->AddCircleFilled(p.c, 1.5f * p.u, p.colour, 16);
}

void draw_history_arrow(const Painter& p, float start, float sweep) {
  open_arc(p, 5.0f, start, sweep, p.colour);
  // The sweep's sign decides which way the head points, so it always follows the arc.
  arrowhead(p, 5.0f, start + sweep, sweep < 0 ? -1.0f : 1.0f);
}

}  // namespace

// Layout: icon in bits 0 to 7, variant in 8 to 15, marker in bit 16 and the second colour in 32 to
// 63. A variant of 3 adds 0x300. draw_edit_icon and draw_turn read the same positions, so they
// must change together.
uint64_t edit_icon_code(uint8_t icon, uint8_t variant, bool marker, ImU32 second) {
  // Each part is widened before its shift; moving a 32-bit colour by 32 places would be undefined.
  return uint64_t{icon} | uint64_t{variant} << 8 | uint64_t{marker ? 1u : 0u} << 16 | uint64_t{second} << 32;
}

// Picks the icon by the edit's type and, for some types, its value. Density sets the variant above
// 0, but grade only above 1. The last branch takes whatever type is left, so a new alternative of
// EditOp would silently get the icon_mirror_v icon unless it has a branch of its own.
uint64_t edit_op_icon_code(const EditOp& op) {
  return std::visit(
      [](const auto& edit) -> uint64_t {
        using T = std::decay_t<decltype(edit)>;
        // The colour shown is that of the side the value leans to: a negative cyan edit shows red.
        // Zero counts as positive.
        const auto sided = [](float value, ImU32 negative, ImU32 positive) {
          return edit_icon_code(icon_colour, 0, false, value < 0 ? negative : positive);
        };
        if constexpr (std::is_same_v<T, LevelsEdit>) return edit_icon_code(icon_levels);
        else if constexpr (std::is_same_v<T, DensityEdit>) return edit_icon_code(icon_density, edit.value > 0 ? 1 : 0);
        else if constexpr (std::is_same_v<T, CyanEdit>)
          return sided(edit.value, IM_COL32(215, 90, 85, 255), IM_COL32(90, 200, 210, 255));
        else if constexpr (std::is_same_v<T, MagentaEdit>)
          return sided(edit.value, IM_COL32(90, 190, 110, 255), IM_COL32(215, 105, 190, 255));
        else if constexpr (std::is_same_v<T, YellowEdit>)
          return sided(edit.value, IM_COL32(90, 130, 215, 255), IM_COL32(215, 190, 90, 255));
        else if constexpr (std::is_same_v<T, GradeEdit>) return edit_icon_code(icon_grade, edit.value > 1 ? 1 : 0);
        else if constexpr (std::is_same_v<T, TurnEdit>) return edit_icon_code(icon_turn, edit.quarter_turns);
        else if constexpr (std::is_same_v<T, FlipHEdit>) return edit_icon_code(icon_mirror_h);
        else return edit_icon_code(icon_mirror_v);
      },
      op);
}

// Scales all four bytes, alpha included, so a factor below 1 makes a colour both darker and more
// transparent. Half is added to round: 255 at 0.35 gives 89.75, stored as 89.
ImU32 scale_colour(ImU32 colour, float factor) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float x = static_cast<float>((colour >> shift) & 0xff) * factor + 0.5f;
    out |= static_cast<ImU32>(std::clamp(x, 0.0f, 255.0f)) << shift;
  }
  return out;
}

// `steps` divides the whole sweep, while `first` and `last` choose which of its points to return,
// both included: 0 to 8 of 8 steps gives 9 points. A `last` below `first` gives none.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius_factor, float unit, float start, float sweep, int steps,
                               int first, int last) {
  std::vector<ImVec2> points;
  if (last < first) return points;
  points.reserve(static_cast<size_t>(last - first) + 1);
  const float r = radius_factor * unit;
  for (int i = first; i <= last; ++i) {
    // The lower bound of 1 avoids dividing by zero when `steps` is 0.
    const float a = start + static_cast<float>(i) * sweep / static_cast<float>(std::max(steps, 1));
    points.emplace_back(centre.x + r * std::cos(a), centre.y + r * std::sin(a));
  }
  return points;
}

void draw_edit_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, uint64_t code, ImU32 colour, bool dim) {
  ImU32 second = static_cast<ImU32>(code >> 32);
  if (dim) {
    colour = scale_colour(colour, 0.35f);
    second = scale_colour(second, 0.35f);
  }
  // The shorter side sets the scale, so the icon keeps its proportions and sits centred in an
  // oblong box.
  const float u = std::min(max.x - min.x, max.y - min.y) / 16.0f;
  const Painter p{painter, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), u, colour};
  // Only density and grade read the variant as a flag; draw_turn reads the same byte as a count.
  const bool plus = icon_byte(code, 8) != 0;
  switch (icon_byte(code, 0)) {
    case icon_frame:
      painter->AddRect(p.at(-6, -6), p.at(6, 6), colour, 1.5f * u, ImDrawFlags_None, stroke * u);
      p.triangle(ImVec2(-6, -6), ImVec2(-6, 6), ImVec2(6, 6), true);
      break;
    case icon_defects: {
      // Each dot is x, y and radius in units.
      constexpr float dots[6][3] = {{-4.2f, -3.6f, 1.7f}, {2.4f, -4.8f, 1.0f}, {4.6f, 0.4f, 1.5f},
                                    {-0.8f, 0.8f, 0.9f},  {-4.6f, 4.4f, 1.1f}, {1.6f, 5.0f, 1.4f}};
      for (const auto& d : dots) painter->AddCircleFilled(p.at(d[0], d[1]), d[2] * u, colour, 16);
      break;
    }
    case icon_heal_spot: draw_capsule(p); break;
    case icon_levels: {
      // Each bar is left, right and top, and all stand on y = 6. As y grows downward, the top of
      // -4 is the tallest bar.
      constexpr float bars[4][3] = {
          {-6.0f, -3.6f, 2.0f}, {-2.8f, -0.4f, -4.0f}, {0.4f, 2.8f, -1.0f}, {3.6f, 6.0f, 3.0f}};
      for (const auto& b : bars) painter->AddRectFilled(p.at(b[0], b[2]), p.at(b[1], 6.0f), colour);
      break;
    }
    // The one shape painted in the code's second colour; `colour` does not affect it.
    case icon_colour: painter->AddRectFilled(p.at(-6, -6), p.at(6, 6), second, 3.0f * u); break;
    case icon_density:
      // The variant draws an open ring, otherwise a slightly larger disc; the eight rays around it
      // are the same for both.
      if (plus) painter->AddCircle(p.c, 2.9f * u, colour, 24, stroke * u);
      else painter->AddCircleFilled(p.c, 3.3f * u, colour, 24);
      for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * pi / 4;
        p.line(5.0f * std::cos(a), 5.0f * std::sin(a), 7.2f * std::cos(a), 7.2f * std::sin(a), colour);
      }
      break;
    case icon_grade: {
      // From straight down, half a turn clockwise passes the left side to the top, so the left
      // half is filled and the polygon's closing edge is the vertical diameter.
      const std::vector<ImVec2> half = arc_points(p.c, 6.0f, u, pi / 2, pi, 16, 0, 16);
      painter->AddConvexPolyFilled(half.data(), static_cast<int>(half.size()),
                                   plus ? colour : scale_colour(colour, 0.45f));
      painter->AddCircle(p.c, 6.0f * u, colour, 48, stroke * u);
      break;
    }
    case icon_turn: draw_turn(p, code); break;
    case icon_mirror_h: draw_mirror(p, false); break;
    case icon_mirror_v: draw_mirror(p, true); break;
    // Undo and redo start 0.2 radians to either side of straight down and sweep equally far in
    // opposite directions, which makes them mirror images.
    case icon_undo: draw_history_arrow(p, pi / 2 + 0.2f, -3.895575f); break;
    case icon_redo: draw_history_arrow(p, pi / 2 - 0.2f, 3.895575f); break;
    default: break;
  }
}

bool draw_icon_button(const char* id, uint64_t code, bool enabled, const char* tooltip) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float side = ImGui::GetFrameHeight() + 6.0f;
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(id, ImVec2(side, side));
  ImGui::EndDisabled();
  if (ImGui::IsItemVisible()) {
    // The icon is painted after EndDisabled and so misses ImGui's own dimming; a disabled button's
    // colour is scaled here instead.
    ImU32 colour = ImGui::GetColorU32(style.Colors[ImGuiCol_Text]);
    if (!enabled) colour = scale_colour(colour, 0.4f);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    const ImVec2 c((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    // The icon's box is a fixed 16 by 16 around the button's centre, so one unit is one pixel
    // whatever the button's size.
    draw_edit_icon(ImGui::GetWindowDrawList(), ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), code, colour, false);
  }
  ui::record_item(tooltip != nullptr ? tooltip : id, enabled, tooltip);
  return clicked && enabled;
}

ImU32 badge_text_colour(ImU32 fill) {
  const float r = static_cast<float>(fill & 0xff);
  const float g = static_cast<float>((fill >> 8) & 0xff);
  const float b = static_cast<float>((fill >> 16) & 0xff);
  // Weighs the channels by how bright they look, green most. A fill of (215, 190, 90) comes to
  // about 188 and gets black text; (90, 130, 215) comes to about 128 and gets white.
  const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  return luma > 140.0f ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255);
}

namespace {

// The badge's face over the item just placed; a pressed cap shows lighter.
void paint_badge(const char* text, ImU32 fill, bool lit) {
  // Everything here refers to the last ImGui item, so the call must follow the badge's item before
  // another is placed.
  if (!ImGui::IsItemVisible()) return;
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 hi = ImGui::GetItemRectMax();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(lo, hi, fill, 3.0f);
  if (lit) painter->AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 60), 3.0f);
  ImFont* face = font(FontFace::regular, 13.0f);
  // Measured with the same face and size as it is drawn, which the centring below relies on.
  const ImVec2 size = face->CalcTextSizeA(13.0f, 1e9f, 0.0f, text);
  painter->AddText(face, 13.0f, ImVec2((lo.x + hi.x - size.x) / 2, (lo.y + hi.y - size.y) / 2),
                   badge_text_colour(fill), text);
}

}  // namespace

// Returns whether the pointer is over the badge, not a click; the Dummy beneath it takes no input.
bool draw_channel_badge(const char* text, ImU32 fill, const char* hover) {
  ImGui::Dummy(ImVec2(22, 18));
  const bool hovered = ImGui::IsItemHovered();
  paint_badge(text, fill, false);
  if (hovered && hover != nullptr) ui::hover_text_now(hover);
  return hovered;
}

bool channel_key_button(const char* text, ImU32 fill, const char* hover) {
  // All caps use the id "##key", so the text keeps them apart; two caps with the same text under
  // one parent id would clash.
  ImGui::PushID(text);
  const bool clicked = ImGui::InvisibleButton("##key", ImVec2(22, 18));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  // Lit while held as well as hovered, so a pressed cap stays light if the pointer slides off it.
  paint_badge(text, fill, hovered || ImGui::IsItemActive());
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ui::record_item(fmt::format("key {}", text).c_str(), true, hover);
  return clicked;
}

}  // namespace ostrel::gui
