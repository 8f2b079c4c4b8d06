/*
 * Builds the main window's callbacks round one shared application state, created when the toolkit
 * supplies its context.
 */
#include "gui/main_window.h"

#include "base/log.h"
#include "gui/frame_loop.h"

#include <memory>

namespace ostrel::gui {

AppFactory make_main_window(StartupInputs inputs) {
  return [inputs = std::move(inputs)](const CreationContext& context) {
    auto app = std::make_shared<AppState>(context, inputs);
    return WindowCallbacks{
        [app](bool close_requested) {
          // A close request stays set once seen, so a later frame without one does not lose it
          // before `update` runs.
          app->close_requested = app->close_requested || close_requested;
          update(*app);
        },
        [app] { return app->quit_now; },
        [] { OSTREL_INFO("ostrel", "ostrel closed"); },
    };
  };
}

WindowDescription main_window_description() { return {"Ostrel", "ostrel", 1500, 1000, builtin_icon()}; }

}  // namespace ostrel::gui
