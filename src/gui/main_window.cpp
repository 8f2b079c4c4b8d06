#include "gui/main_window.h"

#include "base/log.h"
#include "base/version.h"

#include <imgui.h>

#include <memory>

namespace ostrel::gui {
namespace {

struct MainWindow {
  std::optional<std::string> startup_roll;
  bool quit = false;

  void update(bool close_requested) {
    // Nothing runs in the background yet, so a close request is final.
    if (close_requested) quit = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##main", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("Ostrel %s", program_version);
    if (startup_roll) {
      ImGui::TextUnformatted("Roll to open:");
      ImGui::SameLine();
      ImGui::TextUnformatted(startup_roll->c_str());
    }
    ImGui::End();
  }
};

}  // namespace

WindowCallbacks make_main_window(std::optional<std::string> startup_roll) {
  auto app = std::make_shared<MainWindow>();
  app->startup_roll = std::move(startup_roll);
  return WindowCallbacks{
      [app](bool close_requested) { app->update(close_requested); },
      [app] { return app->quit; },
      [] { OSTREL_INFO("ostrel", "ostrel closed"); },
  };
}

}  // namespace ostrel::gui
