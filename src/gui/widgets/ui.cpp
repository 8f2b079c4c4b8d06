#include "gui/widgets/ui.h"

#include <imgui_internal.h>

#include <algorithm>

namespace ostrel::gui::ui {
namespace {

WidgetRecorder* g_recorder = nullptr;  // interface thread only

void record(const char* label, bool enabled, const char* tooltip, bool selected) {
  if (g_recorder == nullptr) return;
  g_recorder->add({std::string(visible_label(label)), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled,
                   tooltip ? tooltip : "", selected});
}

void hover_text(const char* tooltip) {
  if (tooltip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    text(tooltip);
    ImGui::EndTooltip();
  }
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
