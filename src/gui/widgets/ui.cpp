#include "gui/widgets/ui.h"
#include "gui/widgets/keyboard_hold.h"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ostrel::gui::ui {
namespace {

WidgetRecorder* g_recorder = nullptr;  // interface thread only

void record(const char* label, bool enabled, const char* tooltip, bool selected) {
  if (g_recorder == nullptr) return;
  g_recorder->add({std::string(visible_label(label)), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled,
                   tooltip ? tooltip : "", selected});
}

// The item clicked last, per context, while the pointer stays on it.
struct QuietItem {
  ImGuiContext* context = nullptr;
  ImGuiID item = 0;
};

ImGuiID& quiet_item() {
  static std::vector<QuietItem> quiet;  // interface thread only
  ImGuiContext* context = ImGui::GetCurrentContext();
  for (QuietItem& q : quiet)
    if (q.context == context) return q.item;
  return quiet.emplace_back(QuietItem{context, 0}).item;
}

// A click makes the item's hover text go until the pointer leaves it: what
// the click brings (a result line, the next tab's controls) often shows
// where the text would stand. A disabled item keeps its text, which says
// why the click did nothing.
void hover_text(const char* tooltip) {
  if (tooltip == nullptr) return;
  const ImGuiID item = ImGui::GetItemID();
  ImGuiID& quiet = quiet_item();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
  if (hovered && enabled && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) quiet = item;
  else if (!hovered && quiet == item) quiet = 0;
  if (hovered && quiet != item) hover_text_now(tooltip);
}

// The widest a hover text grows before it wraps.
constexpr float hover_text_width = 420.0f;

// The dialogs drawn in the last frames, by context and window.
struct DialogSeen {
  ImGuiContext* context = nullptr;
  ImGuiID window = 0;
  int frame = 0;
};
std::vector<DialogSeen>& dialogs_seen() {
  static std::vector<DialogSeen> seen;  // interface thread only
  return seen;
}

// Whether a dialog other than the one being drawn showed in this frame or
// the one before (a dialog drawn after the item still counts).
bool another_dialog_shows() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int now = ImGui::GetFrameCount();
  ImGuiWindow* here = ImGui::GetCurrentWindowRead();
  // A frame ahead of this context's is an ended context's at the same place.
  std::erase_if(dialogs_seen(),
                [&](const DialogSeen& d) { return d.context == context && (d.frame < now - 1 || d.frame > now); });
  return std::any_of(dialogs_seen().begin(), dialogs_seen().end(), [&](const DialogSeen& d) {
    if (d.context != context) return false;
    ImGuiWindow* dialog = ImGui::FindWindowByID(d.window);
    if (dialog == nullptr || !(dialog->Active || dialog->WasActive)) return false;
    // The dialog's own items, and those of lists it opened, keep theirs.
    return here == nullptr || !ImGui::IsWindowChildOf(here, dialog, true);
  });
}

}  // namespace

WidgetRecorder::WidgetRecorder() : previous_(g_recorder) { g_recorder = this; }
WidgetRecorder::~WidgetRecorder() { g_recorder = previous_; }

void WidgetRecorder::add(RecordedWidget w) {
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentWindowRead() != nullptr) {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    w.clip_min = list->GetClipRectMin();
    w.clip_max = list->GetClipRectMax();
  }
  widgets_.push_back(std::move(w));
}

std::optional<RecordedWidget> WidgetRecorder::find(std::string_view label) const {
  for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it) {
    if (it->label == label) return *it;
  }
  return std::nullopt;
}

std::string_view visible_label(std::string_view label) {
  const size_t hashes = label.find("##");
  return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

void hover_text_now(const char* tooltip) {
  if (tooltip == nullptr || another_dialog_shows()) return;
  if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal()) {
    ImGuiWindow* here = ImGui::GetCurrentWindowRead();
    if (here == nullptr || !ImGui::IsWindowChildOf(here->RootWindow, modal, true)) return;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float margin = 2.0f * ImGui::GetStyle().WindowPadding.x + 8.0f;
  const float wrap = std::max(80.0f, std::min(hover_text_width, viewport->WorkSize.x - margin));
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const ImVec2 text_size = ImGui::CalcTextSize(tooltip, nullptr, false, wrap);
  const ImVec2 size(text_size.x + 2.0f * padding.x, text_size.y + 2.0f * padding.y);
  const ScreenRect screen{viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                                    viewport->WorkPos.y + viewport->WorkSize.y)};
  // A narrow window (the side panel, a dialog, a list) is a column whose
  // rows hold several controls: the text opens beside the column, over
  // none of the row's other controls.
  std::optional<ScreenRect> column;
  if (const ImGuiWindow* here = ImGui::GetCurrentWindowRead()) {
    const ImRect outer = here->RootWindow->Rect();
    if (outer.GetWidth() <= 0.5f * viewport->WorkSize.x) column = ScreenRect{outer.Min, outer.Max};
  }
  ImGui::SetNextWindowPos(hover_text_place({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, size, screen, column));
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  text(tooltip);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

ImVec2 hover_text_place(const ScreenRect& item, ImVec2 size, const ScreenRect& screen,
                        const std::optional<ScreenRect>& column) {
  constexpr float gap = 8.0f;
  const float top = std::clamp(item.min.y, screen.min.y, std::max(screen.min.y, screen.max.y - size.y));
  if (column) {
    if (column->min.x - gap - size.x >= screen.min.x) return ImVec2(column->min.x - gap - size.x, top);
    if (column->max.x + gap + size.x <= screen.max.x) return ImVec2(column->max.x + gap, top);
  }
  // Beside the item, on its left first: the side panel's controls stand at
  // the window's right edge, and a text on their left covers the picture,
  // not the next row.
  if (item.min.x - gap - size.x >= screen.min.x) return ImVec2(item.min.x - gap - size.x, top);
  if (item.max.x + gap + size.x <= screen.max.x) return ImVec2(item.max.x + gap, top);
  // No room on either side: above the item, else below it.
  const float left = std::clamp(item.min.x, screen.min.x, std::max(screen.min.x, screen.max.x - size.x));
  if (item.min.y - gap - size.y >= screen.min.y) return ImVec2(left, item.min.y - gap - size.y);
  return ImVec2(left, std::min(item.max.y + gap, std::max(screen.min.y, screen.max.y - size.y)));
}

bool asking_dialog_shows() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int now = ImGui::GetFrameCount();
  return std::any_of(dialogs_seen().begin(), dialogs_seen().end(), [&](const DialogSeen& d) {
    if (d.context != context || d.frame < now - 1 || d.frame > now) return false;
    const ImGuiWindow* dialog = ImGui::FindWindowByID(d.window);
    return dialog != nullptr && (dialog->Active || dialog->WasActive);
  });
}

void mark_dialog_window() {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  if (window == nullptr) return;
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int now = ImGui::GetFrameCount();
  for (DialogSeen& d : dialogs_seen()) {
    if (d.context == context && d.window == window->RootWindow->ID) {
      d.frame = now;
      return;
    }
  }
  dialogs_seen().push_back({context, window->RootWindow->ID, now});
}

bool tick_box(const char* label, bool* ticked) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(70, 70, 70, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(92, 92, 92, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(104, 104, 104, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(140, 140, 140, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  const bool clicked = ImGui::Checkbox(label, ticked);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

void record_item(const char* label, bool enabled, const char* tooltip, bool selected) {
  record(label, enabled, tooltip, selected);
  hover_text(tooltip);
}

bool button(const char* label, ImVec2 size, bool enabled, const char* tooltip) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, size);
  ImGui::EndDisabled();
  record(label, enabled, tooltip, false);
  hover_text(tooltip);
  return clicked && enabled;
}

bool amber_button(const char* label, ImVec2 size, bool enabled, const char* tooltip) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 200 / 255.0f, 0.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 215 / 255.0f, 60 / 255.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(230 / 255.0f, 180 / 255.0f, 0.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
  const bool pressed = button(label, size, enabled, tooltip);
  ImGui::PopStyleColor(4);
  return pressed;
}

bool selectable(const char* label, bool selected, bool enabled, const char* tooltip, ImVec2 size) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Selectable(label, selected, 0, size);
  ImGui::EndDisabled();
  record(label, enabled, tooltip, selected);
  hover_text(tooltip);
  return clicked && enabled;
}

bool begin_combo(const char* id, const std::string& preview, float width) {
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(id, preview.c_str());
  // Its list holds the keys while it is down; Escape folds it.
  if (open && hold_keyboard()) ImGui::CloseCurrentPopup();
  if (g_recorder != nullptr) {
    // A combo inside a disabled block is recorded as disabled.
    const bool enabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    g_recorder->add({preview, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled, "", false});
  }
  return open;
}

void text(std::string_view s) {
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (g_recorder != nullptr) {
    g_recorder->add({std::string(s), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true, "", false});
  }
}

void progress_bar(float fraction, float width, const std::string& text) {
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(width, 0), text.c_str());
  if (g_recorder != nullptr) {
    g_recorder->add({text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true, "", false});
  }
}

void text_wrapped(std::string_view s) {
  ImGui::PushTextWrapPos(0.0f);
  text(s);
  ImGui::PopTextWrapPos();
}

}  // namespace ostrel::gui::ui
