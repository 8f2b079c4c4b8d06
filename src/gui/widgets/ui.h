// Thin wrappers over the ImGui widgets the screens use. When a test turns
// the widget recorder on, each wrapper records what it drew (label, place,
// whether it was enabled, its hover text), so that tests can find a widget
// and click it by its label without reading pixels.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui::ui {

struct RecordedWidget {
  std::string label;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
  std::string tooltip;
  bool selected = false;
  // The clip rectangle it was drawn under: only its part inside shows.
  ImVec2 clip_min{-FLT_MAX, -FLT_MAX};
  ImVec2 clip_max{FLT_MAX, FLT_MAX};
};

// Records the widgets of the frames drawn while it lives (interface thread).
class WidgetRecorder {
 public:
  WidgetRecorder();
  ~WidgetRecorder();
  WidgetRecorder(const WidgetRecorder&) = delete;
  WidgetRecorder& operator=(const WidgetRecorder&) = delete;

  void clear() { widgets_.clear(); }
  [[nodiscard]] const std::vector<RecordedWidget>& widgets() const { return widgets_; }
  // The last widget drawn with this label, if any.
  [[nodiscard]] std::optional<RecordedWidget> find(std::string_view label) const;

  // Stamps the widget with the clip rectangle it is drawn under.
  void add(RecordedWidget w);

 private:
  std::vector<RecordedWidget> widgets_;
  WidgetRecorder* previous_;
};

// The visible part of a label: ImGui's "##id" suffix removed.
std::string_view visible_label(std::string_view label);

// A button; false while disabled. `tooltip` shows on hover, also while disabled.
bool button(const char* label, ImVec2 size = ImVec2(0, 0), bool enabled = true, const char* tooltip = nullptr);
// The same, black on amber: the one thing a scanner needs before it can scan
// (its calibration, its software update).
bool amber_button(const char* label, ImVec2 size = ImVec2(0, 0), bool enabled = true, const char* tooltip = nullptr);
// A selectable label, drawn selected when `selected`.
bool selectable(const char* label, bool selected, bool enabled = true, const char* tooltip = nullptr,
                ImVec2 size = ImVec2(0, 0));
// A combo box showing `preview` while closed, recorded under that text;
// true while it is open, and then the caller ends it with ImGui::EndCombo.
bool begin_combo(const char* id, const std::string& preview, float width);
// Records the item ImGui drew last under `label` (for widgets built
// outside this file).
void record_item(const char* label, bool enabled, const char* tooltip = nullptr, bool selected = false);

// The hover text now, beside the item drawn last (see hover_text_place):
// wrapped at a width that keeps it inside the window, and never over a
// modal dialog that the item is not part of (the dialog's own items still
// show theirs).
void hover_text_now(const char* text);

struct ScreenRect {
  ImVec2 min, max;
};
// Where a hover text of `size` opens for `item` on `screen`: beside the
// `column` the item stands in, when given and one side has room, so that it
// covers none of the row's other controls; else beside the item, on its
// left where there is room, else on its right, so that it covers neither
// the line it explains nor the controls above and below; only with no room
// on either side above it, else below it.
ImVec2 hover_text_place(const ScreenRect& item, ImVec2 size, const ScreenRect& screen,
                        const std::optional<ScreenRect>& column = std::nullopt);

// Marks the window being drawn as a dialog that asks for the user's answer:
// while it shows, no other window's hover text is drawn, so that none can
// cover it.
void mark_dialog_window();
// Whether such a dialog showed in this frame or the one before.
bool asking_dialog_shows();

// ImGui's tick box with a frame that shows on every background, ticked or
// not; the caller records it.
bool tick_box(const char* label, bool* ticked);
// Text that may come from outside: never taken as a format string.
void text(std::string_view s);
void text_wrapped(std::string_view s);
// A bar filled to `fraction` (clamped to 0..1), recorded under its text.
void progress_bar(float fraction, float width, const std::string& text);

}  // namespace ostrel::gui::ui
