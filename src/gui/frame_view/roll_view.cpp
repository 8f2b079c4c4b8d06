#include "gui/frame_view/roll_view.h"

#include "gui/focus/focus_view.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/strip_follow.h"
#include "gui/frame_view/strip_frame_edits.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "pipeline/roll/film_end.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float tile_side = static_cast<float>(pipeline::TILE_SIZE);
constexpr float wheel_points_per_line = 50.0f;  // a wheel notch as a scroll distance
const ImU32 loading_colour = IM_COL32(tile_loading_grey[0], tile_loading_grey[1], tile_loading_grey[2], 255);
const ImU32 unwritten_colour = IM_COL32(tile_unwritten_grey[0], tile_unwritten_grey[1], tile_unwritten_grey[2], 255);
const ImU32 frame_box_colour = IM_COL32(255, 255, 255, 255);
const ImU32 frame_box_selected = IM_COL32(80, 200, 255, 255);
const ImU32 frame_box_dragged = IM_COL32(255, 220, 0, 255);

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The frames, boxed over the strip's whole height: every selected one in
// blue, as Delete and the other keys act on each of them, the one being
// dragged in yellow.
void draw_frame_boxes(ImDrawList* list, const RollSession& roll, ImVec2 origin, float zoom, float height,
                      std::optional<size_t> dragged) {
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    const FrameBox box = frame_box(roll, roll.frames[i]);
    const ImVec2 a(origin.x + box.left * zoom, origin.y);
    const ImVec2 b(origin.x + box.right * zoom, origin.y + height * zoom);
    const bool is_selected = roll.selected.contains(roll.frames[i].number);
    const ImU32 colour = dragged == i ? frame_box_dragged : is_selected ? frame_box_selected : frame_box_colour;
    list->AddRect(a, b, colour, 0.0f, 0, is_selected ? 2.5f : 2.0f);
  }
}

// The strip's edit state, kept in its window's memory under the roll's id:
// the frame being dragged (with where it stood when the drag began) and
// the column of the last right press.
std::optional<FrameDrag> load_drag(ImGuiStorage& memory) {
  const int index = memory.GetInt(ImGui::GetID("drag_frame"), -1);
  if (index < 0) return std::nullopt;
  FrameDrag drag;
  drag.index = static_cast<size_t>(index);
  drag.start.center_x = memory.GetFloat(ImGui::GetID("drag_centre"));
  drag.start.x_start = static_cast<uint32_t>(memory.GetInt(ImGui::GetID("drag_x_start")));
  drag.start.x_end = static_cast<uint32_t>(memory.GetInt(ImGui::GetID("drag_x_end")));
  drag.start.number = static_cast<uint32_t>(memory.GetInt(ImGui::GetID("drag_number")));
  return drag;
}

void store_drag(ImGuiStorage& memory, const std::optional<FrameDrag>& drag) {
  memory.SetInt(ImGui::GetID("drag_frame"), drag ? static_cast<int>(drag->index) : -1);
  if (!drag) return;
  memory.SetFloat(ImGui::GetID("drag_centre"), drag->start.center_x);
  memory.SetInt(ImGui::GetID("drag_x_start"), static_cast<int>(drag->start.x_start));
  memory.SetInt(ImGui::GetID("drag_x_end"), static_cast<int>(drag->start.x_end));
  memory.SetInt(ImGui::GetID("drag_number"), static_cast<int>(drag->start.number));
}

// Drags of frame edges, "New Frame" and the neutral pick, over the strip's
// interactive area just drawn. Returns the frame being dragged, whose drag
// then does not pan the strip; `taken` is set when the pointer was used.
std::optional<size_t> handle_frame_edits(RollSession& roll, const TileViewer& v, ImVec2 pos, uint32_t columns,
                                         float height, bool& taken) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  ImGui::PushID(static_cast<int>(roll.id));
  std::optional<FrameDrag> drag = load_drag(memory);
  const auto column_of = [&](ImVec2 p) { return (p.x - pos.x - v.pan[0]) / v.zoom; };
  const auto row_of = [&](ImVec2 p) { return (p.y - pos.y - v.pan[1]) / v.zoom; };
  const auto over_scan = [&](ImVec2 p) {
    const float top = pos.y + v.pan[1];
    return p.y >= top && p.y <= top + height * v.zoom;
  };
  const float grab = frame_grab_distance(v.zoom);
  const bool hovered = ImGui::IsItemHovered();
  taken = false;

  if (hovered && ImGui::IsMousePosValid()) {
    const bool near_edge =
        columns != 0 && over_scan(io.MousePos) && frame_edge_at(roll, column_of(io.MousePos), grab).has_value();
    if (near_edge || drag) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    else if (roll.neutral_pick) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  }

  if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    drag.reset();
    const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
    if (roll.neutral_pick && columns != 0) {
      (void)neutral_pick_at(roll, column_of(press), row_of(press), columns);
      taken = true;
    } else if (columns != 0 && over_scan(press)) {
      if (const std::optional<size_t> edge = frame_edge_at(roll, column_of(press), grab))
        drag = FrameDrag{*edge, roll.frames[*edge]};
    }
  }
  if (drag) {
    taken = true;
    if (ImGui::IsItemActive() && io.MouseDelta.x != 0.0f)
      (void)drag_frame_by(roll, *drag, io.MouseDelta.x / v.zoom, columns);
    if (!ImGui::IsItemActive()) {
      // The moved frame is written once, when the drag ends.
      drag.reset();
      (void)save_roll_session(roll);
    }
  }
  store_drag(memory, drag);

  const ImGuiID anchor_set = ImGui::GetID("menu_anchor_set");
  const ImGuiID anchor_column = ImGui::GetID("menu_anchor_column");
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && ImGui::IsMousePosValid()) {
    memory.SetBool(anchor_set, true);
    memory.SetFloat(anchor_column, column_of(io.MousePos));
    ImGui::OpenPopup("##strip_menu");
  }
  if (ImGui::BeginPopup("##strip_menu")) {
    if (ui::hold_keyboard()) ImGui::CloseCurrentPopup();
    if (ui::button(new_frame_label)) {
      ImGui::CloseCurrentPopup();
      if (memory.GetBool(anchor_set) && columns != 0) (void)add_frame_at(roll, memory.GetFloat(anchor_column), columns);
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  if (!drag) return std::nullopt;
  return drag->index;
}

struct ViewSegment {
  float x0 = 0, x1 = 0;                           // level-0 columns
  const legacy::PreviewParams* params = nullptr;  // none: the roll's
};

// The tiles held to the first `level_columns` columns of their level: past
// the film's end a finished scan's last strip is black, which a negative
// would show as a band of white.
void keep_to_film(std::vector<StripTile>& tiles, uint64_t level_columns) {
  std::erase_if(tiles, [&](StripTile& t) {
    const uint64_t first = uint64_t{t.key.column} * pipeline::TILE_SIZE;
    if (first >= level_columns) return true;
    const float film_u = static_cast<float>(level_columns - first) / tile_side;
    if (film_u < t.u1) {
      t.x1 = t.x0 + (t.x1 - t.x0) * film_u / t.u1;
      t.u1 = film_u;
    }
    return false;
  });
}

// [t0, t1) cut where the Legacy frames begin and end, in order.
std::vector<ViewSegment> view_segments(const std::vector<LegacyViewSpan>& spans, float t0, float t1) {
  std::vector<ViewSegment> out;
  float at = t0;
  for (const LegacyViewSpan& s : spans) {
    const float a = std::max(s.first, at);
    const float b = std::min(s.end, t1);
    if (!(a < b)) continue;
    if (at < a) out.push_back({at, a, nullptr});
    out.push_back({a, b, &s.params});
    at = b;
  }
  if (at < t1 || out.empty()) out.push_back({at, t1, nullptr});
  return out;
}

}  // namespace

Result<void> open_tile_viewer(RollSession& roll, RepaintHandle repaint) {
  if (frame_work(roll).viewer) return {};
  if (!roll.scan) return fail("the roll has no scan file to show");
  if (roll.roll_length->load() == 0) roll.roll_length->store(written_length(*roll.scan->layout));
  const bool slide = roll.session.film && (roll.session.film->process == FilmProcess::e6 ||
                                           roll.session.film->process == FilmProcess::bw_reversal);
  frame_work(roll).viewer = OSTREL_TRY(
      create_tile_viewer(TileViewerInputs{*roll.scan, roll.roll_length, slide, roll.saved_view, std::move(repaint)}));
  return {};
}

void drop_tile_viewer(RollSession& roll) {
  if (!frame_work(roll).viewer) return;
  if (!frame_work(roll).viewer->fit_pending)
    roll.saved_view = SavedView{frame_work(roll).viewer->pan, frame_work(roll).viewer->zoom};
  // A roll switch must not leave the preview's GL objects behind.
  release_gl_preview(frame_work(roll).viewer->gl_preview_slot);
  frame_work(roll).viewer.reset();
}

uint32_t tile_level_for_zoom(float zoom) {
  if (!(zoom > 0.0f)) return pipeline::SCAN_LEVELS - 1;
  const float level = std::floor(std::log2(1.0f / zoom));
  return static_cast<uint32_t>(std::clamp(level, 0.0f, static_cast<float>(pipeline::SCAN_LEVELS - 1)));
}

uint32_t strip_level(const pipeline::ScanLayout& layout, float zoom, float ppp, uint32_t columns) {
  if (layout.levels.empty()) return 0;
  uint32_t level = std::min<uint32_t>(tile_level_for_zoom(zoom * ppp), static_cast<uint32_t>(layout.levels.size() - 1));
  if (columns != 0) {
    while (level > 0 && !layout.has_tile(level, 0, 0)) --level;
  }
  return level;
}

std::optional<StripFit> fit_strip(ImVec2 size, uint32_t columns, uint32_t height) {
  if (columns == 0 || height == 0) return std::nullopt;
  const float inner_w = std::max(1.0f, size.x - 2.0f * strip_fit_margin);
  const float inner_h = std::max(1.0f, size.y - 2.0f * strip_fit_margin);
  const auto w = static_cast<float>(columns), h = static_cast<float>(height);
  StripFit fit;
  fit.zoom = std::clamp(std::min(inner_w / w, inner_h / h), strip_zoom_min, strip_zoom_max);
  fit.pan = {strip_fit_margin + (inner_w - fit.zoom * w) / 2.0f, strip_fit_margin + (inner_h - fit.zoom * h) / 2.0f};
  return fit;
}

void zoom_strip_about(std::array<float, 2>& pan, float& zoom, float delta, std::array<float, 2> pointer) {
  if (!(zoom > 0.0f)) zoom = 1.0f;
  const float factor = std::exp(0.005f * delta);
  const float next = std::clamp(zoom * factor, strip_zoom_min, strip_zoom_max);
  for (size_t i = 0; i < 2; ++i) pan[i] = pointer[i] - next * (pointer[i] - pan[i]) / zoom;
  zoom = next;
}

void visible_strip_tiles(const pipeline::ScanLayout& layout, uint32_t level, uint32_t columns, std::array<float, 2> pan,
                         float zoom, ImVec2 size, std::vector<StripTile>& out) {
  out.clear();
  if (columns == 0 || level >= layout.levels.size() || !(zoom > 0.0f)) return;
  const pipeline::LevelLayout& ll = layout.levels[level];
  const uint64_t scale = uint64_t{1} << level;
  const uint64_t level_width = ceil_div(columns, scale);
  const uint64_t tile_columns = std::max<uint64_t>(1, ceil_div(ceil_div(columns, pipeline::TILE_SIZE), scale));
  const float tile_points = tile_side * static_cast<float>(scale) * zoom;
  if (!(tile_points > 0.0f) || ll.tile_rows == 0) return;
  // Only the tiles over the view are visited, however long the roll.
  const auto first = [&](float from) { return std::max(0.0, std::floor(static_cast<double>(from) / tile_points)); };
  const auto last = [&](float to, uint64_t count) {
    return std::min(static_cast<double>(count), std::ceil(static_cast<double>(to) / tile_points));
  };
  const auto c0 = static_cast<uint64_t>(first(-pan[0]));
  const auto c1 = static_cast<uint64_t>(std::max(0.0, last(size.x - pan[0], tile_columns)));
  const auto r0 = static_cast<uint64_t>(first(-pan[1]));
  const auto r1 = static_cast<uint64_t>(std::max(0.0, last(size.y - pan[1], ll.tile_rows)));
  for (uint64_t r = r0; r < r1; ++r) {
    const uint64_t valid_h =
        std::min<uint64_t>(pipeline::TILE_SIZE, ll.height - std::min<uint64_t>(ll.height, r * pipeline::TILE_SIZE));
    for (uint64_t c = c0; c < c1; ++c) {
      const uint64_t valid_w =
          std::min<uint64_t>(pipeline::TILE_SIZE, level_width - std::min(level_width, c * pipeline::TILE_SIZE));
      if (valid_w == 0 || valid_h == 0) continue;
      StripTile t;
      t.key = TileKey{level, static_cast<uint32_t>(c), static_cast<uint32_t>(r)};
      t.u1 = static_cast<float>(valid_w) / tile_side;
      t.v1 = static_cast<float>(valid_h) / tile_side;
      t.x0 = pan[0] + static_cast<float>(c) * tile_points;
      t.y0 = pan[1] + static_cast<float>(r) * tile_points;
      t.x1 = t.x0 + tile_points * t.u1;
      t.y1 = t.y0 + tile_points * t.v1;
      out.push_back(t);
    }
  }
}

void take_arrived_tiles(RollSession& roll, TextureRegistry& textures, bool has_gl) {
  if (!frame_work(roll).viewer) return;
  TileViewer& v = *frame_work(roll).viewer;
  // Tiles that came in are uploaded now, so this frame shows them: the
  // tile threads' repaint request has been spent on this frame already.
  if (pump_tile_textures(v, textures) > 0) textures.apply_pending(has_gl);
  if (v.histograms_changed.exchange(false)) v.roll_histogram = roll_histogram_of(v.tile_histograms);
}

void draw_roll_tiles(const StripDrawing& drawing, RollSession& roll, ImVec2 pos, ImVec2 size,
                     const ViewRegion& visible) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  if (!frame_work(roll).viewer || drawing.textures == nullptr) {
    list->AddRectFilled(pos, end, unwritten_colour);
    return;
  }
  TileViewer& v = *frame_work(roll).viewer;
  // The fit button is made before the strip's area, so that it takes the
  // pointer from the strip under it; it is drawn over the tiles at the end.
  const ImVec2 visible_size = visible.size();
  const FitButton fit = fit_button_item(scan_fit_id, visible.min, ImVec2(visible_size.x, end.y - visible.min.y));
  // Fitted below, or once the first column arrives.
  if (fit.clicked) {
    v.fit_pending = true;
    v.follow = StripFollow::whole_roll;
  }
  take_arrived_tiles(roll, *drawing.textures, drawing.has_gl);
  v.frame_length = roll.frame_length_px;

  const pipeline::ScanLayout& layout = *v.scan.layout;
  const uint32_t columns = v.roll_length->load();
  const uint32_t height = static_cast<uint32_t>(layout.height());
  v.visible_rect = {visible.min.x, visible.min.y, visible.max.x, visible.max.y};
  // Followed until its scan is done: after a Stop the last columns still
  // come in while the file is finished.
  const bool scanning = std::any_of(drawing.scans.begin(), drawing.scans.end(),
                                    [&](const ScanSlot& slot) { return slot.roll_id == roll.id && !slot.finished_at; });
  if (scanning) {
    // The pan counts from the view, the fit from the visible region.
    if (const std::optional<StripFit> followed = follow_strip(v.follow, visible_size, columns, height)) {
      v.pan = {followed->pan[0] + visible.min.x - pos.x, followed->pan[1] + visible.min.y - pos.y};
      v.zoom = followed->zoom;
      v.fit_pending = false;
    }
  } else if (v.followed_scan && v.follow != StripFollow::none) {
    v.fit_pending = true;  // the scan has ended: its frames, not its leader
  }
  v.followed_scan = scanning;
  if (v.fit_pending) {
    // A fit asked for before the first column arrives waits for it. The
    // roll is fitted into the visible region; the pan counts from the view.
    if (const std::optional<StripFit> fitted = fit_strip(visible_size, columns, height)) {
      v.pan = {fitted->pan[0] + visible.min.x - pos.x, fitted->pan[1] + visible.min.y - pos.y};
      v.zoom = fitted->zoom;
      v.fit_pending = false;
    }
  }

  // The whole view pans by dragging and zooms about the pointer.
  ImGui::SetCursorScreenPos(pos);
  std::optional<size_t> dragged;
  bool edited = false;
  if (size.x > 0 && size.y > 0) {
    ImGui::InvisibleButton("##roll_strip", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImGuiIO& io = ImGui::GetIO();
    dragged = handle_frame_edits(roll, v, pos, columns, static_cast<float>(height), edited);
    if (!edited && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
      v.pan[0] += io.MouseDelta.x;
      v.pan[1] += io.MouseDelta.y;
      if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) v.follow = StripFollow::none;
    }
    if (ImGui::IsItemHovered() && io.MouseWheel != 0.0f) {
      const std::array<float, 2> pointer = ImGui::IsMousePosValid()
                                               ? std::array<float, 2>{io.MousePos.x - pos.x, io.MousePos.y - pos.y}
                                               : std::array<float, 2>{0.0f, 0.0f};
      zoom_strip_about(v.pan, v.zoom, io.MouseWheel * wheel_points_per_line, pointer);
      v.follow = StripFollow::none;
    }
  }
  const ImVec2 origin(pos.x + v.pan[0], pos.y + v.pan[1]);
  v.draw_rect = {origin.x, origin.y, origin.x + static_cast<float>(columns) * v.zoom,
                 origin.y + static_cast<float>(height) * v.zoom};

  list->PushClipRect(pos, end, true);
  if (columns == 0) {
    list->AddRectFilled(pos, end, unwritten_colour);
    draw_fit_icon(list, fit);
    list->PopClipRect();
    return;
  }
  const float ppp = std::max(1.0f, ImGui::GetIO().DisplayFramebufferScale.x);
  const uint32_t level = strip_level(layout, v.zoom, ppp, columns);
  static thread_local std::vector<StripTile> tiles;
  visible_strip_tiles(layout, level, columns, v.pan, v.zoom, size, tiles);
  if (roll.film_end && !roll.scan_adds_columns)
    keep_to_film(tiles, pipeline::film_columns_at_level(std::min(*roll.film_end, columns), columns, level));
  const legacy::PreviewParams params = roll_view_params(roll);
  const std::vector<LegacyViewSpan> legacy_spans = legacy_view_spans(roll);
  const bool plain = gl_preview_failed(v.gl_preview_slot);
  bool waiting = false;
  for (const StripTile& t : tiles) {
    const ImVec2 a(pos.x + t.x0, pos.y + t.y0);
    const ImVec2 b(pos.x + t.x1, pos.y + t.y1);
    const TextureHandle* handle = v.texture_cache.find(t.key);
    const std::optional<uint32_t> gl = handle ? drawing.textures->gl_name(*handle) : std::nullopt;
    if (handle == nullptr) {
      if (!layout.has_tile(level, t.key.column, t.key.row)) {
        list->AddRectFilled(a, b, unwritten_colour);
        continue;
      }
      if (v.requested.insert(t.key).second) request_tile_load(*v.queue, t.key);
      waiting = true;
    }
    if (!gl) {
      list->AddRectFilled(a, b, loading_colour);
      continue;
    }
    if (plain) {
      list->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*gl)), a, b, ImVec2(0, 0), ImVec2(t.u1, t.v1));
      continue;
    }
    // Frames converted by the Legacy method show their own look; the rest
    // of the tile takes the roll's levels.
    const float span = tile_side * static_cast<float>(1u << level);  // level-0 columns per tile
    const float t0 = static_cast<float>(t.key.column) * span;
    for (const ViewSegment& seg : view_segments(legacy_spans, t0, t0 + span * t.u1)) {
      const float sx0 = a.x + (seg.x0 - t0) * v.zoom;
      const float sx1 = a.x + (seg.x1 - t0) * v.zoom;
      add_preview_paint(list, drawing.paints,
                        PreviewPaint{{sx0, a.y, sx1, b.y},
                                     *handle,
                                     seg.params != nullptr ? *seg.params : params,
                                     v.gl_preview_slot,
                                     rect_corners((seg.x0 - t0) / span, 0, (seg.x1 - t0) / span, t.v1),
                                     v.tiles_gamma_encoded,
                                     nullptr});
    }
  }
  draw_frame_boxes(list, roll, origin, v.zoom, static_cast<float>(height), dragged);
  draw_fit_icon(list, fit);
  list->PopClipRect();
  if (waiting) drawing.repaint.after(std::chrono::milliseconds(100));
}

}  // namespace ostrel::gui
