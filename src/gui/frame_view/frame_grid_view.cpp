#include "gui/frame_view/frame_grid_view.h"

#include "gui/frame_view/frame_grid.h"
#include "gui/focus/focus_edits.h"
#include "gui/frame_view/grid_cell_image.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// The converted picture when there is one, else the plain one.
const FramePicture* grid_picture(const RollSession& roll, uint32_t frame) {
  for (const bool plain : {false, true}) {
    const auto it = frame_work(roll).frame_pictures.find({frame, plain});
    if (it != frame_work(roll).frame_pictures.end() && it->second.texture && it->second.width > 0 && it->second.height > 0)
      return &it->second;
  }
  return nullptr;
}

// A click with the neutral pick on, at (x, y) of the picture as shown,
// both 0..1 from its top-left corner.
struct GridPick {
  uint32_t frame = 0;
  std::array<float, 2> shown{};
};

struct CellOutcome {
  std::optional<GridClick> click;
  std::optional<GridPick> pick;
  std::optional<uint32_t> badge;
  std::vector<FrameRename> renames;
  bool click_taken = false;  // a name field was clicked or took the focus
};

std::string name_field_label(uint32_t frame) { return fmt::format("##frame_name {}", frame); }

// The field's id as the cell makes it, under the frame's number.
ImGuiID name_field_id(uint32_t frame) {
  ImGui::PushID(static_cast<int>(frame));
  const ImGuiID id = ImGui::GetID(name_field_label(frame).c_str());
  ImGui::PopID();
  return id;
}

// The name line: a frameless field holding the frame's name as stored (it
// may come from an imported archive, so it is never taken as a format).
// An empty name shows the frame's position in its place, except while the
// field is being typed in.
void draw_name_field(const RollSession& roll, size_t index, ImVec2 at, float c, bool selected, CellOutcome& out) {
  const uint32_t frame = roll.frames[index].number;
  const auto stored = roll.frame_names.find(frame);
  std::string name = stored != roll.frame_names.end() ? stored->second : std::string();
  const ImU32 text_colour = selected ? IM_COL32(255, 255, 255, 255) : ImGui::GetColorU32(ImGuiCol_Text);
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + c + 1));
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const std::string field = name_field_label(frame);
  if (ui::input_text(field.c_str(), name, "", c)) out.renames.push_back({frame, name});
  if (ImGui::IsItemActivated() || ImGui::IsItemClicked(ImGuiMouseButton_Left)) out.click_taken = true;
  const bool typing = ImGui::IsItemActive();
  const ImVec2 field_min = ImGui::GetItemRectMin();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  if (name.empty() && !typing) {
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), 13.0f, ImVec2(field_min.x + 2, field_min.y + 1), text_colour,
                                        std::to_string(index + 1).c_str());
  }
}

// `pointer_here`: the pointer is over the grid itself, with no window (the
// About window, a hover text) over it; a click on such a window is never a
// click on the cell under it.
void draw_cell(const TextureRegistry& textures, const RollSession& roll, size_t index, ImVec2 at, float c,
               bool pointer_here, CellOutcome& out) {
  const pipeline::FrameSpan& span = roll.frames[index];
  const uint32_t frame = span.number;
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::PushID(static_cast<int>(frame));
  const bool selected = roll.selected.contains(frame);
  // The name field goes first, so that it takes the pointer from the cell
  // under it and can be typed in; the cell still sees the click.
  draw_name_field(roll, index, at, c, selected, out);
  ImGui::SetCursorScreenPos(at);
  ImGui::InvisibleButton("##gridcell", ImVec2(c, c + grid_name_height));
  ImGui::SetItemAllowOverlap();
  // Clicks are read from the pointer over the cell's rectangles, so that a
  // click on the badge is never also a click on the cell under it. The
  // overlap the flag allows is the name field's, inside the grid: whether
  // another window lies over the cell is `pointer_here`'s to say.
  const bool over_cell = pointer_here && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped |
                                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const std::string cell_label = fmt::format("cell {}", frame);
  ui::record_item(cell_label.c_str(), true, nullptr, roll.selected.contains(frame));

  const ImVec2 image_min = at;
  const ImVec2 image_max(at.x + c, at.y + c);
  ImVec2 shown_min = image_min;
  ImVec2 shown_max = image_max;
  const FramePicture* picture = grid_picture(roll, frame);
  const std::optional<uint32_t> gl = picture ? textures.gl_name(picture->texture) : std::nullopt;
  // Where the picture lies in the cell, also while its texture is on its
  // way: a neutral pick reads the scan under that point.
  ImVec2 picture_min = image_min;
  ImVec2 picture_max = image_max;
  if (picture != nullptr) {
    const float scale = std::min(c / static_cast<float>(picture->width), c / static_cast<float>(picture->height));
    const float w = static_cast<float>(picture->width) * scale;
    const float h = static_cast<float>(picture->height) * scale;
    picture_min = ImVec2(at.x + (c - w) / 2, at.y + (c - h) / 2);
    picture_max = ImVec2(picture_min.x + w, picture_min.y + h);
  }
  if (picture != nullptr && gl) {
    shown_min = picture_min;
    shown_max = picture_max;
    draw_cell_image(*list, textures, *gl, shown_overlays(roll, frame), shown_min, shown_max);
  } else {
    list->AddRectFilled(image_min, image_max, IM_COL32(30, 30, 30, 255), 2.0f);
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(18.0f, 1e9f, 0.0f, missing_preview_text);
    list->AddText(font, 18.0f, ImVec2(at.x + (c - size.x) / 2, at.y + (c - size.y) / 2), IM_COL32(120, 120, 120, 255),
                  missing_preview_text);
  }
  if (selected) list->AddRect(shown_min, shown_max, IM_COL32(80, 200, 255, 255), 2.0f, 0, 2.5f);
  if (roll.last_clicked == frame) list->AddRect(shown_min, shown_max, IM_COL32(255, 255, 255, 255), 2.0f, 0, 1.5f);

  bool on_badge = false;
  if (const uint8_t turn = suggested_turn(roll, frame); turn != 0) {
    const ImVec2 a(image_max.x - 38, image_min.y + 4);
    const ImVec2 b(image_max.x - 4, image_min.y + 20);
    list->AddRectFilled(a, b, IM_COL32(20, 20, 20, 200), 4.0f);
    const std::string text = badge_text(turn);
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(11.0f, 1e9f, 0.0f, text.c_str());
    list->AddText(font, 11.0f, ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2), IM_COL32(255, 210, 90, 255),
                  text.c_str());
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(b.x - a.x, b.y - a.y));
    on_badge = over_cell && ImGui::IsMouseHoveringRect(a, b);
    const std::string hover = badge_hover(turn, roll.orientation_results.at(frame).confidence);
    const std::string badge_label = fmt::format("badge {}", frame);
    ui::record_item(badge_label.c_str(), true, hover.c_str());
    if (on_badge && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) out.badge = frame;
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool over_picture = picture != nullptr && over_cell && !on_badge &&
                            ImGui::IsMouseHoveringRect(picture_min, picture_max) && picture_max.x > picture_min.x &&
                            picture_max.y > picture_min.y;
  if (roll.neutral_pick && over_picture) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      out.pick = GridPick{frame,
                          {std::clamp((mouse.x - picture_min.x) / (picture_max.x - picture_min.x), 0.0f, 1.0f),
                           std::clamp((mouse.y - picture_min.y) / (picture_max.y - picture_min.y), 0.0f, 1.0f)}};
    }
  }
  if (out.pick && out.pick->frame == frame) {
    // The pick takes the click.
  } else if (over_cell && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) out.click = GridClick{frame, true};
  else if (over_cell && !on_badge && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) out.click = GridClick{frame, false};
  ImGui::PopID();
}

}  // namespace

bool grid_shown(MainTab tab, const RollSession& roll) {
  return (tab == MainTab::Processing || tab == MainTab::Export) && !roll.opened_frame && !roll.frames.empty();
}

void draw_frame_grid(const TextureRegistry& textures, RollSession& roll, ImVec2 pos, ImVec2 size) {
  const ImGuiIO& io = ImGui::GetIO();
  const float widest = widest_preview(roll);
  if (io.KeyCtrl && io.MouseWheel != 0.0f) zoom_grid_cells(roll, std::pow(1.1f, io.MouseWheel), widest);
  const float c = shown_cell_size(roll, widest);

  ImGui::SetCursorScreenPos(pos);
  ImGui::BeginChild("##frame_grid", size, false, (io.KeyCtrl ? ImGuiWindowFlags_NoScrollWithMouse : 0));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float available = ImGui::GetContentRegionAvail().x;
  const GridLayout layout = grid_layout(available, c, roll.frames.size());
  roll.grid_columns = layout.columns;
  CellOutcome out;
  const bool pointer_here = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const ImGuiID active = ImGui::GetActiveID();
  std::optional<std::pair<size_t, size_t>> in_sight;
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    const ImVec2 offset = grid_cell_origin(layout, i);
    const ImVec2 at(origin.x + offset.x, origin.y + offset.y);
    const bool visible = ImGui::IsRectVisible(at, ImVec2(at.x + c, at.y + c + grid_name_height));
    if (visible) in_sight = std::pair(in_sight ? in_sight->first : i, i + 1);
    // Cells out of view are skipped, all but one whose name is being typed:
    // its field would otherwise lose the typing.
    if (!visible && (active == 0 || active != name_field_id(roll.frames[i].number))) continue;
    draw_cell(textures, roll, i, at, c, pointer_here, out);
  }
  roll.grid_in_sight = in_sight.value_or(std::pair<size_t, size_t>{0, 0});
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(available, layout.height));
  ImGui::EndChild();

  // A failed save stays on the roll, which the frame view shows.
  (void)apply_frame_renames(roll, out.renames);
  if (out.badge) (void)apply_suggested_turn(roll, *out.badge);
  // A click on a badge is no cell click: like a click on empty space, it
  // clears the selection.
  if (out.pick) {
    // The picked frame becomes the one selected, so that the correction is
    // solved from its own and applied to it alone.
    apply_grid_click(roll, GridClick{out.pick->frame, false}, false, false, false);
    const uint8_t code = frame_orientation_code(roll, out.pick->frame);
    (void)pick_neutral_on_frame(roll, out.pick->frame, unoriented_point(code, out.pick->shown[0], out.pick->shown[1]),
                                scan_tile_reader(roll));
  } else if (out.click) {
    apply_grid_click(roll, *out.click, io.KeyShift, io.KeyCtrl, io.KeyAlt);
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && pointer_here && !out.click_taken) {
    clear_grid_selection(roll);
  }
}

}  // namespace ostrel::gui
