/*
 * Draws each ImGui input inside a disabled scope, then passes the item just drawn to record_item,
 * so no other widget may come between the two. Edits go straight into the caller's variable, and
 * the result is true only when an enabled field changed. The drag fields of both number types
 * share one helper, which expects a speed already scaled by the range.
 */
#include "gui/widgets/ui_inputs.h"

#include "gui/widgets/ui.h"

namespace ostrel::gui::ui {
namespace {

// ImGui writes into a char buffer; this grows the string as it types.
int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<size_t>(data->BufTextLen));
    // The resize may move the characters to new storage; without the new address ImGui would go on
    // writing to the old one.
    data->Buf = text->data();
  }
  return 0;
}

// Fields without a visible label are recorded under their id, so that
// tests can still find them.
const char* recorded_name(const char* label) {
  const std::string_view l(label);
  // "##gain" is recorded as "gain". The result points into `label`, so it lives no longer than
  // that does.
  return l.substr(0, 2) == "##" ? label + 2 : label;
}

}  // namespace

bool checkbox(const char* label, bool& value, bool enabled, const char* tooltip) {
  ImGui::BeginDisabled(!enabled);
  const bool changed = ImGui::Checkbox(label, &value);
  ImGui::EndDisabled();
  record_item(recorded_name(label), enabled, tooltip, value);
  return changed && enabled;
}

bool input_text(const char* label, std::string& text, const char* hint, float width, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  if (width > 0.0f) ImGui::SetNextItemWidth(width);
  // ImGui's buffer size counts the terminating zero, which capacity() leaves out, hence the + 1.
  // `text` goes along as user data for grow_string to resize.
  const bool changed = ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1,
                                                ImGuiInputTextFlags_CallbackResize, grow_string, &text);
  ImGui::EndDisabled();
  record_item(recorded_name(label), enabled);
  return changed && enabled;
}

bool slider_log(const char* label, double& value, double min, double max, const char* format, bool enabled,
                const char* tooltip) {
  ImGui::BeginDisabled(!enabled);
  // AlwaysClamp holds a value typed after Ctrl and a click to min..max as well, not just a dragged
  // one.
  const bool changed = ImGui::SliderScalar(label, ImGuiDataType_Double, &value, &min, &max, format,
                                           ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  record_item(recorded_name(label), enabled, tooltip);
  return changed && enabled;
}

bool slider_log(const char* label, int32_t& value, int32_t min, int32_t max, const char* format, bool enabled,
                const char* tooltip) {
  ImGui::BeginDisabled(!enabled);
  const bool changed = ImGui::SliderScalar(label, ImGuiDataType_S32, &value, &min, &max, format,
                                           ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  record_item(recorded_name(label), enabled, tooltip);
  return changed && enabled;
}

namespace {

// `speed` is a share of the log scale per point; the toolkit's logarithmic
// drag takes its speed in the value's units and divides it by the range.
bool drag_log_scalar(const char* label, ImGuiDataType type, void* value, float speed, const void* min,
                     const void* max, const char* format, bool enabled, const char* tooltip) {
  ImGui::BeginDisabled(!enabled);
  // `type` must name the type behind all three pointers, as ImGui reads and writes through them
  // untyped.
  const bool changed = ImGui::DragScalar(label, type, value, speed, min, max, format,
                                         ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndDisabled();
  record_item(recorded_name(label), enabled, tooltip);
  return changed && enabled;
}

}  // namespace

bool drag_log(const char* label, double& value, double min, double max, const char* format, float speed, bool enabled,
              const char* tooltip) {
  const auto range = static_cast<float>(max - min);
  // With min 1, max 1001 and speed 0.01 this passes 10, which ImGui divides by 1000 to get 0.01
  // again.
  return drag_log_scalar(label, ImGuiDataType_Double, &value, speed * range, &min, &max, format, enabled, tooltip);
}

bool drag_log(const char* label, int32_t& value, int32_t min, int32_t max, const char* format, float speed,
              bool enabled, const char* tooltip) {
  // Subtracted in 64 bits: from -2000000000 to 2000000000 the range is 4000000000, too large for
  // int32_t.
  const auto range = static_cast<float>(int64_t{max} - min);
  return drag_log_scalar(label, ImGuiDataType_S32, &value, speed * range, &min, &max, format, enabled, tooltip);
}

}  // namespace ostrel::gui::ui
