/*
 * Powers on the emulated scanner when its switch is set and picks the folder its file system is
 * kept in. If no folder can be found the scanner still starts, without one.
 */
#include "app/emulated_scanner_start.h"

#include "base/environment.h"
#include "base/log.h"
#include "base/platform.h"
#include "scanners/usb/emulated_hands.h"
#include "scanners/usb/usb.h"

namespace ostrel::app {

namespace fs = std::filesystem;

Result<fs::path> emulated_scanner_state_folder() {
  // A relative XDG_STATE_HOME is to be ignored, as the base-directory rules say.
  fs::path state;
  // "/var/state" is used as it stands; an unset, empty or relative value falls through to the home
  // folder.
  if (auto xdg = env_var("XDG_STATE_HOME"); xdg && xdg->starts_with('/')) {
    state = fs::path(*xdg);
  } else {
    // The only step here that can fail: its error goes back to the caller.
    state = OSTREL_TRY(home_folder()) / ".local" / "state";
  }
  return state / "ostrel" / "emulated-velket-135";
}

bool power_on_program_emulated_scanner() {
  if (!usb::emulated_scanner_switch()) return false;
  auto folder = emulated_scanner_state_folder();
  if (!folder.ok()) {
    OSTREL_WARN("ostrel", "The emulated scanner keeps its file system for this run only: {}.", folder.error().chain());
    usb::power_on_emulated_scanner(std::nullopt);
    return true;
  }
  OSTREL_INFO("ostrel", "The emulated scanner keeps its file system in {}.",
              log::escape_outside_text(folder->string()));
  usb::power_on_emulated_scanner(*folder);
  return true;
}

}  // namespace ostrel::app
