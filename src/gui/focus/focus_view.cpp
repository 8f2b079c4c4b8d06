/*
 * Draws the enlarged frame with its heals, spots and tools, and gathers the update's pointer and
 * key input into one FocusAction. The drawing takes the roll as const; show_focus_view hands the
 * action on afterwards, so the picture shows the roll as it stood before the input. The layers go
 * from the bottom up: base picture, scan tiles at level 0, healed preview, healed tiles, masks,
 * spot circles, label. All of them are placed by one FocusGeometry, with turns applied to points
 * in 0..1 coordinates.
 */
#include "gui/focus/focus_view.h"

#include "gui/focus/focus_geometry.h"
#include "gui/focus/focus_model.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/platform/gl_preview.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_edits_removal_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_helpers.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::gui {
namespace {

// Through the e^(0.002 × scroll) of zoom_focus_at one notch is e^0.1, about 10.5 % of zoom.
constexpr float wheel_points_per_line = 50.0f;  // a wheel notch as a scroll distance
const ImU32 pointer_colour = IM_COL32(255, 210, 60, 255);
const ImU32 under_colour = IM_COL32(255, 120, 120, 255);

ImTextureID texture_id(uint32_t gl) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(gl)); }

// The picture of a texture over a rectangle, when it is uploaded.
void add_texture(ImDrawList* list, const TextureRegistry& textures, const TextureHandle& handle, ImVec2 a, ImVec2 b) {
  // A null handle or a texture not yet uploaded draws nothing, which leaves the layer below in
  // sight.
  if (!handle) return;
  if (const std::optional<uint32_t> gl = textures.gl_name(handle)) list->AddImage(texture_id(*gl), a, b);
}

// Where a rectangle of the unturned frame (0..1 each way) shows, as a
// rectangle of the image (0..1 each way).
std::array<float, 4> shown_rect(uint8_t code, float u0, float v0, float u1, float v1) {
  // A turn can make either corner the top-left one, so the result is sorted again: a half turn
  // sends (0, 0) to (1, 1).
  const std::array<float, 2> p = oriented_point(code, u0, v0);
  const std::array<float, 2> q = oriented_point(code, u1, v1);
  return {std::min(p[0], q[0]), std::min(p[1], q[1]), std::max(p[0], q[0]), std::max(p[1], q[1])};
}

// Maps image coordinates (0..1 each way) to screen points. It holds the geometry by reference, so
// the FocusGeometry must outlive it.
struct View {
  const FocusGeometry& g;
  ImVec2 at(float x, float y) const { return {g.min[0] + x * g.width, g.min[1] + y * g.height}; }
};

// The scan's own tiles over the frame's span at full resolution, each cut
// to the span, turned with the frame and graded by the preview shader.
// Tiles the cache lacks go into `missing`; until they come the base shows.
// (Looking a tile up makes it the cache's most recent.)
void draw_scan_tiles(const FocusCanvas& canvas, const RollSession& roll, ImDrawList* list, const View& view,
                     const pipeline::FrameSpan& span, uint8_t code, const legacy::PreviewParams& params,
                     std::vector<TileKey>& missing) {
  if (!canvas.tiles) return;
  const FocusTiles& v = *canvas.tiles;
  const pipeline::ScanLayout& layout = *v.layout;
  const float pitch = frame_picture_width(roll, span);
  const auto height = static_cast<float>(layout.height());
  const float left = span.center_x - pitch / 2.0f;
  // The drawn columns are clipped to the scan, while `left` stays unclipped as the origin of u.
  // With the centre at 400 and a pitch of 1000, left is -100 and the first drawn column, 0, lies
  // at u = 0.1.
  const float first = std::max(0.0f, left);
  const float end = std::min(span.center_x + pitch / 2.0f, static_cast<float>(v.roll_length->load()));
  // Written as negated comparisons so that a NaN is refused too; pitch and height are divisors
  // below.
  if (!(end > first) || !(height > 0.0f) || !(pitch > 0.0f)) return;
  constexpr float side = static_cast<float>(pipeline::TILE_SIZE);
  const auto c0 = static_cast<uint32_t>(first / side);
  // c1 is exclusive. With tiles of 512, a span from 700 to 1500 gives c0 = 1 and c1 = 3, so
  // columns 1 and 2.
  const auto c1 = static_cast<uint32_t>(std::ceil(end / side));
  const auto rows = static_cast<uint32_t>(std::min<uint64_t>(layout.levels[0].tile_rows, UINT32_MAX));
  const bool plain = gl_preview_failed(v.preview_slot);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = c0; c < c1; ++c) {
      const TileKey key{0, c, r};
      const float tx = static_cast<float>(c) * side;
      const float ty = static_cast<float>(r) * side;
      const float x0 = std::max(tx, first), x1 = std::min(tx + side, end);
      const float y0 = ty, y1 = std::min(ty + side, height);
      if (!(x1 > x0) || !(y1 > y0)) continue;
      const std::array<float, 4> s =
          shown_rect(code, (x0 - left) / pitch, y0 / height, (x1 - left) / pitch, y1 / height);
      const ImVec2 a = view.at(s[0], s[1]);
      const ImVec2 b = view.at(s[2], s[3]);
      // Tiles outside the window's clip rectangle are skipped before the lookup, so they are
      // neither made recent in the cache nor asked for.
      if (!ImGui::IsRectVisible(a, b)) continue;
      const TextureHandle* handle = v.texture(key);
      if (handle == nullptr) {
        // carry_out_focus_action requests these after the drawing and asks for another frame 100
        // ms later to pick up what has come.
        missing.push_back(key);
        continue;
      }
      const std::optional<uint32_t> gl = canvas.textures.gl_name(*handle);
      // The cache has this tile but its texture is not uploaded yet, so it is passed over without
      // being asked for again.
      if (!gl) continue;
      // Each shown corner, back on the tile.
      const auto tex = [&](float sx, float sy) {
        // Goes from the shown point to the unturned frame, then to a scan pixel, then to a
        // fraction of the tile. Unturned, with left = 700 and pitch = 1000, sx = 0.5 is pixel
        // 1200; on the tile starting at 1024 that is 176 / 512 = 0.34.
        const std::array<float, 2> uv = unoriented_point(code, sx, sy);
        return std::array<float, 2>{(uv[0] * pitch + left - tx) / side, (uv[1] * height - ty) / side};
      };
      if (plain) {
        const std::array<float, 2> t0 = tex(s[0], s[1]);
        const std::array<float, 2> t1 = tex(s[2], s[3]);
        list->AddImage(texture_id(*gl), a, b, ImVec2(t0[0], t0[1]), ImVec2(t1[0], t1[1]));
        continue;
      }
      // The order is top-left, bottom-left, top-right, bottom-right. All four are given because
      // after a quarter turn a step to the right on screen runs down the tile, which two opposite
      // corners cannot express.
      const TexCorners corners{tex(s[0], s[1]), tex(s[0], s[3]), tex(s[2], s[1]), tex(s[2], s[3])};
      add_preview_paint(
          list, canvas.paint_arena,
          PreviewPaint{
              {a.x, a.y, b.x, b.y}, *handle, params, v.preview_slot, corners, v.gamma_encoded, nullptr});
    }
  }
}

// The base picture: the focus render graded by the preview shader, else
// the grid's preview, else a dark placeholder.
void draw_base(const FocusCanvas& canvas, const RollSession& roll, ImDrawList* list, ImVec2 a, ImVec2 b, uint32_t frame,
               const legacy::PreviewParams& params) {
  const FocusWork& work = focus_work(roll);
  // Only the frame number is compared, so a render at another level still serves, stretched over
  // the same rectangle.
  if (work.opened_frame_image && work.opened_frame_image->key.frame == frame) {
    const FocusImage& image = *work.opened_frame_image;
    // Without the tiles' preview slot, or once its shader has failed, the render is shown without
    // the grading in `params`.
    if (canvas.tiles && !gl_preview_failed(canvas.tiles->preview_slot)) {
      add_preview_paint(list, canvas.paint_arena,
                        PreviewPaint{{a.x, a.y, b.x, b.y},
                                     image.texture,
                                     params,
                                     canvas.tiles->preview_slot,
                                     rect_corners(0, 0, 1, 1),
                                     image.gamma,
                                     nullptr});
    } else {
      add_texture(list, canvas.textures, image.texture, a, b);
    }
    return;
  }
  // The upload is tested here as well, so that a grid picture not yet on the GPU gives way to the
  // placeholder instead of leaving a gap.
  if (canvas.grid_picture && canvas.textures.gl_name(canvas.grid_picture)) {
    add_texture(list, canvas.textures, canvas.grid_picture, a, b);
    return;
  }
  list->AddRectFilled(a, b, IM_COL32(30, 30, 30, 255), 2.0f);
}

void draw_cross(ImDrawList* list, ImVec2 p) {
  // The wide dark strokes go first and the narrower coloured ones over them, which leaves a dark
  // rim that sets the cross off from bright pictures.
  for (const auto& [width, colour] : {std::pair{4.0f, IM_COL32(0, 0, 0, 170)}, std::pair{2.0f, under_colour}}) {
    list->AddLine(ImVec2(p.x - 6, p.y - 6), ImVec2(p.x + 6, p.y + 6), colour, width);
    list->AddLine(ImVec2(p.x - 6, p.y + 6), ImVec2(p.x + 6, p.y - 6), colour, width);
  }
}

// The view's pointer state between updates: whether the press that is
// held was taken by a tool (then its drag does not pan).
bool& press_taken(ImGuiID id) { return *ImGui::GetStateStorage()->GetBoolRef(id, false); }

}  // namespace

std::string focus_label(size_t position, bool heal_mode) {
  return heal_mode ? fmt::format("Frame {} heal: click a defect · click a heal to remove it · [ ] size · Esc to exit",
                                 position)
                   : fmt::format("Frame {}: scroll to zoom · ← → frames · Esc to collapse", position);
}

// Places the button 10 points from the view's right edge and 8 from its bottom, and returns the
// rectangle so that draw_fit_icon can paint it later, above the pictures. It moves the layout
// cursor, which the caller has to set again.
FitButton fit_button_item(const char* id, ImVec2 view_pos, ImVec2 view_size) {
  FitButton f;
  f.max = ImVec2(view_pos.x + view_size.x - 10.0f, view_pos.y + view_size.y - 8.0f);
  f.min = ImVec2(f.max.x - fit_button_side, f.max.y - fit_button_side);
  ImGui::SetCursorScreenPos(f.min);
  f.clicked = ImGui::InvisibleButton(id, ImVec2(fit_button_side, fit_button_side));
  f.hovered = ImGui::IsItemHovered();
  ui::record_item(id, true, fit_tooltip);
  return f;
}

void draw_fit_icon(ImDrawList* list, const FitButton& f) {
  const ImVec2 a = f.min, b = f.max;
  list->AddRectFilled(a, b, ImGui::GetColorU32(f.hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button), 3.0f);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  constexpr float in = 5.0f, arm = 4.0f;
  // Each row is one corner, 5 points in from the button's edge, with the signs that point its two
  // arms inwards.
  for (const auto& [cx, cy, sx, sy] : {std::array<float, 4>{a.x + in, a.y + in, 1, 1},
                                       {b.x - in, a.y + in, -1, 1},
                                       {a.x + in, b.y - in, 1, -1},
                                       {b.x - in, b.y - in, -1, -1}}) {
    list->AddLine(ImVec2(cx, cy), ImVec2(cx + sx * arm, cy), colour, 1.5f);
    list->AddLine(ImVec2(cx, cy), ImVec2(cx, cy + sy * arm), colour, 1.5f);
  }
}

FocusAction draw_focus_view(const FocusCanvas& canvas, const RollSession& roll, size_t index, ImVec2 pos,
                            ImVec2 size) {
  FocusAction action;
  // The action returned here has a zero view size, which carry_out_focus_action takes as nothing
  // to do.
  if (index >= roll.frames.size() || !(size.x > 0.0f) || !(size.y > 0.0f)) return action;
  const pipeline::FrameSpan span = roll.frames[index];
  const uint32_t n = span.number;
  const ImGuiIO& io = ImGui::GetIO();
  const uint8_t code = frame_orientation_code(roll, n);
  // The columns its picture holds: a frame a stopped scan cut is shown as
  // narrow as it is, not stretched to a whole frame.
  const float pitch = frame_picture_width(roll, span);
  const float height = focus_scan_height(roll);
  action.view_min = {pos.x, pos.y};
  action.view_size = {size.x, size.y};
  // Held to at least 1 because focus_level divides by it.
  action.pixels_per_point = std::max(1.0f, io.DisplayFramebufferScale.x);
  ImGui::PushID("focus_view");
  // The roll's id is part of the area's id, so the press_taken flag stored under that id is kept
  // for each roll separately.
  ImGui::PushID(static_cast<int>(roll.id));

  // The fit button goes first, so that it takes the pointer from the view.
  const FitButton fit = fit_button_item(focus_fit_id, pos, size);
  action.fit = fit.clicked;
  ImGui::SetCursorScreenPos(pos);
  ImGui::InvisibleButton("##focus_area", size);
  const ImGuiID area = ImGui::GetItemID();
  ui::record_item(focus_area_label, true);
  const bool hovered = ImGui::IsItemHovered();
  const bool pointer_valid = ImGui::IsMousePosValid();
  const std::array<float, 2> pointer{io.MousePos.x, io.MousePos.y};
  if (hovered && io.MouseWheel != 0.0f) {
    action.scroll = io.MouseWheel * wheel_points_per_line;
    // Without a valid position the pointer stays empty, and the zoom then leaves the pan as it is.
    if (pointer_valid) action.pointer = pointer;
  }
  // The threshold of 0 pans from the first move, without ImGui's default drag distance. A press
  // that a tool took must not pan as well.
  if (ImGui::IsItemActive() && !press_taken(area) && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
    action.drag = {io.MouseDelta.x, io.MouseDelta.y};
  // The frame as it stands before this update's action, which shows next.
  const FocusGeometry g = focus_view_geometry(roll, index, action.view_min, action.view_size);
  const View view{g};
  const ImVec2 image_min(g.min[0], g.min[1]);
  const ImVec2 image_max(g.min[0] + g.width, g.min[1] + g.height);
  // This level decides what is drawn now; carry_out_focus_action works out its own from the zoom
  // after the action.
  const uint64_t level = focus_level(g.source_width, g.width, action.pixels_per_point);

  // The spots over this frame as shown, and the one under the pointer.
  std::vector<size_t> spot_index;
  // Runs parallel to spot_index: shown[k] is spots[spot_index[k]]. spot_under_pointer answers with
  // k, which must go through spot_index before it names a spot of the roll.
  std::vector<ShownSpot> shown;
  const std::vector<Spot>& spots = roll.session.heal_spots;
  for (size_t i = 0; i < spots.size(); ++i) {
    const Spot& s = spots[i];
    // A spot reaching over a frame's edge belongs to both neighbours, one that only touches it
    // does not. For a frame from 700 to 1300, a spot at 690 with radius 15 is listed and one with
    // radius 10 is not.
    if (!(s.x + s.r > span.center_x - pitch / 2.0f && span.center_x + pitch / 2.0f > s.x - s.r)) continue;
    const OrientedSpot o = frame_rect_to_oriented_uv(s, code, span.center_x, pitch, height, g.width, g.height);
    spot_index.push_back(i);
    shown.push_back({{g.min[0] + o.x, g.min[1] + o.y}, o.r});
  }
  // The neutral pick suspends the heal tools without ending heal mode; the circles below still
  // follow heal_mode alone.
  const bool healing = roll.heal_mode && !roll.neutral_pick;
  std::optional<size_t> under;
  if (healing && pointer_valid) under = spot_under_pointer(shown, pointer);

  // Clicks: the neutral pick comes before heal mode.
  if (ImGui::IsItemActivated()) press_taken(area) = false;
  // ImGui can also activate an item from the keyboard, so the mouse click is checked before its
  // position is used.
  if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
    // The right and bottom edges are excluded, so a press inside gives shown coordinates from 0 up
    // to but not including 1.
    const bool inside =
        press.x >= image_min.x && press.x < image_max.x && press.y >= image_min.y && press.y < image_max.y;
    const std::array<float, 2> at_press =
        shown_to_frame(code, {(press.x - g.min[0]) / g.width, (press.y - g.min[1]) / g.height});
    if (roll.neutral_pick) {
      if (inside) action.press = FocusPickNeutral{at_press};
      // Taken even when the press misses the image, so that dragging on from it does not pan while
      // the pick is on.
      press_taken(area) = true;
    } else if (roll.heal_mode) {
      // Tests the place of the press, not the pointer's present one, and comes before `inside`: a
      // spot hanging over the image's edge can be removed from its outer part too.
      const std::optional<size_t> hit = spot_under_pointer(shown, {press.x, press.y});
      if (hit) action.press = FocusRemoveSpot{spot_index[*hit]};
      else if (inside) action.press = FocusAddSpot{at_press};
      press_taken(area) = true;
      // The press is already acted on, so this update draws the size ring in place of the removal
      // cross.
      under.reset();
    }
  }

  // [ and ] size new spots, one step an update.
  if (healing && !io.WantTextInput) {
    // Key repeat is off, so holding a bracket down changes the size once.
    action.smaller = ImGui::IsKeyPressed(GLFW_KEY_LEFT_BRACKET, false);
    action.larger = ImGui::IsKeyPressed(GLFW_KEY_RIGHT_BRACKET, false);
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  // A zoomed frame can be far larger than the view and would otherwise paint over its neighbours.
  list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), true);
  const legacy::PreviewParams params = frame_preview_params(roll, n);
  draw_base(canvas, roll, list, image_min, image_max, n, params);
  if (level == 0) draw_scan_tiles(canvas, roll, list, view, span, code, params, action.missing_tiles);

  const DefectOptions& options = frame_defect_options(roll, n);
  const bool any_active = std::any_of(spot_index.begin(), spot_index.end(), [&](size_t i) { return !spots[i].off; });
  const bool removing = std::any_of(options.begin(), options.end(), [](const DefectOption& o) { return o.remove; });
  const FocusWork& work = focus_work(roll);
  // The level is not compared, since the picture stretches over the image at any level. The
  // orientation must match because the heal's pictures are already turned.
  const bool preview_here = work.focus_heal_preview && work.focus_heal_preview->key.frame == n &&
                            work.focus_heal_preview->key.orientation == code;
  // With no defect kind set to be removed and every spot here switched off, the healed picture
  // stays hidden even though it exists.
  if (preview_here && !work.focus_heal_preview->empty() && (removing || any_active))
    add_texture(list, canvas.textures, work.focus_heal_preview->healed, image_min, image_max);
  // These go over the healed preview, so that at level 0 the full-resolution repairs end on top of
  // the coarser ones.
  if (level == 0 && work.focus_heal_cache && work.focus_heal_cache->key.frame == n &&
      work.focus_heal_cache->key.orientation == code) {
    const float left = span.center_x - pitch / 2.0f;
    for (const FocusHealTile& t : work.focus_heal_cache->tiles) {
      // Tile rectangles are in roll pixels: with left = 700 and pitch = 1000, columns 900 to 1000
      // become u = 0.2 to 0.3 before the turn.
      const std::array<float, 4> s =
          shown_rect(code, (t.x0 - left) / pitch, t.y0 / height, (t.x1 - left) / pitch, t.y1 / height);
      add_texture(list, canvas.textures, t.texture, view.at(s[0], s[1]), view.at(s[2], s[3]));
    }
  }
  if (preview_here) {
    // `kind` indexes the options and the masks alike, so both must keep the order of defect_kinds.
    // A mask shows whether or not its kind is being removed.
    for (size_t kind = 0; kind < defect_kinds.size(); ++kind)
      if (options[kind].show_mask)
        add_texture(list, canvas.textures, work.focus_heal_preview->masks[kind], image_min, image_max);
  }

  if (roll.heal_mode) {
    for (size_t k = 0; k < shown.size(); ++k) {
      const Spot& s = spots[spot_index[k]];
      // The selection holds the spot's index in the roll, not its place among the shown ones.
      const bool picked = std::find(roll.inspector_row_selection.begin(), roll.inspector_row_selection.end(),
                                    std::pair<uint64_t, uint64_t>{inspector_row_spot, spot_index[k]}) !=
                          roll.inspector_row_selection.end();
      const ImVec2 c(shown[k].centre[0], shown[k].centre[1]);
      // The spot under the pointer wins over a ticked one; an empty `under` equals no k. Spots
      // switched off get a fainter ring.
      if (under == k) list->AddCircle(c, shown[k].radius, under_colour, 0, 1.5f);
      else if (picked) list->AddCircle(c, shown[k].radius, pointer_colour, 0, 2.0f);
      else list->AddCircle(c, shown[k].radius, IM_COL32(255, 255, 255, s.off ? 45 : 110), 0, 1.0f);
    }
    if (healing && hovered && pointer_valid) {
      const ImVec2 p(pointer[0], pointer[1]);
      if (under) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
        draw_cross(list, p);
      } else {
        // heal_size counts scan pixels, and this is screen points per scan pixel: 3000 pixels
        // shown over 600 points give 0.2, so a size of 20 draws a ring of radius 4.
        const float scale = g.source_width > 0.0f ? g.width / g.source_width : 0.0f;
        list->AddCircle(p, roll.heal_size * scale, pointer_colour, 0, 1.5f);
      }
    }
  }
  if (roll.neutral_pick && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);

  // The label at the bottom-left corner, anchored there.
  const std::string label = focus_label(index + 1, roll.heal_mode);
  ImFont* font = ImGui::GetFont();
  // With no wrap width the label is measured as a single line, and its height then sets the text
  // up from the view's bottom edge.
  const ImVec2 text = font->CalcTextSizeA(13.0f, 1e9f, 0.0f, label.c_str());
  const ImVec2 text_at(pos.x + 6.0f, pos.y + size.y - 4.0f - text.y);
  list->AddText(font, 13.0f, text_at, ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
  draw_fit_icon(list, fit);
  list->PopClipRect();
  ImGui::SetCursorScreenPos(text_at);
  // Text added straight to the draw list is no ImGui item; the dummy puts one of the same size
  // there before the label is recorded.
  ImGui::Dummy(text);
  ui::record_item(label.c_str(), true);
  ImGui::PopID();
  ImGui::PopID();
  return action;
}

// The drawing has to finish first: a removal in the action holds an index into the spot list as it
// was drawn, so the list must not change in between.
void show_focus_view(const FocusCanvas& canvas, RollSession& roll, size_t index, ImVec2 pos, ImVec2 size) {
  const FocusAction action = draw_focus_view(canvas, roll, index, pos, size);
  carry_out_focus_action(canvas, roll, index, action);
}

}  // namespace ostrel::gui
