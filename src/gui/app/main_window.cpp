#include "gui/app/main_window.h"

#include "base/log.h"
#include "gui/app/frame_loop.h"
#include "gui/app/quit_question.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/widgets/ui_style.h"

#include <memory>

namespace ostrel::gui {

AppFactory make_main_window(StartupInputs inputs) {
  return [inputs = std::move(inputs)](const CreationContext& context) {
    auto app = std::make_shared<AppState>(context, inputs);
    return WindowCallbacks{
        [app](bool close_requested) {
          app->quit.close_requested = app->quit.close_requested || close_requested;
          update(*app);
        },
        [app] { return app->quit.now; },
        [app] {
          // The frame processors get two seconds together; any still
          // working then are left behind, and the program ends without
          // running static destructors under them.
          close_frame_processors(app->rolls, std::chrono::seconds(2));
          on_window_exit(*app);
        },
    };
  };
}

WindowDescription main_window_description() { return {"Ostrel", "ostrel", 1500, 1000, builtin_icon(), bake_fonts}; }

}  // namespace ostrel::gui
