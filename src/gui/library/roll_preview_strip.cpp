#include "gui/library/roll_preview_strip.h"

#include "gui/widgets/ui.h"

#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {

void draw_roll_preview_strip(const RollPreviewCache& previews, const TextureRegistry& textures,
                             const std::filesystem::path& folder, float width) {
  const auto it = previews.by_folder.find(folder);
  if (it == previews.by_folder.end() || it->second.state != RollPreview::State::loaded) return;
  const RollPreview& preview = it->second;
  if (preview.width <= 0 || preview.height <= 0) return;
  // The strip holds every frame of the roll and is fitted to the width,
  // never above 60 pixels high; a wide panel leaves room at its end.
  const float height = std::min(60.0f, width * static_cast<float>(preview.height) / static_cast<float>(preview.width));
  const float shown_width = height * static_cast<float>(preview.width) / static_cast<float>(preview.height);
  const float u1 = std::min(1.0f, width / shown_width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end(at.x + std::min(width, shown_width), at.y + height);
  if (const auto gl = textures.gl_name(preview.texture))
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*gl)), at, end,
                                         ImVec2(0, 0), ImVec2(u1, 1));
  ImGui::Dummy(ImVec2(end.x - at.x, height));
  ui::record_item(("preview##" + folder.string()).c_str(), true);
}

}  // namespace ostrel::gui
