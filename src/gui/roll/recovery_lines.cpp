/*
 * Draws the recovery's progress line and its closing notice; recovery_lines_shown tests the same
 * two conditions, so a caller can tell beforehand whether anything will be drawn.
 */
#include "gui/roll/recovery_lines.h"

#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"

#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {

bool recovery_lines_shown(const ListedRollRecovery* recovery, const ScreenMessages& messages) {
  return messages.recovered || recovery_line(recovery);
}

void draw_recovery_lines(const ListedRollRecovery* recovery, ScreenMessages& messages) {
  if (const std::optional<RecoveryLine> line = recovery_line(recovery)) {
    ui::text(line->text);
    // The bar follows the available width within limits: 600 gives 420, and 80 gives 120.
    const float width = std::clamp(ImGui::GetContentRegionAvail().x, 120.0f, 420.0f);
    ui::progress_bar(line->fraction, width, "");
    space(4);
  }
  if (messages.recovered) {
    ui::text(*messages.recovered);
    if (ui::button("OK##recovered")) messages.recovered.reset();
    space(4);
  }
}

}  // namespace ostrel::gui
