// Input widgets of the dialogs and the film window, recorded like the
// wrappers of ui.h so that tests find them by label: check boxes, one-line
// text fields over std::string, and logarithmic sliders.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

namespace ostrel::gui::ui {

// A check box; true in the frame the user changed `value`.
bool checkbox(const char* label, bool& value, bool enabled = true, const char* tooltip = nullptr);

// A one-line text field `width` points wide (0: ImGui's default) showing
// `hint` while empty; true in the frame the text changed.
bool input_text(const char* label, std::string& text, const char* hint, float width = 0.0f, bool enabled = true);

// A logarithmic slider of a double with the given printf format; true in
// the frame the user changed it.
bool slider_log(const char* label, double& value, double min, double max, const char* format, bool enabled = true,
                const char* tooltip = nullptr);
// The same over a 32-bit integer.
bool slider_log(const char* label, int32_t& value, int32_t min, int32_t max, const char* format, bool enabled = true,
                const char* tooltip = nullptr);

// A logarithmic drag field: the value and its unit stay in full view (no
// grab over them), a drag of one point moves `speed` of the scale's log
// range, Ctrl and a click type a value; clamped to min..max.
bool drag_log(const char* label, double& value, double min, double max, const char* format, float speed,
              bool enabled = true, const char* tooltip = nullptr);
// The same over a 32-bit integer.
bool drag_log(const char* label, int32_t& value, int32_t min, int32_t max, const char* format, float speed,
              bool enabled = true, const char* tooltip = nullptr);

}  // namespace ostrel::gui::ui
